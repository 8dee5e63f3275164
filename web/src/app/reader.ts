// SPDX-License-Identifier: AGPL-3.0-or-later
// Finds the QR codes of one grey picture with zxing-cpp (WebAssembly), the
// way the desktop receiving tool does. When the whole picture gives fewer
// codes than the sender shows and is not one large code, each place one
// grid cell away from a code read is redrawn upright from that code's
// corners (the camera's tilt and slant taken out) and read alone; when it
// gives none, the middle and then overlapping cells are read enlarged until
// one code shows where the others are. Retries cost time only where a code
// is missing.
import {
  binarizers,
  characterSets,
  defaultReaderOptions,
  eanAddOnSymbols,
  encodeFormats,
  prepareZXingModule,
  textModes,
  type ReaderOptions,
  type ZXingReaderModule,
  type ZXingReaderOptions,
} from "zxing-wasm/reader";
import { copyArea, enlarge, Scratch, spread, stretch, type Grey, type Rect } from "./grey.js";
import { homography, mapPoint, multiply, warp, type Matrix } from "./warp.js";

export { greyFromRgba, type Grey } from "./grey.js";

export interface FoundCode {
  packet: Uint8Array;
  corners: number[]; // x, y of its corners in the picture: top left, top right, bottom right, bottom left
  cx: number;
  cy: number;
  side: number;
}

export interface FrameCodes {
  codes: FoundCode[]; // distinct payloads, in the order found
  solo: boolean; // one code fills the picture
}

// The single large code of a START, END or burst frame takes more than this
// share of the picture's shorter side, and sits in the middle.
const SOLO_SHARE = 0.5;
// A code whose centre is this share of its side or less from a middle line
// of the picture sits on it; grid cells are at least half a side away.
const MIDDLE_SHARE = 0.25;
// A code taller than this share of the picture leaves no room for a second
// row: the codes stand side by side.
const ONE_ROW_SHARE = 0.55;
// Areas are read again enlarged up to three times: zxing samples each
// module at one pixel, and a finer picture puts that pixel nearer the
// module's middle when the code is tilted or seen at a slant. Larger areas
// only up to this side.
const ENLARGED_SCALE = 3;
const MAX_ENLARGED_SIDE = 2600;
const MIN_SCALE = 1.25;
// A code expected next to one read is redrawn square and upright, at this
// many pixels per module, from where the read one says the screen lies.
const UPRIGHT_MODULE = 5;
const SYMBOL_MODULES = 133;
// The redrawn area reaches this share of a symbol's side past the symbol:
// the quiet zone and a margin for how far the estimate may be off.
const UPRIGHT_MARGIN = 0.07;
// Neighbouring codes lie this many symbol sides apart, centre to centre: a
// 2 x 2 grid packs them with their quiet zones, side by side they spread
// over a wide screen.
const MIN_PITCH = 1.0;
const MAX_PITCH = 1.3;
// A grid cell's side over its symbol's (without quiet zone), for the codes
// of a transfer: 141 modules against 133.
const GRID_PITCH_SHARE = 141 / 133;
// Cells read alone reach this share of a cell into their neighbours, so a
// code moved off its cell by a tilted or off-centre camera is still whole in
// one of them.
const CELL_OVERLAP = 0.3;
// Grey levels: an area whose spread is below this holds no code (a blank
// margin of the screen, the room around it).
const MIN_SPREAD = 18;

type Binarizer = "LocalAverage" | "GlobalHistogram" | "FixedThreshold";

// zxing-wasm's conversion of reader options for its module, done here with
// its own tables because the pictures are handed to the module directly.
export function zxingOptions(options: ReaderOptions): ZXingReaderOptions {
  const o = { ...defaultReaderOptions, ...options };
  return {
    formats: encodeFormats(o.formats),
    tryHarder: o.tryHarder,
    tryRotate: o.tryRotate,
    tryInvert: o.tryInvert,
    tryDownscale: o.tryDownscale,
    tryDenoise: o.tryDenoise,
    binarizer: binarizers.indexOf(o.binarizer),
    isPure: o.isPure,
    downscaleThreshold: o.downscaleThreshold,
    downscaleFactor: o.downscaleFactor,
    minLineCount: o.minLineCount,
    maxNumberOfSymbols: o.maxNumberOfSymbols,
    validateOptionalChecksum: o.validateOptionalChecksum,
    returnErrors: o.returnErrors,
    eanAddOnSymbol: eanAddOnSymbols.indexOf(o.eanAddOnSymbol),
    textMode: textModes.indexOf(o.textMode),
    characterSet: characterSets.indexOf(o.characterSet),
    tryCode39ExtendedMode: o.tryCode39ExtendedMode ?? true,
  };
}

