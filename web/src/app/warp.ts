// SPDX-License-Identifier: AGPL-3.0-or-later
// Perspective transforms of grey pictures: the homography that takes four
// points to four others, and a picture redrawn through one. A canvas can
// only draw affine transforms, and a screen filmed at a slant is not one.
import { CUBIC_A, type Grey } from "./grey.js";

// A 3 x 3 matrix, row-major, acting on (x, y, 1) columns.
export type Matrix = number[];

export function multiply(a: Matrix, b: Matrix): Matrix {
  const out = new Array<number>(9);
  for (let r = 0; r < 3; r++) {
    for (let c = 0; c < 3; c++) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  }
  return out;
}

// Where `m` takes the point (x, y).
export function mapPoint(m: Matrix, x: number, y: number): [number, number] {
  const w = m[6] * x + m[7] * y + m[8];
  return [(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w];
}

// The homography taking the four points `from` (x, y pairs) to `to`, with
// its last entry 1; null when three points of either side lie on one line.
export function homography(from: ArrayLike<number>, to: ArrayLike<number>): Matrix | null {
  // Two rows per pair: a x + b y + c - g x u - h y u = u, and the same for v.
  const m: number[][] = [];
  for (let i = 0; i < 4; i++) {
    const x = from[2 * i];
    const y = from[2 * i + 1];
    const u = to[2 * i];
    const v = to[2 * i + 1];
    m.push([x, y, 1, 0, 0, 0, -x * u, -y * u, u]);
    m.push([0, 0, 0, x, y, 1, -x * v, -y * v, v]);
  }
  // Gaussian elimination with partial pivoting.
  for (let c = 0; c < 8; c++) {
    let pivot = c;
    for (let r = c + 1; r < 8; r++) if (Math.abs(m[r][c]) > Math.abs(m[pivot][c])) pivot = r;
    if (Math.abs(m[pivot][c]) < 1e-12) return null;
    [m[c], m[pivot]] = [m[pivot], m[c]];
    for (let r = 0; r < 8; r++) {
      if (r === c) continue;
      const f = m[r][c] / m[c][c];
      if (f === 0) continue;
      for (let k = c; k < 9; k++) m[r][k] -= f * m[c][k];
    }
  }
  const h = [...m.map((row, i) => row[8] / row[i]), 1];
  // Three points on a line may still solve the system, with a matrix that
  // flattens the plane.
  const norm = (r: number) => Math.hypot(h[r * 3], h[r * 3 + 1], h[r * 3 + 2]);
  return Math.abs(determinant(h)) > 1e-10 * norm(0) * norm(1) * norm(2) ? h : null;
}

function determinant(m: Matrix): number {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Redraws `grey` into `out` (width x height): output pixel (x, y) takes the
// bicubic sample of `grey` at back(x, y), pixel centres at whole numbers,
// the picture's edge pixels repeated past it.
export function warp(grey: Grey, back: Matrix, out: Uint8Array, width: number, height: number): void {
  const data = grey.data;
  const gw = grey.width;
  const gh = grey.height;
  const [m0, m1, m2, m3, m4, m5, m6, m7, m8] = back;
  const A = CUBIC_A;
  for (let y = 0; y < height; y++) {
    let sx = m1 * y + m2;
    let sy = m4 * y + m5;
    let sw = m7 * y + m8;
    let at = y * width;
    for (let x = 0; x < width; x++, sx += m0, sy += m3, sw += m6, at++) {
      const px = sx / sw;
      const py = sy / sw;
      const fx = Math.floor(px);
      const fy = Math.floor(py);
      // The cubic's weights (see grey.ts) written out: this loop is the warp's cost.
      let t = px - fx;
      let t1 = t + 1;
      let u = 1 - t;
      const x0 = ((A * t1 - 5 * A) * t1 + 8 * A) * t1 - 4 * A;
      const x1 = ((A + 2) * t - (A + 3)) * t * t + 1;
      const x2 = ((A + 2) * u - (A + 3)) * u * u + 1;
      const x3 = 1 - x0 - x1 - x2;
      t = py - fy;
      t1 = t + 1;
      u = 1 - t;
      const y0 = ((A * t1 - 5 * A) * t1 + 8 * A) * t1 - 4 * A;
      const y1 = ((A + 2) * t - (A + 3)) * t * t + 1;
      const y2 = ((A + 2) * u - (A + 3)) * u * u + 1;
      const y3 = 1 - y0 - y1 - y2;
      const ix = fx - 1;
      const iy = fy - 1;
      let v: number;
      if (ix >= 0 && iy >= 0 && ix + 3 < gw && iy + 3 < gh) {
        let row = iy * gw + ix;
        v = y0 * (data[row] * x0 + data[row + 1] * x1 + data[row + 2] * x2 + data[row + 3] * x3);
        row += gw;
        v += y1 * (data[row] * x0 + data[row + 1] * x1 + data[row + 2] * x2 + data[row + 3] * x3);
        row += gw;
        v += y2 * (data[row] * x0 + data[row + 1] * x1 + data[row + 2] * x2 + data[row + 3] * x3);
        row += gw;
        v += y3 * (data[row] * x0 + data[row + 1] * x1 + data[row + 2] * x2 + data[row + 3] * x3);
      } else if (Number.isFinite(px) && Number.isFinite(py)) {
        const c0 = Math.min(gw - 1, Math.max(0, ix));
        const c1 = Math.min(gw - 1, Math.max(0, ix + 1));
        const c2 = Math.min(gw - 1, Math.max(0, ix + 2));
        const c3 = Math.min(gw - 1, Math.max(0, ix + 3));
        const row = (k: number) => Math.min(gh - 1, Math.max(0, iy + k)) * gw;
        const r0 = row(0);
        const r1 = row(1);
        const r2 = row(2);
        const r3 = row(3);
        v =
          y0 * (data[r0 + c0] * x0 + data[r0 + c1] * x1 + data[r0 + c2] * x2 + data[r0 + c3] * x3) +
          y1 * (data[r1 + c0] * x0 + data[r1 + c1] * x1 + data[r1 + c2] * x2 + data[r1 + c3] * x3) +
          y2 * (data[r2 + c0] * x0 + data[r2 + c1] * x1 + data[r2 + c2] * x2 + data[r2 + c3] * x3) +
          y3 * (data[r3 + c0] * x0 + data[r3 + c1] * x1 + data[r3 + c2] * x2 + data[r3 + c3] * x3);
      } else {
        v = 0;
      }
      v += 0.5;
      out[at] = v <= 0 ? 0 : v >= 255 ? 255 : v | 0;
    }
  }
}
