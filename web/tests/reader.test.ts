// SPDX-License-Identifier: AGPL-3.0-or-later
// The code reader on screens of real transfer codes filmed at a slant:
// what the whole picture gives, the codes it misses found by redrawing
// their places upright from a neighbour, and pictures where nothing reads
// until areas are enlarged.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { prepareZXingModule, readBarcodes, type ReaderOptions } from "zxing-wasm/reader";
import type { Grey } from "../src/app/grey.js";
import { CodeReader, zxingOptions } from "../src/app/reader.js";
import { drawGrid, film, prepareZxing, symbolOf, type Shot } from "./pictures.js";
import { readPackets } from "./support.js";

const shards = readPackets("three-blocks").slice(1, 5);
let symbols: Grey[] = [];

before(async () => {
  await prepareZxing();
  symbols = await Promise.all(shards.map(symbolOf));
});

const hex = (p: Uint8Array) => Buffer.from(p).toString("hex");

function rgbaOf(grey: Grey): { data: Uint8ClampedArray; width: number; height: number } {
  const data = new Uint8ClampedArray(grey.data.length * 4);
  for (let i = 0; i < grey.data.length; i++) {
    data[4 * i] = data[4 * i + 1] = data[4 * i + 2] = grey.data[i];
    data[4 * i + 3] = 255;
  }
  return { data, width: grey.width, height: grey.height };
}

const PLAIN: ReaderOptions = { formats: ["QRCode"], tryHarder: true, tryRotate: false, tryInvert: false, tryDownscale: false };

// The distinct codes one read of the whole picture gives, through
// zxing-wasm's own door.
async function wholeRead(grey: Grey): Promise<number> {
  const results = await readBarcodes(rgbaOf(grey) as ImageData, PLAIN);
  return new Set(results.filter((r) => r.isValid).map((r) => hex(r.bytes))).size;
}

const SHOT: Shot = { width: 1280, fill: 0.92, degrees: 3, keystone: 0.08, blur: 0.7, black: 40, white: 210, noise: 8, seed: 3 };

interface Case {
  label: string;
  shown: number[]; // shards in the grid's cells
  columns: number;
  module: number; // screen pixels a module
  screen: number; // its width, 16:9
  shot: Partial<Shot>;
  whole: number; // codes one read of the whole picture gives
  solo?: boolean;
}

describe("CodeReader", () => {
  const cases: Case[] = [
    { label: "a 2 x 2 grid, tilted and slanted, read whole", shown: [0, 1, 2, 3], columns: 2, module: 3, screen: 1600, shot: {}, whole: 4 },
    {
      // Its far side smaller, all of it soft: one code read at first, the
      // other three redrawn upright next to it.
      label: "the codes the whole picture misses, redrawn upright next to one read",
      shown: [0, 1, 2, 3],
      columns: 2,
      module: 3,
      screen: 1600,
      shot: { degrees: 5, keystone: 0.3, blur: 0.75, seed: 1 },
      whole: 1,
    },
    {
      // Under two pixels a module: only the enlarged middle reads one; its
      // neighbours then show where the rest are.
      label: "nothing read until the middle is enlarged",
      shown: [0, 1, 2, 3],
      columns: 2,
      module: 3,
      screen: 1600,
      shot: { width: 960, degrees: 2, keystone: 0.05, blur: 0.6, noise: 6, seed: 1 },
      whole: 0,
    },
    {
      label: "two side by side, small: the halves enlarged",
      shown: [0, 1],
      columns: 2,
      module: 3,
      screen: 1280,
      shot: { width: 800, degrees: 2, keystone: 0.05, blur: 0.6, noise: 6, seed: 1 },
      whole: 0,
    },
    {
      label: "one large code, small in the picture",
      shown: [0],
      columns: 1,
      module: 4,
      screen: 1280,
      shot: { width: 640, degrees: 2, keystone: 0.05, blur: 0.7, noise: 6, seed: 1 },
      whole: 0,
      solo: true,
    },
    {
      // The same shard in every cell: one packet, four places, no search.
      label: "a burst",
      shown: [2, 2, 2, 2],
      columns: 2,
      module: 3,
      screen: 1600,
      shot: {},
      whole: 1,
    },
  ];
  for (const c of cases) {
    it(c.label, async () => {
      const screen = drawGrid(
        c.shown.map((s) => symbols[s]),
        c.columns,
        c.module,
        c.screen,
        Math.round((c.screen * 9) / 16),
      );
      const { picture, corners } = film(screen, { ...SHOT, ...c.shot });
      assert.equal(await wholeRead(picture), c.whole, "the whole picture read once");

      const found = await new CodeReader().read(picture, 4);
      const wanted = [...new Set(c.shown)];
      assert.deepEqual(found.codes.map((f) => hex(f.packet)).sort(), wanted.map((s) => hex(shards[s])).sort());
      assert.equal(found.solo, c.solo ?? false);
      // Each code where the screen put it: its corners within a module and a half.
      for (const f of found.codes) {
        const cell = c.shown.indexOf(shards.findIndex((s) => hex(s) === hex(f.packet)));
        const truth = corners[cell];
        const side = Math.hypot(truth[2] - truth[0], truth[3] - truth[1]);
        const pixelsPerModule = side / symbols[0].width;
        const off = Math.max(...[0, 2, 4, 6].map((k) => Math.hypot(f.corners[k] - truth[k], f.corners[k + 1] - truth[k + 1])));
        assert.ok(off < 1.5 * pixelsPerModule, `${hex(f.packet).slice(0, 8)}: corners ${off.toFixed(1)} px off`);
        assert.ok(Math.abs(f.side - side) < 2 * pixelsPerModule);
      }
    });
  }

  it("gives back what it has once told to stop", async () => {
    const screen = drawGrid(symbols, 2, 3, 1600, 900);
    const { picture } = film(screen, { ...SHOT, degrees: 5, keystone: 0.3, blur: 0.75, seed: 1 });
    let asked = 0;
    const found = await new CodeReader().read(picture, 4, () => ++asked > 0);
    // The whole picture's one code, and no retry.
    assert.equal(found.codes.length, 1);
    assert.ok(asked >= 1);
  });

  it("reads pictures of other sizes one after another with its buffers", async () => {
    const reader = new CodeReader();
    for (const width of [1280, 640, 1920]) {
      const screen = drawGrid(symbols.slice(0, 1), 1, 4, 1280, 720);
      const { picture } = film(screen, { ...SHOT, width, blur: 0.5, noise: 4 });
      const found = await reader.read(picture, 4);
      assert.deepEqual(found.codes.map((f) => hex(f.packet)), [hex(shards[0])], `capture ${width}`);
    }
  });
});