// QR finder patterns are found at any angle, and codes on a screen are dark
// on light and large: rotated, inverted and downscaled passes would only
// cost time.
function options(binarizer: Binarizer): ZXingReaderOptions {
  return zxingOptions({
    formats: ["QRCode"],
    tryHarder: true,
    tryRotate: false,
    tryInvert: false,
    tryDownscale: false,
    binarizer,
    maxNumberOfSymbols: 8,
  });
}
const OPTIONS: Record<Binarizer, ZXingReaderOptions> = {
  LocalAverage: options("LocalAverage"),
  GlobalHistogram: options("GlobalHistogram"),
  FixedThreshold: options("FixedThreshold"),
};

function onMiddle(centre: number, length: number, side: number): boolean {
  return Math.abs(centre - length / 2) < MIDDLE_SHARE * side;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function intersect(a: Rect, b: Rect): Rect {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const w = Math.min(a.x + a.w, b.x + b.w) - x;
  const h = Math.min(a.y + a.h, b.y + b.h) - y;
  return w > 0 && h > 0 ? { x, y, w, h } : { x: 0, y: 0, w: 0, h: 0 };
}

// Maps an area's own pixels, enlarged `scale` times, back into the picture.
function fromArea(area: Rect, scale: number): Matrix {
  return [1 / scale, 0, area.x, 0, 1 / scale, area.y, 0, 0, 1];
}

// The cells of the screen's grid, each reaching into its neighbours: two
// side by side, or 2 x 2.
function overlappingCells(whole: Rect, columns: number, rows: number): Rect[] {
  const cells: Rect[] = [];
  const width = whole.w / columns;
  const height = whole.h / rows;
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      const x0 = Math.trunc((c - CELL_OVERLAP) * width);
      const y0 = Math.trunc((r - CELL_OVERLAP) * height);
      const x1 = Math.trunc((c + 1 + CELL_OVERLAP) * width);
      const y1 = Math.trunc((r + 1 + CELL_OVERLAP) * height);
      cells.push(intersect({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 }, whole));
    }
  }
  return cells;
}

function hasContrast(grey: Grey, area: Rect): boolean {
  return area.w > 0 && area.h > 0 && spread(grey, area) >= MIN_SPREAD;
}

// The module's memory, which its types leave out.
interface Heap {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(pointer: number): void;
}

export class CodeReader {
  private module: (ZXingReaderModule & Heap) | null = null;
  // The picture zxing reads, in the module's memory: grown, never shrunk.
  private pointer = 0;
  private capacity = 0;
  private readonly scratch = new Scratch();

  // `cells` is how many codes the sender shows per frame at most. `stop` is
  // asked between passes: once true, what was found so far is given back.
  async read(grey: Grey, cells: number, stop?: () => boolean): Promise<FrameCodes> {
    this.module ??= (await prepareZXingModule({ fireImmediately: true })) as ZXingReaderModule & Heap;
    return this.readGrey(grey, cells, () => stop !== undefined && stop());
  }

