// SPDX-License-Identifier: AGPL-3.0-or-later
// Reads the packets of protocol version 2 back into records. A packet must
// be well formed and make sense for its type; each refusal names why, with
// the same fixed text as the desktop tools.
import {
  BLOCK_SHARDS,
  COMPRESSION_NONE,
  COMPRESSION_ZIP,
  DATA_SHARDS,
  FLAG_PARITY,
  HEADER_SIZE,
  MAGIC,
  MAX_PARITY_SHARDS,
  PRIMARY_PARITY_SHARDS,
  PROTOCOL_VERSION,
  SHARD_SIZE,
  TYPE_END,
  TYPE_END_PRIMARY,
  TYPE_SHARD,
  TYPE_START,
  blocksForSize,
} from "./constants.js";
import { crc32 } from "./crc32.js";

export class PacketError extends Error {
  override name = "PacketError";
}

export interface TransferMetadata {
  transferId: Uint8Array; // 4 bytes
  originalName: string;
  originalNameBytes: Uint8Array; // as sent, for comparing with a ZIP entry
  originalSize: number;
  originalSha256: string; // 64 upper-case hexadecimal digits
  transferName: string;
  transferSize: number;
  transferSha256: string;
  compression: number;
  autoExtract: boolean;
  totalBlocks: number;
  // The whole START payload: two STARTs agree when these are equal.
  payload: Uint8Array;
}

export interface StartPacket {
  kind: "start";
  metadata: TransferMetadata;
}

export interface ShardPacket {
  kind: "shard";
  transferId: Uint8Array;
  block: number;
  shard: number;
  parity: boolean;
  crc: number; // the header's CRC-32, already checked against data
  data: Uint8Array;
}

export interface EndPacket {
  kind: "end";
  transferId: Uint8Array;
  primary: boolean;
  transferSha256: string;
  totalBlocks: number;
}

export type Packet = StartPacket | ShardPacket | EndPacket;

export interface ParsedHeader {
  type: number;
  transferId: Uint8Array;
  block: number;
  shard: number;
  flags: number;
  crc: number;
  payload: Uint8Array;
}

const SHA_SIZE = 32;
const END_PAYLOAD_SIZE = SHA_SIZE + 4;
const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).toUpperCase().padStart(2, "0"));

export function toHex(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += HEX[b];
  return s;
}

function u32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
}

// Bytes after the declared payload are ignored.
export function parseHeader(packet: Uint8Array): ParsedHeader {
  if (packet.length < HEADER_SIZE) throw new PacketError("paquete demasiado corto");
  if (packet[0] !== MAGIC[0] || packet[1] !== MAGIC[1]) throw new PacketError("magic inválido");
  if (packet[2] !== PROTOCOL_VERSION) throw new PacketError("versión inválida");
  const length = (packet[14] << 8) | packet[15];
  const crc = u32(packet, 16);
  if (packet.length - HEADER_SIZE < length) throw new PacketError("longitud de payload inválida");
  const payload = packet.subarray(HEADER_SIZE, HEADER_SIZE + length);
  if (crc32(payload) !== crc) throw new PacketError("CRC32 inválido");
  return {
    type: packet[3],
    transferId: packet.slice(4, 8),
    block: u32(packet, 8),
    shard: packet[12],
    flags: packet[13],
    crc,
    payload,
  };
}

// Walks a payload field by field; running past its end is a truncated packet.
class FieldReader {
  private offset = 0;
  constructor(
    private readonly payload: Uint8Array,
    private readonly truncated: string,
  ) {}

  private take(width: number): Uint8Array {
    if (this.payload.length - this.offset < width) throw new PacketError(this.truncated);
    const part = this.payload.subarray(this.offset, this.offset + width);
    this.offset += width;
    return part;
  }

  // Sizes beyond 2^53 cannot be a file here; they are refused, never rounded.
  number(width: number): number {
    let value = 0;
    for (const b of this.take(width)) value = value * 256 + b;
    if (!Number.isSafeInteger(value)) throw new PacketError("tamaño fuera de rango");
    return value;
  }

  // An announced size: one past 2^53 - 1 bytes is no file any storage
  // holds, read as Infinity for the receiver to refuse (not as a bad packet,
  // which would leave it waiting for a START for ever).
  size(width: number): number {
    let value = 0;
    for (const b of this.take(width)) value = value * 256 + b;
    return Number.isSafeInteger(value) ? value : Number.POSITIVE_INFINITY;
  }

