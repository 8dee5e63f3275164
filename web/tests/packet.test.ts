// SPDX-License-Identifier: AGPL-3.0-or-later
// The packet reader: the worked bytes, and every refusal with its reason.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { crc32 } from "../src/core/crc32.js";
import { PacketError, parseHeader, readPacket } from "../src/core/packet.js";
import { packetKind, readPackets } from "./support.js";

const bytes = (text: string) => new Uint8Array(text.trim().split(/\s+/).map((b) => parseInt(b, 16)));
const EMPTY_SHA = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
const shaBytes = bytes(EMPTY_SHA.replace(/(..)/g, "$1 "));
const NAME = new TextEncoder().encode("empty.txt");

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// The worked packets of an empty file named empty.txt, transfer A1B2C3D4.
const END = concat(bytes("5A 56 02 04 A1 B2 C3 D4 00 00 00 00 00 00 00 24 50 DA 9D C3"), shaBytes, bytes("00 00 00 01"));
const START_PAYLOAD = concat(
  bytes("00 09"), NAME, new Uint8Array(8), shaBytes,
  bytes("00 09"), NAME, new Uint8Array(8), shaBytes,
  bytes("00 00 00 00 00 01 18 04 0C 04 B0"),
);
const START = concat(bytes("5A 56 02 01 A1 B2 C3 D4 00 00 00 00 00 00 00 71 4A 7F 94 4D"), START_PAYLOAD);
const SHARD = concat(bytes("5A 56 02 02 A1 B2 C3 D4 00 00 00 00 18 01 04 B0 0C 4E 4A 69"), new Uint8Array(1200));

// A packet with a new payload and header changes, its CRC made right.
function reseal(packet: Uint8Array, payload: Uint8Array, header: Record<number, number> = {}): Uint8Array {
  const out = concat(packet.subarray(0, 20), payload);
  for (const [at, value] of Object.entries(header)) out[Number(at)] = value;
  out[14] = payload.length >> 8;
  out[15] = payload.length & 0xff;
  new DataView(out.buffer).setUint32(16, crc32(payload));
  return out;
}

function changed(packet: Uint8Array, at: number, value: number): Uint8Array {
  const out = packet.slice();
  out[at] = value;
  return out;
}

describe("CRC-32", () => {
  it("has the known values", () => {
    assert.equal(crc32(new TextEncoder().encode("123456789")), 0xcbf43926);
    assert.equal(crc32(new Uint8Array(0)), 0);
    const long = new Uint8Array(1001).map((_, i) => i * 7);
    assert.equal(crc32(long.subarray(500), crc32(long.subarray(0, 500))), crc32(long));
  });
});

describe("worked packets", () => {
  it("reads the END, END_PRIMARY, START and SHARD", () => {
    assert.equal(START.length, 133);
    assert.deepEqual(readPacket(END), {
      kind: "end",
      transferId: bytes("A1 B2 C3 D4"),
      primary: false,
      transferSha256: EMPTY_SHA,
      totalBlocks: 1,
    });
    assert.equal((readPacket(changed(END, 3, 3)) as { primary: boolean }).primary, true);
    const start = readPacket(START);
    assert.equal(start.kind, "start");
    if (start.kind !== "start") return;
    const m = start.metadata;
    assert.deepEqual(
      [m.originalName, m.originalSize, m.originalSha256, m.transferName, m.transferSize, m.compression, m.autoExtract, m.totalBlocks],
      ["empty.txt", 0, EMPTY_SHA, "empty.txt", 0, 0, false, 1],
    );
    const shard = readPacket(SHARD);
    assert.deepEqual([shard.kind, (shard as { block: number }).block, (shard as { shard: number }).shard, (shard as { parity: boolean }).parity], ["shard", 0, 24, true]);
  });

  it("ignores bytes after the payload and reports an unknown type as it is", () => {
    assert.deepEqual(readPacket(concat(END, bytes("FF FF"))), readPacket(END));
    assert.equal(parseHeader(changed(END, 3, 9)).type, 9);
  });
});

describe("refusals", () => {
  const exported = readPackets("three-blocks");
  const shard = exported.find((p) => packetKind(p).type === 2 && packetKind(p).shard === 3)!;
  const startPayload = START.subarray(20);
  const tail = startPayload.length - 11; // compression, auto-extract, blocks, shard figures

  const cases: [string, Uint8Array, string][] = [
    ["19 bytes", END.subarray(0, 19), "paquete demasiado corto"],
    ["19 bytes of nonsense", new Uint8Array(19).fill(0xff), "paquete demasiado corto"],
    ["another magic", changed(END, 1, 0x57), "magic inválido"],
    ["version 1", changed(END, 2, 1), "versión inválida"],
    ["the last byte cut", END.subarray(0, END.length - 1), "longitud de payload inválida"],
    ["a payload bit flipped", changed(shard, 700, shard[700] ^ 0x10), "CRC32 inválido"],
    ["the CRC changed", changed(shard, 19, shard[19] ^ 1), "CRC32 inválido"],
    ["type 9", changed(END, 3, 9), "tipo de paquete desconocido"],
    ["type 0", changed(END, 3, 0), "tipo de paquete desconocido"],
    ["a START with a block index", changed(START, 11, 1), "campos de cabecera no nulos"],
    ["an END with flags", changed(END, 13, 1), "campos de cabecera no nulos"],
    ["a START cut short", reseal(START, startPayload.subarray(0, 60)), "START truncado"],
    ["a START name longer than the payload", reseal(START, bytes("00 30 41 42")), "START truncado"],
    ["a START with a byte more", reseal(START, concat(startPayload, bytes("00"))), "START con bytes sobrantes"],
    ["compression 2", reseal(START, changed(startPayload, tail, 2)), "compresión desconocida"],
    ["auto-extract 2", reseal(START, changed(startPayload, tail + 1, 2)), "auto_extract inválido"],
    ["16 data shards", reseal(START, changed(startPayload, tail + 6, 16)), "parámetros de codificación no admitidos"],
    ["shards of 1000 bytes", reseal(START, changed(startPayload, tail + 9, 0xe8)), "parámetros de codificación no admitidos"],
    ["2 blocks for an empty file", reseal(START, changed(startPayload, tail + 5, 2)), "total_blocks no concuerda con el tamaño"],
    ["shard 36", changed(shard, 12, 36), "índice de shard fuera de rango"],
    ["a data shard flagged parity", changed(shard, 13, 1), "flags de shard inválidos"],
    ["a parity shard not flagged", changed(SHARD, 13, 0), "flags de shard inválidos"],
    ["a shard of 1199 bytes", reseal(shard, shard.subarray(20, 1219)), "tamaño de shard inválido"],
    ["an END of 35 bytes", reseal(END, END.subarray(20, 55)), "longitud de END inválida"],
    ["an END of 0 blocks", reseal(END, concat(shaBytes, new Uint8Array(4))), "total_blocks debe ser >= 1"],
  ];
  for (const [label, packet, reason] of cases) {
    it(label, () => {
      assert.throws(
        () => readPacket(packet),
        (e: unknown) => e instanceof PacketError && e.message === reason,
      );
    });
  }

  it("accepts every code of an exported cycle", () => {
    for (const name of ["three-blocks", "auto-zip", "empty"]) for (const p of readPackets(name)) readPacket(p);
  });
});
