// SPDX-License-Identifier: AGPL-3.0-or-later
// The systematic Reed-Solomon erasure code of the blocks: any 24 of a
// block's 36 shards give back its 24 data shards.
import { DATA_SHARDS, MAX_PARITY_SHARDS, SHARD_SIZE } from "./constants.js";
import { MUL, encodingMatrix, invertMatrix, type Matrix } from "./gf256.js";

export class ErasureCodingError extends Error {
  override name = "ErasureCodingError";
}

// out ^= coefficient · source. Four bytes a step where both are aligned:
// twice as fast as byte by byte, and decoding is most of a block's time.
function addScaled(out: Uint8Array, source: Uint8Array, coefficient: number): void {
  if (coefficient === 0) return;
  const table = MUL.subarray(coefficient * 256, coefficient * 256 + 256);
  const n = out.length;
  let i = 0;
  if (((out.byteOffset | source.byteOffset) & 3) === 0) {
    const words = n >> 2;
    const o = new Uint32Array(out.buffer, out.byteOffset, words);
    const w = new Uint32Array(source.buffer, source.byteOffset, words);
    for (let k = 0; k < words; k++) {
      const x = w[k];
      o[k] ^= table[x & 255] | (table[(x >>> 8) & 255] << 8) | (table[(x >>> 16) & 255] << 16) | (table[x >>> 24] << 24);
    }
    i = words << 2;
  }
  for (; i < n; i++) out[i] ^= table[source[i]];
}

export class ErasureCodec {
  readonly totalShards: number;
  readonly matrix: Matrix;

  constructor(
    readonly dataShards = DATA_SHARDS,
    readonly maxParity = MAX_PARITY_SHARDS,
    readonly shardSize = SHARD_SIZE,
  ) {
    if (dataShards < 1 || maxParity < 1) throw new ErasureCodingError("data_shards y max_parity deben ser >= 1");
    if (dataShards + maxParity > 255) throw new ErasureCodingError("demasiados shards para GF(256)");
    this.totalShards = dataShards + maxParity;
    this.matrix = encodingMatrix(dataShards, this.totalShards);
  }

  padDataShards(shards: readonly Uint8Array[]): Uint8Array[] {
    if (shards.length > this.dataShards) throw new ErasureCodingError("demasiados shards de datos");
    const out = shards.map((s) => {
      if (s.length > this.shardSize) throw new ErasureCodingError("shard más grande que SHARD_SIZE");
      if (s.length === this.shardSize) return s;
      const full = new Uint8Array(this.shardSize);
      full.set(s);
      return full;
    });
    while (out.length < this.dataShards) out.push(new Uint8Array(this.shardSize));
    return out;
  }

  // The data shards made full size, then every parity shard.
  encode(shards: readonly Uint8Array[]): Uint8Array[] {
    const data = this.padDataShards(shards);
    const parity: Uint8Array[] = [];
    for (let p = 0; p < this.maxParity; p++) {
      const out = new Uint8Array(this.shardSize);
      const row = this.matrix[this.dataShards + p];
      for (let d = 0; d < this.dataShards; d++) addScaled(out, data[d], row[d]);
      parity.push(out);
    }
    return [...data, ...parity];
  }

  // The shard at `position` (data or parity) of the block whose full-size
  // data shards are `data`.
  shardAt(data: readonly Uint8Array[], position: number): Uint8Array {
    if (position < this.dataShards) return data[position];
    const out = new Uint8Array(this.shardSize);
    const row = this.matrix[position];
    for (let d = 0; d < this.dataShards; d++) addScaled(out, data[d], row[d]);
    return out;
  }

  // `shards` has one entry per position, null where the shard is missing.
  decode(shards: readonly (Uint8Array | null)[]): Uint8Array[] {
    if (shards.length !== this.totalShards) {
      throw new ErasureCodingError(`se esperaban ${this.totalShards} ranuras, llegaron ${shards.length}`);
    }
    const present: number[] = [];
    shards.forEach((s, i) => {
      if (s) present.push(i);
    });
    if (present.length < this.dataShards) throw new ErasureCodingError("no hay suficientes shards independientes");
    const chosen = present.slice(0, this.dataShards);
    if (chosen[this.dataShards - 1] === this.dataShards - 1) return shards.slice(0, this.dataShards) as Uint8Array[];

    const inverse = invertMatrix(chosen.map((p) => this.matrix[p]));
    const size = shards[chosen[0]]!.length;
    if (size !== this.shardSize) throw new ErasureCodingError("tamaño de shard inconsistente");
    for (const p of chosen) {
      if (shards[p]!.length !== size) throw new ErasureCodingError("tamaño de shard inconsistente");
    }
    const data: Uint8Array[] = [];
    for (let d = 0; d < this.dataShards; d++) {
      if (shards[d]) {
        // A data shard that arrived is itself: no need to rebuild it.
        data.push(shards[d]!);
        continue;
      }
      const out = new Uint8Array(size);
      const row = inverse[d];
      for (let s = 0; s < chosen.length; s++) addScaled(out, shards[chosen[s]]!, row[s]);
      data.push(out);
    }
    return data;
  }
}