  private readGrey(grey: Grey, cells: number, stopped: () => boolean): FrameCodes {
    const { width, height } = grey;
    const out: FrameCodes = { codes: [], solo: false };
    const whole: Rect = { x: 0, y: 0, w: width, h: height };
    const shorter = Math.min(width, height);
    // Where codes were read; the same code in two cells (a burst) is two
    // places, one packet.
    const found: FoundCode[] = [];
    const record = (more: FoundCode[]) => {
      for (const f of more) {
        out.solo ||= f.side > SOLO_SHARE * shorter && onMiddle(f.cx, width, f.side);
        const known = found.some((k) => Math.hypot(k.cx - f.cx, k.cy - f.cy) < k.side / 2);
        if (!known) found.push(f);
        if (!out.codes.some((c) => sameBytes(c.packet, f.packet))) out.codes.push(f);
      }
    };
    // How many codes this picture should hold, as far as its codes tell.
    const expected = () => {
      if (out.solo) return 1;
      // Codes only across the middle of the picture mean the side-by-side
      // layout too.
      const oneRow =
        found.some((f) => f.side > ONE_ROW_SHARE * height) ||
        (found.length > 0 && found.every((f) => onMiddle(f.cy, height, f.side)));
      return oneRow ? Math.min(cells, 2) : cells;
    };
    record(this.findCodes(grey, whole));

    // A square in the middle holds one large code, or a whole 2 x 2 grid on
    // a wide screen, and is smaller to enlarge than the picture.
    const middle: Rect = {
      x: Math.trunc((width - shorter) / 2),
      y: Math.trunc((height - shorter) / 2),
      w: shorter,
      h: shorter,
    };
    if (found.length === 0 && !stopped()) {
      // Nothing to place the cells from: the middle, then the grid's cells,
      // overlapping, until one code is found; the codes then show where the
      // others are. Side by side first, whose cells also hold a 2 x 2
      // grid's columns.
      const areas = [middle];
      if (cells >= 2) areas.push(...overlappingCells(whole, 2, 1));
      if (cells >= 4) areas.push(...overlappingCells(whole, 2, 2));
      for (const area of areas) {
        if (found.length > 0 || stopped()) break;
        const all = area.w === width && area.h === height;
        if (hasContrast(grey, area)) record(this.findCodesHard(grey, area, stopped, all));
      }
    }
    if (cells >= 2 && !out.solo) {
      // The missing codes of a grid sit one cell away from a code found,
      // along the screen's rows and columns as the picture shows them,
      // wherever the grid lies (a screen recording has the progress strip
      // above it): each such place is read alone. Codes found here are
      // searched around in turn.
      const tried: [number, number][] = [];
      for (let i = 0; i < found.length && found.length < expected(); i++) {
        const f = found[i];
        const c = f.corners;
        // Cells are the symbol with its 4-module quiet zone each side, a few
        // pixels apart on the screen.
        const acrossX = (c[2] - c[0] + c[4] - c[6]) / 2;
        const acrossY = (c[3] - c[1] + c[5] - c[7]) / 2;
        const downX = (c[6] - c[0] + c[4] - c[2]) / 2;
        const downY = (c[7] - c[1] + c[5] - c[3]) / 2;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            if ((dx === 0 && dy === 0) || found.length >= expected() || stopped()) continue;
            const cx = f.cx + (dx * acrossX + dy * downX) * GRID_PITCH_SHARE;
            const cy = f.cy + (dx * acrossY + dy * downY) * GRID_PITCH_SHARE;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            const near = (x: number, y: number) => Math.hypot(x - cx, y - cy) < f.side / 2;
            if (found.some((k) => near(k.cx, k.cy)) || tried.some(([x, y]) => near(x, y))) continue;
            tried.push([cx, cy]);
            record(this.findNextTo(grey, f, dx, dy, stopped));
          }
        }
      }
    }

    // Nothing found anywhere: a last, cheap look with the picture's own
    // threshold.
    if (out.codes.length === 0 && !stopped()) record(this.findCodes(grey, whole, "GlobalHistogram"));
    return out;
  }

  // Room in the module's memory for a picture of `size` bytes; the view is
  // taken anew each time, as the memory may have grown since.
  private pixels(size: number): Uint8Array {
    const module = this.module!;
    if (size > this.capacity) {
      if (this.pointer) module._free(this.pointer);
      // A little more, so that pictures a few pixels larger fit as well.
      this.capacity = Math.ceil(size * 1.25);
      this.pointer = module._malloc(this.capacity);
      if (!this.pointer) {
        this.capacity = 0;
        throw new Error(`cannot allocate ${size} bytes for the code reader`);
      }
    }
    return module.HEAPU8.subarray(this.pointer, this.pointer + size);
  }

  // The codes of the picture in the module's memory (width x height), whose
  // points `toPicture` maps back into the frame.
  private findIn(width: number, height: number, toPicture: Matrix, binarizer: Binarizer): FoundCode[] {
    const results = this.module!.readBarcodesFromPixmap(this.pointer, width, height, OPTIONS[binarizer]);
    const found: FoundCode[] = [];
    try {
      for (let i = 0; i < results.size(); i++) {
        const r = results.get(i);
        if (!r || !r.isValid) continue;
        const p = r.position;
        const corners: number[] = [];
        for (const q of [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft]) corners.push(...mapPoint(toPicture, q.x, q.y));
        const side = Math.max(
          Math.hypot(corners[2] - corners[0], corners[3] - corners[1]),
          Math.hypot(corners[6] - corners[0], corners[7] - corners[1]),
        );
        found.push({
          packet: r.bytes.slice(),
          corners,
          cx: (corners[0] + corners[2] + corners[4] + corners[6]) / 4,
          cy: (corners[1] + corners[3] + corners[5] + corners[7]) / 4,
          side,
        });
      }
    } finally {
      results.delete();
    }
    return found;
  }

  private findCodes(grey: Grey, area: Rect, binarizer: Binarizer = "LocalAverage"): FoundCode[] {
    copyArea(grey, area, this.pixels(area.w * area.h));
    return this.findIn(area.w, area.h, fromArea(area, 1), binarizer);
  }

  // The codes of one area, trying harder each time nothing is found. The
  // local binarizer misses codes whose modules are a fractional number of
  // pixels, blurred or tilted, that an enlarged copy reads; a threshold taken
  // from the area's own histogram, or a fixed one after stretching its
  // levels, reads some of the rest (uneven light, lost contrast).
  private findCodesHard(grey: Grey, area: Rect, stopped: () => boolean, tried = false): FoundCode[] {
    let found: FoundCode[] = [];
    if (area.w < 16 || area.h < 16) return found;
    if (!tried) found = this.findCodes(grey, area);
    const scale = Math.min(ENLARGED_SCALE, MAX_ENLARGED_SIDE / Math.max(area.w, area.h));
    let width = area.w;
    let height = area.h;
    if (scale >= MIN_SCALE) {
      if (found.length > 0 || stopped()) return found;
      width = Math.round(area.w * scale);
      height = Math.round(area.h * scale);
      enlarge(grey, area, scale, this.pixels(width * height), width, height, this.scratch);
      found = this.findIn(width, height, fromArea(area, scale), "LocalAverage");
    } else if (tried) {
      copyArea(grey, area, this.pixels(width * height));
    }
    // The module's memory still holds the area as last read.
    const back = fromArea(area, scale >= MIN_SCALE ? scale : 1);
    if (found.length === 0 && !stopped()) found = this.findIn(width, height, back, "GlobalHistogram");
    if (found.length === 0 && !stopped()) {
      stretch(this.pixels(width * height));
      found = this.findIn(width, height, back, "FixedThreshold");
    }
    return found;
  }

  // The code one grid cell (`dx`, `dy`) away from `known`, redrawn square
  // and upright from the plane `known` shows: neither tilt nor slant is left
  // for zxing to follow across 133 modules. Empty when that place is mostly
  // outside the picture or blank.
  private findNextTo(grey: Grey, known: FoundCode, dx: number, dy: number, stopped: () => boolean): FoundCode[] {
    // Symbol sides (0 to 1 across the known symbol) to picture pixels.
    const toPicture = homography([0, 0, 1, 0, 1, 1, 0, 1], known.corners);
    if (!toPicture) return [];
    // Along the way to the neighbour the gap between codes depends on the
    // layout and the screen's shape: the area spans every pitch it can have.
    const from = (d: number) =>
      d === 0 ? -UPRIGHT_MARGIN : d > 0 ? MIN_PITCH - UPRIGHT_MARGIN : -MAX_PITCH - UPRIGHT_MARGIN;
    const span = (d: number) => 1 + 2 * UPRIGHT_MARGIN + (d === 0 ? 0 : MAX_PITCH - MIN_PITCH);
    const pixels = SYMBOL_MODULES * UPRIGHT_MODULE; // per symbol side
    const width = Math.trunc(span(dx) * pixels);
    const height = Math.trunc(span(dy) * pixels);
    const toUnit: Matrix = [1 / pixels, 0, from(dx), 0, 1 / pixels, from(dy), 0, 0, 1];
    const back = multiply(toPicture, toUnit);

    // Where the area lies in the picture: mostly inside, and not blank.
    const outline = [mapPoint(back, 0, 0), mapPoint(back, width, 0), mapPoint(back, width, height), mapPoint(back, 0, height)];
    const x0 = Math.floor(Math.min(...outline.map((p) => p[0])));
    const y0 = Math.floor(Math.min(...outline.map((p) => p[1])));
    const x1 = Math.floor(Math.max(...outline.map((p) => p[0])));
    const y1 = Math.floor(Math.max(...outline.map((p) => p[1])));
    const bounds: Rect = { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
    if (!(bounds.w > 0 && bounds.h > 0 && Number.isFinite(bounds.w * bounds.h))) return [];
    const inside = intersect(bounds, { x: 0, y: 0, w: grey.width, h: grey.height });
    if (inside.w * inside.h < 0.7 * bounds.w * bounds.h || !hasContrast(grey, inside) || stopped()) return [];

    warp(grey, back, this.pixels(width * height), width, height);
    let found = this.findIn(width, height, back, "LocalAverage");
    if (found.length === 0 && !stopped()) found = this.findIn(width, height, back, "GlobalHistogram");
    if (found.length === 0 && !stopped()) {
      stretch(this.pixels(width * height));
      found = this.findIn(width, height, back, "FixedThreshold");
    }
    return found;
  }
}
