// SPDX-License-Identifier: AGPL-3.0-or-later
// Rebuilds the file of one transfer from the packets read off the codes, one
// packet at a time, and checks it against what its START announced.
//
// Follows the transfer of the first valid START. Shards wait in a spool file
// until their block has 24 of them; the block is then decoded, written into
// place and its shards forgotten, so memory stays flat in the file's size.
// Packets seen before any START wait in the spool too, so a receiver started
// in the middle of a cycle loses nothing. Repeated shards are compared by
// their CRC-32, the packet's own checksum.
import {
  BLOCK_BYTES,
  BLOCK_SHARDS,
  COMPRESSION_ZIP,
  DATA_SHARDS,
  SHARD_SIZE,
  lastBlockUsefulShards,
} from "./constants.js";
import { crc32 } from "./crc32.js";
import { ErasureCodec } from "./erasure.js";
import { PacketError, readPacket, shortId, type TransferMetadata } from "./packet.js";
import { type ReceiverState, StateError } from "./receiver-state.js";
import { sha256File } from "./sha256.js";
import type { RandomAccessFile } from "./storage.js";
import { ZipCheckError, checkZip } from "./zipcheck.js";

// What one packet did.
export type Outcome =
  | "invalid" // not a well-formed packet, or a block the transfer does not have
  | "foreign" // of another transfer than the one followed
  | "early" // held until the START of its transfer is seen
  | "start" // the START that fixed the transfer
  | "newShard" // a shard not known before
  | "repeated" // something already known, with the same bytes
  | "end" // END_PRIMARY or END agreeing with START
  | "conflict" // contradicts what was received: the transfer has failed
  | "ignored"; // arrived after the transfer failed

// Why a transfer failed: it contradicts itself, it cannot fit here, or the
// rebuilt file fails a check.
export type FailureKind = "conflict" | "tooLarge" | "check";

export class ReceiveError extends Error {
  override name = "ReceiveError";
}

export interface ReceiverCounts {
  packets: number;
  invalid: number;
  invalidReasons: Record<string, number>;
  foreign: number;
  repeated: number;
  newShards: number;
}

export interface ShortBlock {
  block: number;
  shardsShort: number;
}

export interface ReceiverFiles {
  spool: RandomAccessFile;
  part: RandomAccessFile;
  extracted: RandomAccessFile;
  // The CRC-32 of every shard of the rebuilt blocks, so that a later copy
  // that disagrees is caught without memory growing with the file.
  checksums: RandomAccessFile;
}

export interface ReceivedFile {
  extracted: boolean; // the file is `extracted`, taken out of the automatic ZIP; else `part`
  name: string; // as announced, not yet made safe
  size: number;
  sha256: string;
}

export interface ReceiverOptions {
  // Bytes the storage still has room for, when known.
  spaceAvailable?: () => number | undefined;
  // Shards awaiting their block kept in memory before the spool file is
  // used (2048 by default, about 2.4 MiB).
  spoolInMemory?: number;
  // Rebuilt blocks whose checksums are held before they are written (64).
  checksumsInMemory?: number;
  // Shards held before any START, of every transfer together (65536, a
  // cycle of a 50 MiB file); past that they wait for the next cycle.
  earlyShards?: number;
}

// Files kept in memory, where the browser has no private file system,
// hold a transfer up to this size, its unpacked file included.
export const MEMORY_STORAGE_BYTES = 256 * 1024 * 1024;

// Transfers whose shards are held before any START.
const EARLY_TRANSFERS = 8;

// A cell of blockProgress() whose blocks are all rebuilt.
export const BLOCK_DONE = 255;

const NO_SLOT = -1;
const ALL_SHARDS: readonly number[] = Array.from({ length: BLOCK_SHARDS }, (_, s) => s);
const ZERO_SHARD_CRC = crc32(new Uint8Array(SHARD_SIZE));

