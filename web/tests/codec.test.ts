// SPDX-License-Identifier: AGPL-3.0-or-later
// The erasure code against known answers: the field, the worked example of
// two data and two parity shards, and a whole block written by the desktop.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { BLOCK_SHARDS, DATA_SHARDS, SHARD_SIZE } from "../src/core/constants.js";
import { ErasureCodec, ErasureCodingError } from "../src/core/erasure.js";
import { EXP, encodingMatrix, gfDiv, gfMul, gfPow, invertMatrix } from "../src/core/gf256.js";
import { packetKind, readPackets } from "./support.js";

const hex = (bytes: Iterable<number>) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");

describe("GF(2^8) over 0x11D", () => {
  it("has the known tables and operations", () => {
    assert.deepEqual(Array.from(EXP.subarray(0, 13)), [1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232, 205]);
    assert.equal(gfDiv(1, 2), 142);
    assert.equal(gfMul(2, 128), 29);
    assert.equal(gfPow(0, 0), 1);
    assert.equal(gfPow(0, 5), 0);
    for (let x = 1; x < 256; x++) {
      assert.equal(gfMul(x, 1), x);
      assert.equal(gfDiv(x, x), 1);
    }
    assert.throws(() => gfDiv(3, 0), /división en GF\(256\) por cero/);
    assert.throws(() => invertMatrix([new Uint8Array([1, 1]), new Uint8Array([1, 1])]), /matriz singular/);
  });

  it("builds the systematic matrix of 24 + 12", () => {
    const m = encodingMatrix(24, 36);
    for (let r = 0; r < 24; r++) assert.deepEqual(Array.from(m[r]), Array.from({ length: 24 }, (_, c) => +(r === c)));
    assert.deepEqual(Array.from(m[24].subarray(0, 8)), [92, 69, 80, 63, 249, 170, 187, 159]);
  });
});

describe("worked example, 2 data + 2 parity shards of one byte", () => {
  const codec = new ErasureCodec(2, 2, 1);
  it("encodes", () => {
    assert.deepEqual(codec.matrix.map((r) => Array.from(r)), [[1, 0], [0, 1], [3, 2], [2, 3]]);
    assert.deepEqual(codec.encode([new Uint8Array([1]), new Uint8Array([2])]).map((s) => s[0]), [1, 2, 7, 4]);
  });
  it("decodes from the parity alone", () => {
    const data = codec.decode([null, null, new Uint8Array([7]), new Uint8Array([4])]);
    assert.deepEqual(data.map((s) => s[0]), [1, 2]);
  });
});

describe("24 + 12 blocks", () => {
  const codec = new ErasureCodec();

  it("gives the known parity of the bytes 1 to 24", () => {
    const codec1 = new ErasureCodec(24, 12, 1);
    const parity = codec1.encode(Array.from({ length: 24 }, (_, d) => new Uint8Array([d + 1]))).slice(24);
    assert.equal(hex(parity.map((p) => p[0])), "15 30 1D 62 2B 04 4F 22 17 D0 EE 0A");
  });

  // Block 0 of a transfer built by pollenwick-export: its 12 parity shards
  // are the desktop codec's.
  const block: (Uint8Array | null)[] = new Array(BLOCK_SHARDS).fill(null);
  for (const p of readPackets("three-blocks")) {
    const k = packetKind(p);
    if (k.type === 2 && k.block === 0) block[k.shard] = p.slice(20);
  }

  it("makes the parity the desktop wrote", () => {
    assert.ok(block.every((s) => s !== null), "the fixture shows all 36 shards of block 0");
    const encoded = codec.encode(block.slice(0, DATA_SHARDS) as Uint8Array[]);
    for (let s = DATA_SHARDS; s < BLOCK_SHARDS; s++) assert.deepEqual(encoded[s], block[s], `parity shard ${s}`);
  });

  it("rebuilds the data from any 24 of the 36 shards", () => {
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const choices = [
      Array.from({ length: 24 }, (_, i) => i + 12), // the last 24: all parity
      Array.from({ length: 24 }, (_, i) => i), // the data as it is
    ];
    for (let t = 0; t < 20; t++) {
      const order = Array.from({ length: 36 }, (_, i) => i).sort(() => random() - 0.5);
      choices.push(order.slice(0, 24));
    }
    for (const keep of choices) {
      const given = block.map((s, i) => (keep.includes(i) ? s : null));
      assert.deepEqual(codec.decode(given), block.slice(0, DATA_SHARDS), `kept ${keep}`);
    }
  });

  // Shards seen through views at odd offsets of a larger buffer, as packets
  // cut out of a frame's bytes can be: the word-wise path must not be taken.
  it("gives the same shards from views at any byte offset", () => {
    const shifted = (s: Uint8Array | null, at: number) => {
      if (!s) return null;
      const buffer = new Uint8Array(s.length + at);
      buffer.set(s, at);
      return buffer.subarray(at);
    };
    for (const at of [1, 2, 3]) {
      const data = block.slice(0, DATA_SHARDS).map((s) => shifted(s, at)!);
      const encoded = codec.encode(data);
      for (let s = DATA_SHARDS; s < BLOCK_SHARDS; s++) assert.deepEqual(encoded[s], block[s], `parity shard ${s}, offset ${at}`);
      const given = block.map((s, i) => (i < 12 ? null : shifted(s, at)));
      assert.deepEqual(codec.decode(given), block.slice(0, DATA_SHARDS), `offset ${at}`);
    }
  });

  it("pads and refuses what does not fit", () => {
    const encoded = codec.encode([new Uint8Array([1, 2, 3, 4, 5])]);
    assert.equal(encoded.length, 36);
    assert.deepEqual(encoded[0].subarray(0, 6), new Uint8Array([1, 2, 3, 4, 5, 0]));
    assert.ok(codec.encode([]).every((s) => s.length === SHARD_SIZE && s.every((b) => b === 0)));
    const cases: [() => unknown, RegExp][] = [
      [() => codec.encode(new Array(25).fill(new Uint8Array(1))), /demasiados shards de datos/],
      [() => codec.encode([new Uint8Array(SHARD_SIZE + 1)]), /shard más grande que SHARD_SIZE/],
      [() => codec.decode(new Array(35).fill(null)), /se esperaban 36 ranuras, llegaron 35/],
      [() => codec.decode(block.map((s, i) => (i < 13 ? null : s))), /no hay suficientes shards independientes/],
      [() => codec.decode(block.map((s, i) => (i === 0 ? null : i === 5 ? s!.subarray(1) : s))), /tamaño de shard inconsistente/],
      [() => new ErasureCodec(0, 12), /deben ser >= 1/],
      [() => new ErasureCodec(200, 56), /demasiados shards para GF\(256\)/],
    ];
    for (const [call, message] of cases) assert.throws(call, (e: unknown) => e instanceof ErasureCodingError && message.test(e.message));
  });
});
