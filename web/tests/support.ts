// SPDX-License-Identifier: AGPL-3.0-or-later
// What the tests share: the files behind the fixtures, reading the packet
// fixtures, and receivers over memory files.
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";
import { Receiver, type ReceiverOptions } from "../src/core/receiver.js";
import { type MemoryFile, memoryFiles } from "../src/core/storage.js";

// Node 18 has Web Crypto only under node:crypto.
if (!globalThis.crypto) (globalThis as { crypto?: unknown }).crypto = webcrypto;

export interface FixtureFile {
  name: string; // fixture base name
  file: string; // the file's name as sent
  size: number;
  kind: "random" | "text";
  seed: number;
}

// The files pollenwick-export turned into the packet fixtures.
export const FIXTURES: FixtureFile[] = [
  { name: "three-blocks", file: "three.bin", size: 70_000, kind: "random", seed: 3 },
  { name: "other", file: "other.bin", size: 30_000, kind: "random", seed: 9 },
  { name: "one-byte", file: "one.bin", size: 1, kind: "random", seed: 1 },
  { name: "empty", file: "empty.bin", size: 0, kind: "random", seed: 0 },
  { name: "auto-zip", file: "words.txt", size: 1_100_000, kind: "text", seed: 7 },
];

export function fixture(name: string): FixtureFile {
  return FIXTURES.find((f) => f.name === name)!;
}

// Deterministic bytes: xorshift32, or lines of words that zip well.
export function contentOf(f: FixtureFile): Uint8Array {
  let x = f.seed * 2654435761 + 1;
  const next = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return x >>> 0;
  };
  const out = new Uint8Array(f.size);
  if (f.kind === "random") {
    for (let i = 0; i < f.size; i++) out[i] = next() & 0xff;
    return out;
  }
  const words = ["pollen", "wick", "block", "shard", "code", "camera", "phone", "screen", "parity", "frame"];
  let i = 0;
  while (i < f.size) {
    const line = `${words[next() % 10]} of the pollenwick test file, line after line\n`;
    for (let j = 0; j < line.length && i < f.size; j++) out[i++] = line.charCodeAt(j);
  }
  return out;
}

export function fixturePath(file: string): URL {
  // With the desktop's: both receivers run the same streams.
  return new URL(`../../tests/vectors/streams/${file}`, import.meta.url);
}

// A packet fixture: the codes of one whole cycle in the order they are
// shown, each as a 16-bit big-endian length and the packet's bytes.
export function readPackets(name: string): Uint8Array[] {
  const bytes = new Uint8Array(readFileSync(fixturePath(`${name}.packets`)));
  const packets: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; ) {
    const length = (bytes[at] << 8) | bytes[at + 1];
    packets.push(bytes.slice(at + 2, at + 2 + length));
    at += 2 + length;
  }
  return packets;
}

export function writePackets(packets: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(packets.reduce((n, p) => n + 2 + p.length, 0));
  let at = 0;
  for (const p of packets) {
    out[at] = p.length >> 8;
    out[at + 1] = p.length & 0xff;
    out.set(p, at + 2);
    at += 2 + p.length;
  }
  return out;
}

export interface MemoryReceiver {
  receiver: Receiver;
  part: MemoryFile;
  extracted: MemoryFile;
  spool: MemoryFile;
  checksums: MemoryFile;
}

export function memoryReceiver(options?: ReceiverOptions): MemoryReceiver {
  const files = memoryFiles();
  return { receiver: new Receiver(files, options), ...files };
}

// Header fields of a packet as written, for choosing which to leave out.
export function packetKind(p: Uint8Array): { type: number; block: number; shard: number } {
  return { type: p[3], block: ((p[8] << 24) | (p[9] << 16) | (p[10] << 8) | p[11]) >>> 0, shard: p[12] };
}
