// SPDX-License-Identifier: AGPL-3.0-or-later
// The packets of a made-up transfer, made as they are pushed so the
// generator itself holds one block at a time.
import { BLOCK_BYTES, DATA_SHARDS, SHARD_SIZE, blocksForSize } from "../src/core/constants.js";
import { crc32 } from "../src/core/crc32.js";
import { ErasureCodec } from "../src/core/erasure.js";
import { Sha256 } from "../src/core/sha256.js";

const ID = new Uint8Array([0xb0, 0x0b, 0x1e, 0x55]);

function packet(type: number, block: number, shard: number, flags: number, payload: Uint8Array): Uint8Array {
  const p = new Uint8Array(20 + payload.length);
  const v = new DataView(p.buffer);
  p.set([0x5a, 0x56, 2, type]);
  p.set(ID, 4);
  v.setUint32(8, block);
  p[12] = shard;
  p[13] = flags;
  v.setUint16(14, payload.length);
  v.setUint32(16, crc32(payload));
  p.set(payload, 20);
  return p;
}

function startPacket(size: number, sha: Uint8Array): Uint8Array {
  const name = new TextEncoder().encode("bench.bin");
  const payload = new Uint8Array(95 + 2 * name.length);
  const v = new DataView(payload.buffer);
  let at = 0;
  for (let i = 0; i < 2; i++) {
    v.setUint16(at, name.length);
    payload.set(name, at + 2);
    at += 2 + name.length;
    v.setBigUint64(at, BigInt(size));
    payload.set(sha, at + 8);
    at += 40;
  }
  v.setUint32(at + 2, blocksForSize(size));
  payload.set([24, 4, 12], at + 6);
  v.setUint16(at + 9, 1200);
  return packet(1, 0, 0, 0, payload);
}

// Block b of the file: bytes drawn from a generator seeded by b.
function blockData(size: number, b: number, into: Uint8Array): Uint8Array {
  const n = Math.min(BLOCK_BYTES, size - b * BLOCK_BYTES);
  let seed = b * 2654435761 + 1;
  for (let i = 0; i < n; i++) into[i] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  return into.subarray(0, n);
}

// START, then every block without its first 12 data shards, so each block
// is rebuilt from parity: the slow case.
export function* transfer(size: number): Generator<Uint8Array> {
  const codec = new ErasureCodec();
  const blocks = blocksForSize(size);
  const block = new Uint8Array(BLOCK_BYTES);
  const digest = new Sha256();
  for (let b = 0; b < blocks; b++) digest.update(blockData(size, b, block));
  yield startPacket(size, Uint8Array.from(digest.hex().match(/../g)!, (h) => parseInt(h, 16)));
  for (let b = 0; b < blocks; b++) {
    const data = blockData(size, b, block);
    const shards = [];
    for (let s = 0; s * SHARD_SIZE < data.length; s++) shards.push(data.subarray(s * SHARD_SIZE, (s + 1) * SHARD_SIZE));
    const all = codec.encode(shards);
    for (let s = 12; s < 36; s++) if (s >= DATA_SHARDS || s * SHARD_SIZE < data.length) yield packet(2, b, s, s >= 24 ? 1 : 0, all[s]);
  }
}
