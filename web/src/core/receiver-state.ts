// SPDX-License-Identifier: AGPL-3.0-or-later
// What a receiver must remember to go on after the page is reloaded, the
// tab closed or the browser killed: the START, which blocks are rebuilt,
// and where each waiting shard lies in the spool file. Written as a small
// binary record that carries its own checksum, so a record cut short by a
// crash is told from a whole one.
import { BLOCK_SHARDS } from "./constants.js";
import { crc32 } from "./crc32.js";

export interface PartialBlockState {
  block: number;
  // Per shard: 0 absent, else received (its CRC-32 and spool slot) or
  // known to be zero (slot -1).
  present: Uint8Array;
  crc: Uint32Array;
  slot: Int32Array;
}

export interface ReceiverState {
  start: Uint8Array; // the START packet as read
  rebuilt: Uint8Array; // a bit per block, as far as the last rebuilt one
  blocksDone: number;
  missing: number;
  ended: boolean;
  counts: { packets: number; invalid: number; foreign: number; repeated: number; newShards: number };
  invalidReasons: Record<string, number>;
  partial: PartialBlockState[];
}

const MAGIC = 0x50575354; // "PWST"
const VERSION = 1;
const HEAD = 16; // magic, version, sequence, body length
const COUNTS = ["packets", "invalid", "foreign", "repeated", "newShards"] as const;

export class StateError extends Error {
  override name = "StateError";
}

// The record of `state`; `sequence` orders records written one after another.
export function encodeState(state: ReceiverState, sequence: number): Uint8Array {
  const reasons = new TextEncoder().encode(JSON.stringify(state.invalidReasons));
  let present = 0;
  for (const p of state.partial) for (const v of p.present) present += v ? 1 : 0;
  const size =
    HEAD + 4 + state.start.length + 4 + state.rebuilt.length + 4 + reasons.length + 4 * 2 + 1 + 8 * COUNTS.length + 4 +
    state.partial.length * (4 + BLOCK_SHARDS) + present * 8 + 4;
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  let at = 0;
  const u32 = (n: number) => {
    v.setUint32(at, n);
    at += 4;
  };
  const bytes = (b: Uint8Array) => {
    u32(b.length);
    out.set(b, at);
    at += b.length;
  };
  u32(MAGIC);
  u32(VERSION);
  u32(sequence >>> 0);
  u32(size - HEAD - 4);
  bytes(state.start);
  bytes(state.rebuilt);
  bytes(reasons);
  u32(state.blocksDone);
  u32(state.missing);
  out[at++] = state.ended ? 1 : 0;
  for (const k of COUNTS) {
    v.setFloat64(at, state.counts[k]);
    at += 8;
  }
  u32(state.partial.length);
  for (const p of state.partial) {
    u32(p.block);
    out.set(p.present.subarray(0, BLOCK_SHARDS), at);
    at += BLOCK_SHARDS;
    for (let s = 0; s < BLOCK_SHARDS; s++) {
      if (!p.present[s]) continue;
      u32(p.crc[s]);
      v.setInt32(at, p.slot[s]);
      at += 4;
    }
  }
  u32(crc32(out.subarray(HEAD, at)));
  return out;
}

// The state and sequence of a record, or a StateError when it is not a
// whole record of this version.
export function decodeState(record: Uint8Array): { state: ReceiverState; sequence: number } {
  if (record.length < HEAD + 4) throw new StateError("estado demasiado corto");
  const v = new DataView(record.buffer, record.byteOffset, record.byteLength);
  if (v.getUint32(0) !== MAGIC || v.getUint32(4) !== VERSION) throw new StateError("estado de otra versión");
  const sequence = v.getUint32(8);
  const length = v.getUint32(12);
  if (record.length < HEAD + length + 4) throw new StateError("estado incompleto");
  if (crc32(record.subarray(HEAD, HEAD + length)) !== v.getUint32(HEAD + length)) {
    throw new StateError("CRC del estado inválido");
  }
  const end = HEAD + length;
  let at = HEAD;
  const need = (n: number) => {
    if (at + n > end) throw new StateError("estado truncado");
  };
  const u32 = () => {
    need(4);
    const n = v.getUint32(at);
    at += 4;
    return n;
  };
  const bytes = () => {
    const n = u32();
    need(n);
    const b = record.slice(at, at + n);
    at += n;
    return b;
  };
  const start = bytes();
  const rebuilt = bytes();
  const invalidReasons = readReasons(bytes());
  const blocksDone = u32();
  const missing = u32();
  need(1);
  const ended = record[at++] === 1;
  const counts = { packets: 0, invalid: 0, foreign: 0, repeated: 0, newShards: 0 };
  for (const k of COUNTS) {
    need(8);
    counts[k] = v.getFloat64(at);
    at += 8;
  }
  const partial: PartialBlockState[] = [];
  for (let n = u32(); n > 0; n--) {
    const block = u32();
    need(BLOCK_SHARDS);
    const present = record.slice(at, at + BLOCK_SHARDS);
    at += BLOCK_SHARDS;
    const crc = new Uint32Array(BLOCK_SHARDS);
    const slot = new Int32Array(BLOCK_SHARDS).fill(-1);
    for (let s = 0; s < BLOCK_SHARDS; s++) {
      if (!present[s]) continue;
      crc[s] = u32();
      need(4);
      slot[s] = v.getInt32(at);
      at += 4;
    }
    partial.push({ block, present, crc, slot });
  }
  if (at !== end) throw new StateError("estado con bytes sobrantes");
  return { state: { start, rebuilt, blocksDone, missing, ended, counts, invalidReasons, partial }, sequence };
}

function readReasons(bytes: Uint8Array): Record<string, number> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new StateError("motivos del estado ilegibles");
  }
  const out: Record<string, number> = {};
  if (parsed && typeof parsed === "object") {
    for (const [k, v] of Object.entries(parsed)) if (typeof v === "number" && Number.isFinite(v)) out[k] = v;
  }
  return out;
}
