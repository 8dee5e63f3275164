// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving core alone, in Node: MB/s of shard bytes pushed, and the
// memory a transfer takes as its file grows, with the spool and the file on
// disk as the page keeps them. Prints figures; asserts nothing.
//   node build-bench/core.mjs   (node --expose-gc, built by scripts/bench.mjs)
import { closeSync, fstatSync, ftruncateSync, mkdtempSync, openSync, readSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash } from "node:crypto";
import { BLOCK_BYTES, DATA_SHARDS, SHARD_SIZE, blocksForSize } from "../src/core/constants.js";
import { crc32 } from "../src/core/crc32.js";
import { ErasureCodec } from "../src/core/erasure.js";
import { Receiver } from "../src/core/receiver.js";
import type { RandomAccessFile } from "../src/core/storage.js";

class DiskFile implements RandomAccessFile {
  private readonly fd: number;
  constructor(path: string) {
    this.fd = openSync(path, "w+");
  }
  read(offset: number, into: Uint8Array): void {
    readSync(this.fd, into, 0, into.length, offset);
  }
  write(offset: number, data: Uint8Array): void {
    writeSync(this.fd, data, 0, data.length, offset);
  }
  size(): number {
    return fstatSync(this.fd).size;
  }
  truncate(size: number): void {
    ftruncateSync(this.fd, size);
  }
  flush(): void {}
  close(): void {
    closeSync(this.fd);
  }
}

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

// A file's packets, one block at a time, made as they are pushed: the first
// 12 data shards of every block are left out, so each block is rebuilt from
// parity, the slow case.
function* transfer(size: number, codec: ErasureCodec): Generator<Uint8Array> {
  const blocks = blocksForSize(size);
  const block = new Uint8Array(BLOCK_BYTES);
  const digest = createHash("sha256");
  for (let b = 0; b < blocks; b++) digest.update(blockData(size, b, block));
  yield startPacket(size, digest.digest());
  for (let b = 0; b < blocks; b++) {
    const data = blockData(size, b, block);
    const shards = [];
    for (let s = 0; s * SHARD_SIZE < data.length; s++) shards.push(data.subarray(s * SHARD_SIZE, (s + 1) * SHARD_SIZE));
    const all = codec.encode(shards);
    for (let s = 12; s < 36; s++) if (s >= DATA_SHARDS || s * SHARD_SIZE < data.length) yield packet(2, b, s, s >= 24 ? 1 : 0, all[s]);
  }
}

const gc = (globalThis as { gc?: () => void }).gc ?? (() => undefined);

function diskFiles(dir: string) {
  return {
    spool: new DiskFile(join(dir, "spool")),
    part: new DiskFile(join(dir, "part")),
    extracted: new DiskFile(join(dir, "extracted")),
  };
}

// Shard bytes a second, the packets made beforehand.
async function speed(size: number): Promise<{ mbs: number; seconds: number }> {
  const packets = [...transfer(size, new ErasureCodec())];
  const dir = mkdtempSync(join(tmpdir(), "pollenwick-bench-"));
  try {
    const files = diskFiles(dir);
    const receiver = new Receiver(files);
    const began = performance.now();
    for (const p of packets) receiver.push(p);
    const seconds = (performance.now() - began) / 1000;
    if (!receiver.complete) throw new Error("not complete");
    await receiver.finish();
    for (const f of Object.values(files)) f.close();
    return { mbs: ((packets.length - 1) * SHARD_SIZE) / 1e6 / seconds, seconds };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The heap a transfer takes: the highest seen while it arrives, and what
// its receiver still holds at the end, both after garbage collection.
async function memory(size: number): Promise<{ peak: number; held: number }> {
  const dir = mkdtempSync(join(tmpdir(), "pollenwick-bench-"));
  try {
    const files = diskFiles(dir);
    gc();
    const before = process.memoryUsage().heapUsed;
    const receiver = new Receiver(files);
    let peak = 0;
    let i = 0;
    for (const p of transfer(size, new ErasureCodec())) {
      receiver.push(p);
      if (++i % 2_000 === 0) {
        gc();
        peak = Math.max(peak, process.memoryUsage().heapUsed - before);
      }
    }
    await receiver.finish();
    gc();
    const held = process.memoryUsage().heapUsed - before;
    for (const f of Object.values(files)) f.close();
    return { peak: Math.max(peak, held), held };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const MiB = 1024 * 1024;
const s = await speed(20 * MiB);
console.log(
  `core: ${s.mbs.toFixed(1)} MB/s of shard bytes (20 MiB file, every block rebuilt from 12 data + 12 parity shards, ${s.seconds.toFixed(1)} s)`,
);
for (const size of [5 * MiB, 50 * MiB]) {
  const m = await memory(size);
  console.log(
    `core memory: ${size / MiB} MiB file: heap at most ${(m.peak / 1024).toFixed(0)} KiB above the start while it arrives, ` +
      `${(m.held / 1024).toFixed(0)} KiB held at the end (spool and file on disk)`,
  );
}
