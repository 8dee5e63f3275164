// SPDX-License-Identifier: AGPL-3.0-or-later
// The numbers of protocol version 2, as the sender writes them.

export const MAGIC = [0x5a, 0x56] as const; // "ZV"
export const PROTOCOL_VERSION = 2;
export const HEADER_SIZE = 20;

export const TYPE_START = 1;
export const TYPE_SHARD = 2;
export const TYPE_END_PRIMARY = 3;
export const TYPE_END = 4;
export const FLAG_PARITY = 1;

export const DATA_SHARDS = 24;
export const PRIMARY_PARITY_SHARDS = 4;
export const MAX_PARITY_SHARDS = 12;
export const BLOCK_SHARDS = DATA_SHARDS + MAX_PARITY_SHARDS;
export const SHARD_SIZE = 1200;
export const BLOCK_BYTES = DATA_SHARDS * SHARD_SIZE;

export const COMPRESSION_NONE = 0;
export const COMPRESSION_ZIP = 1;

// Codes the sender shows per frame at most (a 2 x 2 grid).
export const QR_PER_FRAME = 4;

// Blocks a file of `size` bytes takes; an empty file still has one.
export function blocksForSize(size: number): number {
  return size === 0 ? 1 : Math.ceil(size / BLOCK_BYTES);
}

// Data shards of the last block that hold file bytes; the others are zero
// and never shown.
export function lastBlockUsefulShards(fileSize: number, totalBlocks: number): number {
  if (totalBlocks < 1) return 0;
  const remaining = fileSize - (totalBlocks - 1) * BLOCK_BYTES;
  if (remaining <= 0) return 0;
  return Math.min(DATA_SHARDS, Math.ceil(remaining / SHARD_SIZE));
}