  text(): Uint8Array {
    return this.take(this.number(2));
  }

  sha256(): string {
    return toHex(this.take(SHA_SIZE));
  }

  atEnd(): boolean {
    return this.offset === this.payload.length;
  }
}

const utf8 = new TextDecoder("utf-8");

function checkControlHeader(h: ParsedHeader): void {
  if (h.block !== 0 || h.shard !== 0 || h.flags !== 0) throw new PacketError("campos de cabecera no nulos");
}

function readStart(h: ParsedHeader): StartPacket {
  checkControlHeader(h);
  const in_ = new FieldReader(h.payload, "START truncado");
  const originalNameBytes = in_.text().slice();
  const originalSize = in_.size(8);
  const originalSha256 = in_.sha256();
  const transferNameBytes = in_.text();
  const transferSize = in_.number(8);
  const transferSha256 = in_.sha256();
  const compression = in_.number(1);
  const autoExtract = in_.number(1);
  const totalBlocks = in_.number(4);
  const dataShards = in_.number(1);
  const parityShards = in_.number(1);
  const maxParity = in_.number(1);
  const shardSize = in_.number(2);
  if (!in_.atEnd()) throw new PacketError("START con bytes sobrantes");
  if (compression !== COMPRESSION_NONE && compression !== COMPRESSION_ZIP) {
    throw new PacketError("compresión desconocida");
  }
  if (autoExtract > 1) throw new PacketError("auto_extract inválido");
  // Blocks coded another way could not be rebuilt with the same matrix.
  if (
    dataShards !== DATA_SHARDS ||
    parityShards !== PRIMARY_PARITY_SHARDS ||
    maxParity !== MAX_PARITY_SHARDS ||
    shardSize !== SHARD_SIZE
  ) {
    throw new PacketError("parámetros de codificación no admitidos");
  }
  if (totalBlocks !== blocksForSize(transferSize)) throw new PacketError("total_blocks no concuerda con el tamaño");
  return {
    kind: "start",
    metadata: {
      transferId: h.transferId,
      originalName: utf8.decode(originalNameBytes),
      originalNameBytes,
      originalSize,
      originalSha256,
      transferName: utf8.decode(transferNameBytes),
      transferSize,
      transferSha256,
      compression,
      autoExtract: autoExtract === 1,
      totalBlocks,
      payload: h.payload.slice(),
    },
  };
}

function readShard(h: ParsedHeader): ShardPacket {
  if (h.shard >= BLOCK_SHARDS) throw new PacketError("índice de shard fuera de rango");
  const parity = h.shard >= DATA_SHARDS;
  if (h.flags !== (parity ? FLAG_PARITY : 0)) throw new PacketError("flags de shard inválidos");
  if (h.payload.length !== SHARD_SIZE) throw new PacketError("tamaño de shard inválido");
  return {
    kind: "shard",
    transferId: h.transferId,
    block: h.block,
    shard: h.shard,
    parity,
    crc: h.crc,
    data: h.payload,
  };
}

function readEnd(h: ParsedHeader): EndPacket {
  checkControlHeader(h);
  if (h.payload.length !== END_PAYLOAD_SIZE) throw new PacketError("longitud de END inválida");
  const in_ = new FieldReader(h.payload, "longitud de END inválida");
  const transferSha256 = in_.sha256();
  const totalBlocks = in_.number(4);
  if (totalBlocks < 1) throw new PacketError("total_blocks debe ser >= 1");
  return { kind: "end", transferId: h.transferId, primary: h.type === TYPE_END_PRIMARY, transferSha256, totalBlocks };
}

// Throws PacketError with the reason the packet is refused.
export function readPacket(packet: Uint8Array): Packet {
  const h = parseHeader(packet);
  switch (h.type) {
    case TYPE_START:
      return readStart(h);
    case TYPE_SHARD:
      return readShard(h);
    case TYPE_END_PRIMARY:
    case TYPE_END:
      return readEnd(h);
    default:
      throw new PacketError("tipo de paquete desconocido");
  }
}

// The transfer identifier as the desktop shows it: 8 upper-case digits.
export function shortId(id: Uint8Array): string {
  return toHex(id);
}