// A block still being received; rebuilt blocks keep only their bit in
// `rebuilt` and their checksums in the checksums file.
interface BlockState {
  present: Uint8Array; // per shard: received or known to be zero
  slot: Int32Array; // spool slot of a received shard
  crc: Uint32Array;
  count: number;
}

const CHECKSUMS_PER_BLOCK = BLOCK_SHARDS * 4;

interface EarlyShard {
  crc: number;
  slot: number;
}

// What arrived of one transfer before any START.
interface EarlyTransfer {
  shards: Map<number, EarlyShard>; // by block * 36 + shard
  packets: number;
  conflict?: string;
  end?: { sha256: string; totalBlocks: number };
}

function zeroFrom(bytes: Uint8Array, from: number): boolean {
  for (let i = from; i < bytes.length; i++) if (bytes[i] !== 0) return false;
  return true;
}

function idKey(id: Uint8Array): number {
  return ((id[0] << 24) | (id[1] << 16) | (id[2] << 8) | id[3]) >>> 0;
}

function sameId(a: Uint8Array, b: Uint8Array): boolean {
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[3] === b[3];
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// Shards waiting for their block. The first ones wait in memory; past
// `held` of them, in fixed slots of the spool file, so a first pass that
// misses a shard of every block still keeps memory bounded. Slots freed are
// reused. A write to the private file system costs tens of microseconds
// whatever its size, which memory spares the common case of blocks
// completed as their codes go by; `save` puts the ones held only in memory
// into their slots, a run of slots a call, when the state is kept.
class Spool {
  private next = 0;
  private free: number[] = [];
  private readonly inMemory = new Map<number, Uint8Array>();
  private readonly unsaved = new Set<number>();
  constructor(
    private readonly file: RandomAccessFile,
    private readonly held: number,
  ) {}

  put(shard: Uint8Array): number {
    const slot = this.free.length > 0 ? this.free.pop()! : this.next++;
    if (this.inMemory.size < this.held) {
      this.inMemory.set(slot, shard.slice());
      this.unsaved.add(slot);
    } else {
      this.file.write(slot * SHARD_SIZE, shard);
    }
    return slot;
  }

  // The shard of `slot`, whose slot is free from then on.
  take(slot: number): Uint8Array {
    let shard = this.inMemory.get(slot);
    if (shard) this.forget(slot);
    else this.file.read(slot * SHARD_SIZE, (shard = new Uint8Array(SHARD_SIZE)));
    this.free.push(slot);
    return shard;
  }

  release(slot: number): void {
    this.forget(slot);
    this.free.push(slot);
  }

  save(): void {
    const slots = [...this.unsaved].sort((a, b) => a - b);
    for (let i = 0; i < slots.length; ) {
      let end = i + 1;
      while (end < slots.length && slots[end] === slots[end - 1] + 1) end++;
      const run = new Uint8Array((end - i) * SHARD_SIZE);
      for (let k = i; k < end; k++) run.set(this.inMemory.get(slots[k])!, (k - i) * SHARD_SIZE);
      this.file.write(slots[i] * SHARD_SIZE, run);
      i = end;
    }
    this.unsaved.clear();
  }

  // After a restart: the slots a kept state still refers to.
  adopt(used: Set<number>): void {
    this.next = used.size > 0 ? Math.max(...used) + 1 : 0;
    this.free = [];
    for (let slot = this.next - 1; slot >= 0; slot--) if (!used.has(slot)) this.free.push(slot);
  }

  // The bytes in the file at `slot`, or null where the file ends before it.
  stored(slot: number): Uint8Array | null {
    if ((slot + 1) * SHARD_SIZE > this.file.size()) return null;
    const shard = new Uint8Array(SHARD_SIZE);
    this.file.read(slot * SHARD_SIZE, shard);
    return shard;
  }

  private forget(slot: number): void {
    this.inMemory.delete(slot);
    this.unsaved.delete(slot);
  }
}

export class Receiver {
  private readonly codec = new ErasureCodec();
  private readonly spool: Spool;
  private start: TransferMetadata | null = null;
  private startPacket = new Uint8Array(0);
  private readonly blocks = new Map<number, BlockState>();
  private rebuilt = new Uint8Array(0); // a bit per block
  // Checksums of rebuilt blocks not yet in their file: they are written a
  // run of blocks at a time, a write call costing about a block's decoding.
  private readonly unwritten = new Map<number, Uint8Array>();
  private early = new Map<number, EarlyTransfer>();
  private earlyHeld = 0;
  private blocksDone = 0;
  private missing = 0;
  private failureMessage: string | null = null;
  private kind: FailureKind | null = null;
  private ended = false;
  readonly counts: ReceiverCounts = {
    packets: 0,
    invalid: 0,
    invalidReasons: {},
    foreign: 0,
    repeated: 0,
    newShards: 0,
  };

  constructor(
    private readonly files: ReceiverFiles,
    private readonly options: ReceiverOptions = {},
  ) {
    this.spool = new Spool(files.spool, options.spoolInMemory ?? 2048);
  }

  // What a later receiver needs to go on from here, once every shard and
  // checksum it refers to is in the files (and those flushed); null before
  // a START or after a failure, which are not worth keeping.
  saveState(): ReceiverState | null {
    if (!this.start || this.failureMessage !== null) return null;
    this.spool.save();
    this.writeChecksums();
    for (const file of [this.files.spool, this.files.checksums, this.files.part]) file.flush();
    const c = this.counts;
    const last = this.lastRebuilt();
    return {
      start: this.startPacket,
      rebuilt: this.rebuilt.slice(0, last < 0 ? 0 : (last >> 3) + 1),
      blocksDone: this.blocksDone,
      missing: this.missing,
      ended: this.ended,
      counts: { packets: c.packets, invalid: c.invalid, foreign: c.foreign, repeated: c.repeated, newShards: c.newShards },
      invalidReasons: { ...c.invalidReasons },
      partial: [...this.blocks].map(([block, b]) => ({ block, present: b.present.slice(), crc: b.crc.slice(), slot: b.slot.slice() })),
    };
  }

  // A receiver that goes on from `state` over the same files. A shard
  // whose spool slot no longer holds its bytes (written after the state
  // was kept, or never) is dropped: it comes back with the next cycle.
  // Throws StateError when the state cannot be this transfer's.
  static restore(files: ReceiverFiles, state: ReceiverState, options: ReceiverOptions = {}): Receiver {
    const r = new Receiver(files, options);
    let start;
    try {
      start = readPacket(state.start);
    } catch (error) {
      if (error instanceof PacketError) throw new StateError(`START guardado inválido: ${error.message}`);
      throw error;
    }
    if (start.kind !== "start") throw new StateError("el estado no guarda un START");
    const m = start.metadata;
    r.start = m;
    r.startPacket = state.start.slice();
    if (state.rebuilt.length > Math.ceil(m.totalBlocks / 8)) throw new StateError("bloques reconstruidos fuera de rango");
    r.rebuilt = state.rebuilt.slice();
    let done = 0;
    for (let b = 0; b < r.rebuilt.length * 8; b++) {
      if (!r.isRebuilt(b)) continue;
      if (b >= m.totalBlocks) throw new StateError("bloques reconstruidos fuera de rango");
      done++;
    }
    r.blocksDone = done;
    r.ended = state.ended;
    Object.assign(r.counts, state.counts, { invalidReasons: { ...state.invalidReasons } });
    const used = new Set<number>();
    for (const p of state.partial) {
      if (p.block >= m.totalBlocks || r.isRebuilt(p.block) || r.blocks.has(p.block)) {
        throw new StateError(`bloque parcial inválido ${p.block}`);
      }
      const b = r.blockState(p.block);
      for (let s = 0; s < BLOCK_SHARDS; s++) {
        if (!p.present[s] || b.present[s]) continue;
        const slot = p.slot[s];
        const bytes = slot >= 0 && !used.has(slot) ? r.spool.stored(slot) : null;
        if (!bytes || crc32(bytes) !== p.crc[s] >>> 0) continue;
        b.present[s] = 1;
        b.slot[s] = slot;
        b.crc[s] = p.crc[s];
        b.count++;
        used.add(slot);
      }
    }
    r.spool.adopt(used);
    // What is still missing follows from what is held, whatever was dropped.
    let missing = (m.totalBlocks - 1) * DATA_SHARDS + lastBlockUsefulShards(m.transferSize, m.totalBlocks);
    const last = m.totalBlocks - 1;
    missing -= r.blocksDone * DATA_SHARDS - (r.isRebuilt(last) ? r.zeroShardsOf(last) : 0);
    for (const [block, b] of r.blocks) missing -= b.count - r.zeroShardsOf(block);
    r.missing = missing;
    for (const [block, b] of [...r.blocks]) if (b.count >= DATA_SHARDS) r.decodeBlock(block, b);
    return r;
  }

  get hasStart(): boolean {
    return this.start !== null;
  }
  // The followed transfer's START.
  get metadata(): TransferMetadata | null {
    return this.start;
  }
  get shortId(): string {
    return this.start ? shortId(this.start.transferId) : "";
  }
  get complete(): boolean {
    return this.start !== null && this.blocksDone === this.start.totalBlocks;
  }
  get failed(): boolean {
    return this.failureMessage !== null;
  }
  get failure(): string {
    return this.failureMessage ?? "";
  }
  get failureKind(): FailureKind | null {
    return this.kind;
  }
  get tooLarge(): boolean {
    return this.kind === "tooLarge";
  }
  get totalBlocks(): number {
    return this.start ? this.start.totalBlocks : 0;
  }
  get blocksComplete(): number {
    return this.blocksDone;
  }
  // Distinct shards the unfinished blocks still need in all.
  get shardsMissing(): number {
    return this.missing;
  }
  // An END or END_PRIMARY of the followed transfer was read: a whole pass
  // went by.
  get endSeen(): boolean {
    return this.ended;
  }

  push(packet: Uint8Array): Outcome {
    this.counts.packets++;
    if (this.failureMessage !== null) return "ignored";
    let p;
    try {
      p = readPacket(packet);
    } catch (error) {
      if (!(error instanceof PacketError)) throw error;
      this.invalid(error.message);
      return "invalid";
    }
    switch (p.kind) {
      case "start":
        return this.onStart(p.metadata, packet);
      case "shard":
        return this.onShard(p.transferId, p.block, p.shard, p.crc, p.data);
      case "end":
        return this.onEnd(p.transferId, p.transferSha256, p.totalBlocks);
    }
  }

  // The first `limit` blocks not rebuilt yet, in block order.
  shortBlocks(limit: number): ShortBlock[] {
    const result: ShortBlock[] = [];
    for (let b = 0; b < this.totalBlocks && result.length < limit; b++) {
      if (this.isRebuilt(b)) continue;
      const state = this.blocks.get(b);
      result.push({ block: b, shardsShort: DATA_SHARDS - (state ? state.count : this.zeroShardsOf(b)) });
    }
    return result;
  }

  // The blocks not rebuilt yet, in block order: the shards each lacks and
  // how many of them it still needs.
  *unfinishedBlocks(): Generator<{ block: number; needed: number; missing: ArrayLike<number> }> {
    const last = this.totalBlocks - 1;
    const lastMissing = [...ALL_SHARDS].filter((s) => s < DATA_SHARDS - (last >= 0 ? this.zeroShardsOf(last) : 0) || s >= DATA_SHARDS);
    for (let b = 0; b < this.totalBlocks; b++) {
      if (this.isRebuilt(b)) continue;
      const state = this.blocks.get(b);
      if (state) {
        const missing: number[] = [];
        for (let s = 0; s < BLOCK_SHARDS; s++) if (!state.present[s]) missing.push(s);
        yield { block: b, needed: DATA_SHARDS - state.count, missing };
      } else if (b === last) {
        yield { block: b, needed: DATA_SHARDS - this.zeroShardsOf(b), missing: lastMissing };
      } else {
        yield { block: b, needed: DATA_SHARDS, missing: ALL_SHARDS };
      }
    }
  }

  // The block map: one byte per cell, how far its blocks are in 24ths of
  // the shards they need (0 when none arrived, 1 to 23), or BLOCK_DONE when
  // all are rebuilt. A cell is one block, or a run of blocks when there are
  // more than `cells`, so the map costs the same for any file size. The
  // zero shards past the end of the file do not count as arrived.
  blockProgress(cells = 1024): Uint8Array {
    const total = this.totalBlocks;
    const n = Math.min(total, cells);
    const cellOf = (b: number) => (n === total ? b : Math.floor((b * n) / total));
    const first = (c: number) => (n === total ? c : Math.ceil((c * total) / n));
    const done = new Float64Array(n); // blocks rebuilt, in 24ths
    for (let i = 0; i < this.rebuilt.length; i++) {
      const byte = this.rebuilt[i];
      if (byte === 0) continue;
      for (let bit = 0; bit < 8; bit++) if (byte & (1 << bit)) done[cellOf(i * 8 + bit)] += DATA_SHARDS;
    }
    const partly = new Float64Array(n);
    for (const [b, state] of this.blocks) {
      const zeros = this.zeroShardsOf(b);
      partly[cellOf(b)] += ((state.count - zeros) * DATA_SHARDS) / (DATA_SHARDS - zeros);
    }
    const out = new Uint8Array(n);
    for (let c = 0; c < n; c++) {
      const blocks = first(c + 1) - first(c);
      const got = (done[c] + partly[c]) / blocks;
      out[c] = done[c] === blocks * DATA_SHARDS ? BLOCK_DONE : got <= 0 ? 0 : Math.min(DATA_SHARDS - 1, Math.max(1, Math.floor(got)));
    }
    return out;
  }

  private lastRebuilt(): number {
    for (let i = this.rebuilt.length - 1; i >= 0; i--) {
      if (this.rebuilt[i]) return i * 8 + 31 - Math.clz32(this.rebuilt[i]);
    }
    return -1;
  }

  private isRebuilt(block: number): boolean {
    const i = block >>> 3;
    return i < this.rebuilt.length && (this.rebuilt[i] & (1 << (block & 7))) !== 0;
  }

  private markRebuilt(block: number): void {
    const i = block >>> 3;
    if (i >= this.rebuilt.length) {
      const grown = new Uint8Array(Math.max(i + 1, this.rebuilt.length * 2, 64));
      grown.set(this.rebuilt);
      this.rebuilt = grown;
    }
    this.rebuilt[i] |= 1 << (block & 7);
  }

  private invalid(reason: string): void {
    this.counts.invalid++;
    this.counts.invalidReasons[reason] = (this.counts.invalidReasons[reason] ?? 0) + 1;
  }

  private fail(message: string, kind: FailureKind = "conflict"): Outcome {
    this.failureMessage = message;
    this.kind = kind;
    return "conflict";
  }

  private onStart(start: TransferMetadata, packet: Uint8Array): Outcome {
    if (this.start) {
      if (!sameId(start.transferId, this.start.transferId)) {
        this.counts.foreign++;
        return "foreign";
      }
      if (!sameBytes(start.payload, this.start.payload)) return this.fail("START distinto para la misma transferencia");
      this.counts.repeated++;
      return "repeated";
    }
    this.start = start;
    this.startPacket = packet.slice();
    // A START may announce up to 2^32 - 1 blocks: what cannot be stored
    // here is refused now rather than after hours of filming.
    const unpacked = start.compression === COMPRESSION_ZIP && start.autoExtract ? start.originalSize : 0;
    const needed = start.transferSize + unpacked;
    const space = this.options.spaceAvailable?.();
    // Past 2^53 - 1 bytes no storage has the room, known or not.
    if (!Number.isSafeInteger(needed)) {
      return this.fail(`el archivo anunciado (más de ${Number.MAX_SAFE_INTEGER} bytes) no cabe en el disco`, "tooLarge");
    }
    if (space !== undefined && needed > space) {
      return this.fail(`el archivo anunciado (${needed} bytes) no cabe en el disco`, "tooLarge");
    }
    this.missing =
      (start.totalBlocks - 1) * DATA_SHARDS + lastBlockUsefulShards(start.transferSize, start.totalBlocks);
    // An empty file is known from its START alone.
    if (start.transferSize === 0) this.decodeBlock(0, this.blockState(0));
    this.replayEarly();
    return this.failureMessage !== null ? "conflict" : "start";
  }

  private replayEarly(): void {
    const early = this.early;
    this.early = new Map();
    this.earlyHeld = 0;
    const id = this.start!.transferId;
    for (const key of [...early.keys()].sort((a, b) => a - b)) {
      const transfer = early.get(key)!;
      if (key !== idKey(id)) {
        this.counts.foreign += transfer.packets;
        for (const shard of transfer.shards.values()) this.spool.release(shard.slot);
        continue;
      }
      if (transfer.conflict) {
        this.fail(transfer.conflict);
        return;
      }
      if (transfer.end && this.onEnd(id, transfer.end.sha256, transfer.end.totalBlocks) === "conflict") return;
      for (const place of [...transfer.shards.keys()].sort((a, b) => a - b)) {
        const shard = transfer.shards.get(place)!;
        const block = Math.floor(place / BLOCK_SHARDS);
        if (block >= this.start!.totalBlocks) {
          this.invalid("bloque fuera de rango");
          this.spool.release(shard.slot);
          continue;
        }
        if (this.acceptShard(block, place % BLOCK_SHARDS, shard.crc, null, shard.slot) === "conflict") return;
      }
    }
  }

  private onShard(id: Uint8Array, block: number, shard: number, crc: number, bytes: Uint8Array): Outcome {
    if (!this.start) return this.holdEarlyShard(id, block, shard, crc, bytes);
    if (!sameId(id, this.start.transferId)) {
      this.counts.foreign++;
      return "foreign";
    }
    if (block >= this.start.totalBlocks) {
      this.invalid("bloque fuera de rango");
      return "invalid";
    }
    return this.acceptShard(block, shard, crc, bytes, NO_SLOT);
  }

  // What is held of transfer `id` before its START; null once as many
  // transfers as are held have been seen (the others' codes come again).
  private earlyTransfer(id: Uint8Array): EarlyTransfer | null {
    const key = idKey(id);
    let transfer = this.early.get(key);
    if (!transfer) {
      if (this.early.size >= EARLY_TRANSFERS) return null;
      transfer = { shards: new Map(), packets: 0 };
      this.early.set(key, transfer);
    }
    transfer.packets++;
    return transfer;
  }

  private holdEarlyShard(id: Uint8Array, block: number, shard: number, crc: number, bytes: Uint8Array): Outcome {
    const transfer = this.earlyTransfer(id);
    if (!transfer) return "early";
    const place = block * BLOCK_SHARDS + shard;
    const known = transfer.shards.get(place);
    if (known) {
      if (known.crc !== crc && !transfer.conflict) transfer.conflict = `shard inconsistente ${block}:${shard}`;
      this.counts.repeated++;
      return "repeated";
    }
    if (this.earlyHeld >= (this.options.earlyShards ?? 65536)) return "early";
    transfer.shards.set(place, { crc, slot: this.spool.put(bytes) });
    this.earlyHeld++;
    return "early";
  }

  private onEnd(id: Uint8Array, sha256: string, totalBlocks: number): Outcome {
    if (!this.start) {
      const transfer = this.earlyTransfer(id);
      if (!transfer) return "early";
      if (!transfer.end) transfer.end = { sha256, totalBlocks };
      else if ((transfer.end.sha256 !== sha256 || transfer.end.totalBlocks !== totalBlocks) && !transfer.conflict) {
        transfer.conflict = "END no concuerda con START";
      }
      return "early";
    }
    if (!sameId(id, this.start.transferId)) {
      this.counts.foreign++;
      return "foreign";
    }
    if (sha256 !== this.start.transferSha256 || totalBlocks !== this.start.totalBlocks) {
      return this.fail("END no concuerda con START");
    }
    this.ended = true;
    return "end";
  }

  private zeroShardsOf(block: number): number {
    if (block !== this.start!.totalBlocks - 1) return 0;
    return DATA_SHARDS - lastBlockUsefulShards(this.start!.transferSize, this.start!.totalBlocks);
  }

  private blockState(block: number): BlockState {
    let state = this.blocks.get(block);
    if (!state) {
      state = {
        present: new Uint8Array(BLOCK_SHARDS),
        slot: new Int32Array(BLOCK_SHARDS).fill(NO_SLOT),
        crc: new Uint32Array(BLOCK_SHARDS),
        count: 0,
      };
      // Data shards past the end of the file are zero and never shown.
      for (let s = DATA_SHARDS - this.zeroShardsOf(block); s < DATA_SHARDS; s++) {
        state.present[s] = 1;
        state.crc[s] = ZERO_SHARD_CRC;
        state.count++;
      }
      this.blocks.set(block, state);
    }
    return state;
  }

  // Stores `bytes` when the shard is new, or takes over an early `slot`.
  private acceptShard(block: number, shard: number, crc: number, bytes: Uint8Array | null, slot: number): Outcome {
    if (this.isRebuilt(block)) {
      if (slot !== NO_SLOT) this.spool.release(slot);
      let known = this.unwritten.get(block)?.subarray(shard * 4, shard * 4 + 4);
      if (!known) this.files.checksums.read(block * CHECKSUMS_PER_BLOCK + shard * 4, (known = new Uint8Array(4)));
      return this.repeated(block, shard, new DataView(known.buffer, known.byteOffset).getUint32(0), crc);
    }
    const state = this.blockState(block);
    if (state.present[shard]) {
      if (slot !== NO_SLOT) this.spool.release(slot);
      return this.repeated(block, shard, state.crc[shard], crc);
    }
    state.slot[shard] = bytes ? this.spool.put(bytes) : slot;
    state.crc[shard] = crc;
    state.present[shard] = 1;
    state.count++;
    this.missing--;
    this.counts.newShards++;
    if (state.count === DATA_SHARDS) this.decodeBlock(block, state);
    return this.failureMessage !== null ? "conflict" : "newShard";
  }

  private writeChecksums(): void {
    const blocks = [...this.unwritten.keys()].sort((a, b) => a - b);
    for (let i = 0; i < blocks.length; ) {
      let end = i + 1;
      while (end < blocks.length && blocks[end] === blocks[end - 1] + 1) end++;
      const run = new Uint8Array((end - i) * CHECKSUMS_PER_BLOCK);
      for (let k = i; k < end; k++) run.set(this.unwritten.get(blocks[k])!, (k - i) * CHECKSUMS_PER_BLOCK);
      this.files.checksums.write(blocks[i] * CHECKSUMS_PER_BLOCK, run);
      i = end;
    }
    this.unwritten.clear();
  }

  private repeated(block: number, shard: number, known: number, crc: number): Outcome {
    if (known !== crc) return this.fail(`shard inconsistente ${block}:${shard}`);
    this.counts.repeated++;
    return "repeated";
  }

  private decodeBlock(block: number, state: BlockState): void {
    const shards: (Uint8Array | null)[] = [];
    for (let s = 0; s < BLOCK_SHARDS; s++) {
      if (!state.present[s]) {
        shards.push(null);
        continue;
      }
      const slot = state.slot[s];
      shards.push(slot !== NO_SLOT ? this.spool.take(slot) : new Uint8Array(SHARD_SIZE));
    }
    const data = this.codec.decode(shards);

    // Every shard of the block is known from here on; later copies must
    // agree with the rebuilt ones. Those that came already have their
    // checksum: only the missing ones are made.
    for (let s = 0; s < BLOCK_SHARDS; s++) {
      if (!shards[s]) state.crc[s] = crc32(this.codec.shardAt(data, s));
    }

    const m = this.start!;
    const offset = block * BLOCK_BYTES;
    const used = Math.min(BLOCK_BYTES, m.transferSize - Math.min(offset, m.transferSize));
    // One write for the block: each write call costs far more than its bytes.
    const bytes = new Uint8Array(used);
    for (let s = 0; s < data.length; s++) {
      const begin = s * SHARD_SIZE;
      const n = Math.max(0, Math.min(SHARD_SIZE, used - begin));
      if (!zeroFrom(data[s], n)) {
        this.fail(`bytes no nulos tras el final del archivo en el bloque ${block}`);
        return;
      }
      if (n > 0) bytes.set(data[s].subarray(0, n), begin);
    }
    if (used > 0) this.files.part.write(offset, bytes);
    const checksums = new Uint8Array(CHECKSUMS_PER_BLOCK);
    const view = new DataView(checksums.buffer);
    for (let s = 0; s < BLOCK_SHARDS; s++) view.setUint32(s * 4, state.crc[s]);
    this.unwritten.set(block, checksums);
    if (this.unwritten.size >= (this.options.checksumsInMemory ?? 64)) this.writeChecksums();
    this.markRebuilt(block);
    this.blocks.delete(block);
    this.blocksDone++;
  }

  // Checks the rebuilt file against START (size, SHA-256) and, for an
  // automatic ZIP, unpacks its one file and checks that too. Throws
  // ReceiveError when a check fails or the transfer failed earlier.
  async finish(onProgress?: (done: number, total: number) => void): Promise<ReceivedFile> {
    if (this.failureMessage !== null) throw new ReceiveError(this.failureMessage);
    if (!this.complete) throw new Error("la transferencia no está completa");
    const m = this.start!;
    const { part, spool, extracted } = this.files;
    spool.truncate(0);
    part.truncate(m.transferSize);
    part.flush();
    const work = m.transferSize + (m.compression === COMPRESSION_ZIP ? m.transferSize : 0);
    const check = (message: string): never => {
      this.fail(message, "check");
      throw new ReceiveError(message);
    };

    const sha256 = await sha256File(part, m.transferSize, (done) => onProgress?.(done, work));
    if (sha256 !== m.transferSha256) check("el SHA-256 del archivo recibido no coincide con el anunciado");
    if (m.compression === COMPRESSION_ZIP) {
      try {
        await checkZip(
          part,
          m.transferSize,
          { nameBytes: m.originalNameBytes, size: m.originalSize, sha256: m.originalSha256 },
          m.autoExtract ? extracted : null,
          (done) => onProgress?.(m.transferSize + done, work),
        );
      } catch (error) {
        if (m.autoExtract) extracted.truncate(0);
        if (error instanceof ZipCheckError) check(error.message);
        throw error;
      }
      if (m.autoExtract) {
        part.truncate(0);
        return { extracted: true, name: m.originalName, size: m.originalSize, sha256: m.originalSha256 };
      }
    } else if (m.originalSize !== m.transferSize || m.originalSha256 !== m.transferSha256) {
      // Without compression the user's file is the sent one.
      check("el archivo original anunciado no coincide con el enviado");
    }
    return { extracted: false, name: m.transferName, size: m.transferSize, sha256 };
  }
}
