// SPDX-License-Identifier: AGPL-3.0-or-later
// What the code reader does to grey pictures: luminance from colour, areas
// copied and enlarged, levels stretched, contrast measured.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { copyArea, enlarge, greyFromRgba, Scratch, spread, stretch, type Grey } from "../src/app/grey.js";

const picture = (width: number, height: number, level: (x: number, y: number) => number): Grey => {
  const data = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data[y * width + x] = level(x, y);
  return { data, width, height };
};

describe("greyFromRgba", () => {
  it("weighs red, green and blue as zxing-cpp does", () => {
    const rgba = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0, 90, 90, 90, 255, 0, 0, 0, 255]);
    const grey = greyFromRgba(rgba, 3, 2);
    // (306 r + 601 g + 117 b + 512) >> 10; alpha is ignored.
    assert.deepEqual([...grey.data], [76, 150, 29, 255, 90, 0]);
    assert.equal(grey.width, 3);
    assert.equal(grey.height, 2);
  });
});

describe("copyArea", () => {
  const grey = picture(5, 4, (x, y) => 10 * y + x);
  it("copies an inner area row by row, and whole rows at once", () => {
    const inner = new Uint8Array(6);
    copyArea(grey, { x: 1, y: 2, w: 3, h: 2 }, inner);
    assert.deepEqual([...inner], [21, 22, 23, 31, 32, 33]);
    const rows = new Uint8Array(10);
    copyArea(grey, { x: 0, y: 1, w: 5, h: 2 }, rows);
    assert.deepEqual([...rows], [10, 11, 12, 13, 14, 20, 21, 22, 23, 24]);
  });
});

describe("enlarge", () => {
  it("keeps a flat area flat and a ramp a ramp", () => {
    const flat = picture(7, 5, () => 77);
    const out = new Uint8Array(21 * 15);
    enlarge(flat, { x: 1, y: 1, w: 5, h: 3 }, 3, out.subarray(0, 15 * 9), 15, 9, new Scratch());
    assert.ok(out.subarray(0, 15 * 9).every((v) => v === 77));

    // Three times as wide: output pixel i lies at (i + 0.5) / 3 - 0.5 in
    // the area, so every third one, from the second, on a source pixel.
    const ramp = picture(8, 2, (x) => 30 * x);
    const wide = new Uint8Array(24 * 6);
    enlarge(ramp, { x: 0, y: 0, w: 8, h: 2 }, 3, wide, 24, 6, new Scratch());
    const row = [...wide.subarray(0, 24)];
    assert.deepEqual(row.filter((_, i) => i % 3 === 1), [0, 30, 60, 90, 120, 150, 180, 210]);
    // Between them it never falls.
    assert.ok(row.slice(1).every((v, i) => v >= row[i]));
    // Rows of a picture constant down its columns stay the same.
    assert.deepEqual([...wide.subarray(120, 144)], row);
  });

  it("reads only inside the area, repeating its edges", () => {
    // A bright frame around a dark area: none of the frame comes in.
    const framed = picture(6, 6, (x, y) => (x > 0 && x < 5 && y > 0 && y < 5 ? 20 : 250));
    const out = new Uint8Array(12 * 12);
    enlarge(framed, { x: 1, y: 1, w: 4, h: 4 }, 3, out, 12, 12, new Scratch());
    assert.ok(out.every((v) => v === 20));
  });

  it("reuses its buffers for a smaller area after a larger one", () => {
    const scratch = new Scratch();
    const big = picture(40, 30, (x, y) => (x + y) % 256);
    enlarge(big, { x: 0, y: 0, w: 40, h: 30 }, 2, new Uint8Array(80 * 60), 80, 60, scratch);
    const rows = scratch.rows;
    const small = picture(4, 4, (x) => (x < 2 ? 0 : 200));
    const out = new Uint8Array(8 * 8);
    enlarge(small, { x: 0, y: 0, w: 4, h: 4 }, 2, out, 8, 8, scratch);
    assert.equal(scratch.rows, rows);
    // The step between columns 1 and 2 falls between outputs 3 and 4, with
    // the bicubic's overshoot on the bright side (the dark one is clipped).
    assert.deepEqual([...out.subarray(0, 8)], [0, 0, 0, 45, 155, 221, 207, 200]);
  });
});

describe("stretch", () => {
  const cases: { label: string; levels: number[]; stretched: number[] }[] = [
    { label: "over the whole range", levels: [50, 70, 150], stretched: [0, 51, 255] },
    { label: "already full", levels: [0, 17, 255], stretched: [0, 17, 255] },
    { label: "flat, to black", levels: [90, 90, 90], stretched: [0, 0, 0] },
  ];
  for (const c of cases) {
    it(c.label, () => {
      const pixels = new Uint8Array(c.levels);
      stretch(pixels);
      assert.deepEqual([...pixels], c.stretched);
    });
  }
});

describe("spread", () => {
  it("is the deviation of the levels, over boxes on large areas", () => {
    assert.equal(spread(picture(50, 50, () => 128), { x: 0, y: 0, w: 50, h: 50 }), 0);
    // Half black, half white: 127.5, on a small area and on one of boxes.
    const halves = (w: number, h: number) => picture(w, h, (x) => (x < w / 2 ? 0 : 255));
    assert.equal(spread(halves(20, 10), { x: 0, y: 0, w: 20, h: 10 }), 127.5);
    assert.equal(spread(halves(1024, 256), { x: 0, y: 0, w: 1024, h: 256 }), 127.5);
    // Modules of 2 pixels on a 1024 area average out in its boxes of 8.
    const fine = picture(1024, 64, (x) => ((x >> 1) % 2 ? 255 : 0));
    assert.ok(spread(fine, { x: 0, y: 0, w: 1024, h: 64 }) < 1);
    // Only the area counts.
    assert.equal(spread(halves(20, 10), { x: 0, y: 0, w: 10, h: 10 }), 0);
  });
});