describe("zxingOptions", () => {
  // The reader hands grey pictures to the module directly: the options it
  // converts must read what zxing-wasm's own conversion reads.
  interface Sample {
    label: string;
    picture: Grey;
  }
  const samples = (): Sample[] => {
    const screen = drawGrid(symbols.slice(0, 1), 1, 3, 480, 480).picture;
    const map = (f: (v: number, x: number) => number): Grey => ({
      ...screen,
      data: screen.data.map((v, i) => f(v, i % screen.width)),
    });
    return [
      { label: "plain", picture: screen },
      { label: "light on dark", picture: map((v) => 255 - v) },
      // Light falling off across it: no one threshold suits it all.
      { label: "uneven light", picture: map((v, x) => (v * (40 + (215 * x) / screen.width)) / 255) },
      { label: "dim and flat", picture: map((v) => 150 + (v * 90) / 255) },
    ];
  };
  const optionSets: ReaderOptions[] = [];
  for (const binarizer of ["LocalAverage", "GlobalHistogram", "FixedThreshold"] as const) {
    for (const tryInvert of [false, true]) optionSets.push({ ...PLAIN, binarizer, tryInvert });
  }
  optionSets.push({ ...PLAIN, formats: ["DataMatrix", "Aztec"] });
  optionSets.push({ ...PLAIN, formats: ["QRCode"], maxNumberOfSymbols: 1, textMode: "Hex", characterSet: "ISO8859_1" });

  it("reads what readBarcodes reads, option by option", async () => {
    const module = (await prepareZXingModule({ fireImmediately: true })) as unknown as {
      HEAPU8: Uint8Array;
      _malloc(n: number): number;
      _free(p: number): void;
      readBarcodesFromPixmap(p: number, w: number, h: number, o: unknown): {
        size(): number;
        get(i: number): { isValid: boolean; text: string; bytes: Uint8Array; position: { topLeft: { x: number } } };
        delete(): void;
      };
    };
    const outcomes = new Map<string, string[]>();
    for (const { label, picture } of samples()) {
      for (const options of optionSets) {
        const theirs = (await readBarcodes(rgbaOf(picture) as ImageData, options)).map(
          (r) => `${r.isValid} ${r.text} ${hex(r.bytes)} ${r.position.topLeft.x}`,
        );
        const at = module._malloc(picture.data.length);
        module.HEAPU8.set(picture.data, at);
        const results = module.readBarcodesFromPixmap(at, picture.width, picture.height, zxingOptions(options));
        const ours: string[] = [];
        for (let i = 0; i < results.size(); i++) {
          const r = results.get(i);
          ours.push(`${r.isValid} ${r.text} ${hex(r.bytes)} ${r.position.topLeft.x}`);
        }
        results.delete();
        module._free(at);
        const key = `${label} ${JSON.stringify(options)}`;
        assert.deepEqual(ours, theirs, key);
        outcomes.set(key, ours);
      }
    }
    // The samples tell the options apart, or the comparison would prove little.
    const read = (label: string, o: Partial<ReaderOptions>) =>
      outcomes.get(`${label} ${JSON.stringify({ ...PLAIN, ...o })}`)!.some((r) => r.startsWith("true"));
    assert.ok(read("plain", { binarizer: "FixedThreshold", tryInvert: false }));
    assert.ok(!read("light on dark", { binarizer: "LocalAverage", tryInvert: false }));
    assert.ok(read("light on dark", { binarizer: "LocalAverage", tryInvert: true }));
    assert.ok(read("uneven light", { binarizer: "LocalAverage", tryInvert: false }));
    assert.ok(!read("uneven light", { binarizer: "FixedThreshold", tryInvert: false }));
    assert.ok(read("dim and flat", { binarizer: "GlobalHistogram", tryInvert: false }));
    assert.ok(!read("dim and flat", { binarizer: "FixedThreshold", tryInvert: false }));
    assert.ok(!read("plain", { formats: ["DataMatrix", "Aztec"] }));
  });
});
