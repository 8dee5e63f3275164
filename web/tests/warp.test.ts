// SPDX-License-Identifier: AGPL-3.0-or-later
// The perspective warp: homographies of known point pairs, and sampling
// through them.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Grey } from "../src/app/grey.js";
import { homography, mapPoint, multiply, warp, type Matrix } from "../src/app/warp.js";

const UNIT = [0, 0, 1, 0, 1, 1, 0, 1];

function assertClose(actual: number[], expected: number[], tolerance = 1e-9): void {
  assert.equal(actual.length, expected.length);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance, `[${i}] ${v} != ${expected[i]}`));
}

describe("homography", () => {
  const cases: { label: string; from: number[]; to: number[]; matrix: Matrix }[] = [
    {
      label: "scale and shift",
      from: UNIT,
      to: [10, 20, 30, 20, 30, 60, 10, 60],
      matrix: [20, 0, 10, 0, 40, 20, 0, 0, 1],
    },
    {
      label: "a quarter turn: (x, y) to (-y, x)",
      from: UNIT,
      to: [0, 0, 0, 1, -1, 1, -1, 0],
      matrix: [0, -1, 0, 1, 0, 0, 0, 0, 1],
    },
    {
      // w = 0.5 x + 1: (1, 0) and (1, 1) pulled in to two thirds.
      label: "projective",
      from: UNIT,
      to: [0, 0, 2 / 3, 0, 2 / 3, 2 / 3, 0, 1],
      matrix: [1, 0, 0, 0, 1, 0, 0.5, 0, 1],
    },
    {
      label: "between two general quadrilaterals, twice as large and moved",
      from: [3, 4, 120, 10, 110, 95, -5, 80],
      to: [11, 5, 245, 17, 225, 187, -5, 157],
      matrix: [2, 0, 5, 0, 2, -3, 0, 0, 1],
    },
  ];
  for (const c of cases) {
    it(c.label, () => {
      const h = homography(c.from, c.to);
      assert.ok(h);
      assertClose(h, c.matrix);
      for (let k = 0; k < 8; k += 2) assertClose(mapPoint(h, c.from[k], c.from[k + 1]), [c.to[k], c.to[k + 1]]);
    });
  }

  it("maps points between the corners as the matrix says", () => {
    const h = homography(UNIT, [0, 0, 2 / 3, 0, 2 / 3, 2 / 3, 0, 1])!;
    // The middle: (0.5, 0.5) / 1.25.
    assertClose(mapPoint(h, 0.5, 0.5), [0.4, 0.4]);
    assertClose(mapPoint(h, 2, 0), [1, 0]);
  });

  it("takes a slanted screen's corners there and back", () => {
    const screen = [0, 0, 1920, 0, 1920, 1080, 0, 1080];
    const seen = [102.5, 61.25, 1187.75, 33, 1201, 690.5, 88, 655];
    const there = homography(screen, seen)!;
    const back = homography(seen, screen)!;
    for (let k = 0; k < 8; k += 2) assertClose(mapPoint(there, screen[k], screen[k + 1]), [seen[k], seen[k + 1]], 1e-6);
    // Composed, the two are the identity up to scale.
    const round = multiply(back, there);
    assertClose(round.map((v) => v / round[8]), [1, 0, 0, 0, 1, 0, 0, 0, 1], 1e-9);
    assertClose(mapPoint(round, 700, 300), [700, 300], 1e-6);
  });

  it("has none when three points lie on one line", () => {
    assert.equal(homography([0, 0, 1, 1, 2, 2, 0, 1], UNIT), null);
    assert.equal(homography(UNIT, [0, 0, 5, 5, 9, 9, 3, 7]), null);
  });
});

describe("warp", () => {
  // 6 x 4: a ramp across, 10 levels a column, plus 100 a row.
  const ramp: Grey = { data: new Uint8Array(24), width: 6, height: 4 };
  for (let y = 0; y < 4; y++) for (let x = 0; x < 6; x++) ramp.data[y * 6 + x] = 10 * x + 50 * y;
  const sample = (back: Matrix, width: number, height: number) => {
    const out = new Uint8Array(width * height);
    warp(ramp, back, out, width, height);
    return [...out];
  };

  it("gives the pixels themselves at whole positions", () => {
    assert.deepEqual(sample([1, 0, 0, 0, 1, 0, 0, 0, 1], 6, 4), [...ramp.data]);
    // Shifted by whole pixels: the window starting at (2, 1).
    assert.deepEqual(sample([1, 0, 2, 0, 1, 1, 0, 0, 1], 2, 2), [70, 80, 120, 130]);
  });

  it("turns a picture by a quarter exactly", () => {
    // Output (x, y) takes input (y, 3 - x): 4 x 6, the first row the last column read upwards.
    const turned = sample([0, 1, 0, -1, 0, 3, 0, 0, 1], 4, 6);
    assert.deepEqual(turned.slice(0, 4), [150, 100, 50, 0]);
    assert.deepEqual(turned.slice(20, 24), [200, 150, 100, 50]);
  });

  it("interpolates half positions of a ramp linearly", () => {
    // x = 1.5 and 2.5 on row 1, far from the border: 65 and 75.
    assert.deepEqual(sample([1, 0, 1.5, 0, 1, 1, 0, 0, 1], 2, 1), [65, 75]);
    // Half way down too: (2.5, 1.5) is 25 + 75.
    assert.deepEqual(sample([1, 0, 2.5, 0, 1, 1.5, 0, 0, 1], 1, 1), [100]);
  });

  it("interpolates a step symmetrically", () => {
    const step: Grey = { data: new Uint8Array([0, 0, 0, 200, 200, 200]), width: 6, height: 1 };
    const out = new Uint8Array(1);
    warp(step, [1, 0, 2.5, 0, 1, 0, 0, 0, 1], out, 1, 1);
    assert.equal(out[0], 100);
  });

  it("repeats the border pixels outside the picture", () => {
    // Far left, far right, above and below.
    assert.deepEqual(sample([0, 0, -40, 0, 0, 2, 0, 0, 1], 1, 1), [100]);
    assert.deepEqual(sample([0, 0, 90, 0, 0, 2, 0, 0, 1], 1, 1), [150]);
    assert.deepEqual(sample([0, 0, 3, 0, 0, -7, 0, 0, 1], 1, 1), [30]);
    assert.deepEqual(sample([0, 0, 3, 0, 0, 9, 0, 0, 1], 1, 1), [180]);
    // Past the corner: the corner.
    assert.deepEqual(sample([0, 0, 8, 0, 0, 6, 0, 0, 1], 1, 1), [200]);
  });

  it("samples through a projective matrix where it says", () => {
    // Output pixel (x, y) reads input (x / w, y / w), w = 1 + x / 8: a
    // whole position at x = 8 (w = 2, input 4).
    const out = sample([1, 0, 0, 0, 1, 0, 1 / 8, 0, 1], 9, 1);
    assert.equal(out[0], 0);
    assert.equal(out[8], 40);
    // In between it follows the ramp: x = 4 reads input 8 / 3.
    assert.ok(Math.abs(out[4] - 80 / 3) <= 1, String(out[4]));
  });
});
