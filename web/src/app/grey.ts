// SPDX-License-Identifier: AGPL-3.0-or-later
// Grey pictures in typed arrays, and what the code reader does to their
// areas: copy, enlarge, stretch the levels, measure the contrast. Plain
// loops, so they run the same in a worker and under node.

// 8-bit luminance, row-major, one byte per pixel, no padding.
export interface Grey {
  data: Uint8Array;
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Luminance as zxing-cpp computes it from RGBA, so a picture reads the same
// whether it is given grey or in colour.
export function greyFromRgba(data: Uint8ClampedArray | Uint8Array, width: number, height: number): Grey {
  const out = new Uint8Array(width * height);
  for (let i = 0, j = 0; i < out.length; i++, j += 4) {
    out[i] = (306 * data[j] + 601 * data[j + 1] + 117 * data[j + 2] + 512) >> 10;
  }
  return { data: out, width, height };
}

// Copies `area` of `grey` into `out`, row after row.
export function copyArea(grey: Grey, area: Rect, out: Uint8Array): void {
  if (area.x === 0 && area.w === grey.width) {
    out.set(grey.data.subarray(area.y * grey.width, (area.y + area.h) * grey.width));
    return;
  }
  for (let r = 0; r < area.h; r++) {
    const from = (area.y + r) * grey.width + area.x;
    out.set(grey.data.subarray(from, from + area.w), r * area.w);
  }
}

// The cubic convolution of OpenCV's bicubic sampling (a = -0.75): the four
// weights of the samples at -1, 0, 1 and 2 from a position `t` in [0, 1).
export const CUBIC_A = -0.75;
const A = CUBIC_A;
function cubicWeights(t: number, w: Float32Array, at: number): void {
  const t1 = t + 1;
  const u = 1 - t;
  w[at] = ((A * t1 - 5 * A) * t1 + 8 * A) * t1 - 4 * A;
  w[at + 1] = ((A + 2) * t - (A + 3)) * t * t + 1;
  w[at + 2] = ((A + 2) * u - (A + 3)) * u * u + 1;
  w[at + 3] = 1 - w[at] - w[at + 1] - w[at + 2];
}

// Where a resized picture's pixel lies in the source, per axis: the first
// of four samples (clamped into [0, length)) and their weights.
function cubicTaps(outLength: number, scale: number, length: number, index: Int32Array, weight: Float32Array): void {
  for (let i = 0; i < outLength; i++) {
    const s = (i + 0.5) / scale - 0.5;
    const base = Math.floor(s);
    cubicWeights(s - base, weight, i * 4);
    for (let k = 0; k < 4; k++) index[i * 4 + k] = Math.min(length - 1, Math.max(0, base - 1 + k));
  }
}

// Buffers of the enlarging, kept from one call to the next.
export class Scratch {
  // Four source rows enlarged across, by source row modulo 4: the rows an
  // output row is made of.
  rows = new Float32Array(0);
  xIndex = new Int32Array(0);
  xWeight = new Float32Array(0);
  yIndex = new Int32Array(0);
  yWeight = new Float32Array(0);

  grow(width: number, height: number): void {
    if (this.xIndex.length < width * 4) {
      this.rows = new Float32Array(width * 4);
      this.xIndex = new Int32Array(width * 4);
      this.xWeight = new Float32Array(width * 4);
    }
    if (this.yIndex.length < height * 4) {
      this.yIndex = new Int32Array(height * 4);
      this.yWeight = new Float32Array(height * 4);
    }
  }
}

// `area` of `grey` enlarged `scale` times with bicubic sampling into `out`
// (outWidth x outHeight), the area's edge pixels repeated past it.
export function enlarge(
  grey: Grey,
  area: Rect,
  scale: number,
  out: Uint8Array,
  outWidth: number,
  outHeight: number,
  scratch: Scratch,
): void {
  scratch.grow(outWidth, outHeight);
  const { rows, xIndex, xWeight, yIndex, yWeight } = scratch;
  cubicTaps(outWidth, scale, area.w, xIndex, xWeight);
  cubicTaps(outHeight, scale, area.h, yIndex, yWeight);
  const data = grey.data;
  // Which source row each of the four slots holds.
  const held = [-1, -1, -1, -1];
  const across = (r: number) => {
    const slot = r & 3;
    if (held[slot] === r) return slot * outWidth;
    held[slot] = r;
    const from = (area.y + r) * grey.width + area.x;
    const to = slot * outWidth;
    for (let x = 0, k = 0; x < outWidth; x++, k += 4) {
      rows[to + x] =
        data[from + xIndex[k]] * xWeight[k] +
        data[from + xIndex[k + 1]] * xWeight[k + 1] +
        data[from + xIndex[k + 2]] * xWeight[k + 2] +
        data[from + xIndex[k + 3]] * xWeight[k + 3];
    }
    return to;
  };
  // The four rows of an output row are consecutive (or the edge row
  // repeated), so they never share a slot; source rows come in order.
  for (let y = 0, k = 0; y < outHeight; y++, k += 4) {
    const r0 = across(yIndex[k]);
    const r1 = across(yIndex[k + 1]);
    const r2 = across(yIndex[k + 2]);
    const r3 = across(yIndex[k + 3]);
    const w0 = yWeight[k];
    const w1 = yWeight[k + 1];
    const w2 = yWeight[k + 2];
    const w3 = yWeight[k + 3];
    const to = y * outWidth;
    for (let x = 0; x < outWidth; x++) {
      const v = rows[r0 + x] * w0 + rows[r1 + x] * w1 + rows[r2 + x] * w2 + rows[r3 + x] * w3 + 0.5;
      out[to + x] = v <= 0 ? 0 : v >= 255 ? 255 : v | 0;
    }
  }
}

// Stretches the levels of `pixels` in place over 0 to 255 (a flat picture
// becomes black).
export function stretch(pixels: Uint8Array): void {
  let low = 255;
  let high = 0;
  for (let i = 0; i < pixels.length; i++) {
    const v = pixels[i];
    if (v < low) low = v;
    if (v > high) high = v;
  }
  const scale = high > low ? 255 / (high - low) : 0;
  const level = new Uint8Array(256);
  for (let v = low; v <= high; v++) level[v] = Math.round((v - low) * scale);
  for (let i = 0; i < pixels.length; i++) pixels[i] = level[pixels[i]];
}

// The standard deviation of an area's grey levels, taken over the means of
// at most 128 x 128 boxes: a coarse look is enough, and quick on large areas.
export function spread(grey: Grey, area: Rect): number {
  const shrink = Math.min(1, 128 / Math.max(area.w, area.h));
  const columns = Math.max(1, Math.round(area.w * shrink));
  const lines = Math.max(1, Math.round(area.h * shrink));
  const sums = new Float64Array(columns * lines);
  const counts = new Uint32Array(columns * lines);
  const column = new Int32Array(area.w);
  for (let x = 0; x < area.w; x++) column[x] = Math.floor((x * columns) / area.w);
  for (let y = 0; y < area.h; y++) {
    const line = Math.floor((y * lines) / area.h) * columns;
    const from = (area.y + y) * grey.width + area.x;
    for (let x = 0; x < area.w; x++) {
      sums[line + column[x]] += grey.data[from + x];
      counts[line + column[x]]++;
    }
  }
  let total = 0;
  let squares = 0;
  for (let i = 0; i < sums.length; i++) {
    const mean = sums[i] / counts[i];
    total += mean;
    squares += mean * mean;
  }
  const mean = total / sums.length;
  return Math.sqrt(Math.max(0, squares / sums.length - mean * mean));
}
