// SPDX-License-Identifier: AGPL-3.0-or-later
// Arithmetic in GF(2^8) with the reducing polynomial 0x11D, and the
// matrices of the erasure code. Every result must equal the sender's byte
// for byte: a receiver that builds another matrix rebuilds other data.

export const PRIM = 0x11d;

export const EXP = new Uint8Array(512);
export const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= PRIM;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

// MUL[a * 256 + b] = a · b: one lookup per byte in the hot loops.
export const MUL = (() => {
  const table = new Uint8Array(256 * 256);
  for (let a = 1; a < 256; a++) {
    for (let b = 1; b < 256; b++) table[a * 256 + b] = EXP[LOG[a] + LOG[b]];
  }
  return table;
})();

export function gfMul(a: number, b: number): number {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

export function gfDiv(a: number, b: number): number {
  if (b === 0) throw new RangeError("división en GF(256) por cero");
  if (a === 0) return 0;
  return EXP[LOG[a] - LOG[b] + 255];
}

export function gfPow(base: number, power: number): number {
  if (power === 0) return 1;
  if (base === 0) return 0;
  return EXP[(LOG[base] * (power % 255)) % 255];
}

export type Matrix = Uint8Array[];

export function vandermonde(rows: number, cols: number): Matrix {
  const m: Matrix = [];
  for (let r = 0; r < rows; r++) {
    const row = new Uint8Array(cols);
    for (let c = 0; c < cols; c++) row[c] = gfPow(r, c);
    m.push(row);
  }
  return m;
}

// Gauss-Jordan on the matrix beside the identity.
export function invertMatrix(matrix: Matrix): Matrix {
  const n = matrix.length;
  const work = matrix.map((row, r) => {
    if (row.length !== n) throw new RangeError("la matriz debe ser cuadrada");
    const wide = new Uint8Array(2 * n);
    wide.set(row);
    wide[n + r] = 1;
    return wide;
  });
  for (let c = 0; c < n; c++) {
    let pivot = c;
    while (pivot < n && work[pivot][c] === 0) pivot++;
    if (pivot === n) throw new RangeError("matriz singular en GF(256)");
    [work[c], work[pivot]] = [work[pivot], work[c]];
    const row = work[c];
    const scale = gfDiv(1, row[c]);
    for (let i = 0; i < 2 * n; i++) row[i] = gfMul(row[i], scale);
    for (let r = 0; r < n; r++) {
      const f = work[r][c];
      if (r === c || f === 0) continue;
      const other = work[r];
      for (let i = 0; i < 2 * n; i++) other[i] ^= gfMul(f, row[i]);
    }
  }
  return work.map((row) => row.slice(n));
}

export function matmul(left: Matrix, right: Matrix): Matrix {
  const inner = right.length;
  const cols = right[0]?.length ?? 0;
  return left.map((row) => {
    const out = new Uint8Array(cols);
    for (let c = 0; c < cols; c++) {
      let v = 0;
      for (let k = 0; k < inner; k++) v ^= gfMul(row[k], right[k][c]);
      out[c] = v;
    }
    return out;
  });
}

const cache = new Map<string, Matrix>();

// The systematic encoding matrix: rows 0 to k - 1 are the identity.
export function encodingMatrix(k: number, n: number): Matrix {
  const key = `${k},${n}`;
  let m = cache.get(key);
  if (!m) {
    const v = vandermonde(n, k);
    m = matmul(v, invertMatrix(v.slice(0, k)));
    cache.set(key, m);
  }
  return m;
}
