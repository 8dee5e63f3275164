// SPDX-License-Identifier: AGPL-3.0-or-later
// Finds the QR codes of one camera frame with zxing-cpp (WebAssembly).
// When the whole frame gives fewer codes than the sender shows and is not
// one large code, the cells of the grid without a code are read alone, and
// then the places one cell away from a code found: the search for several
// codes at once sometimes misses one that reads fine by itself.
import { readBarcodes, type ReaderOptions } from "zxing-wasm/reader";

export interface FoundCode {
  packet: Uint8Array;
  corners: number[]; // x, y of its four corners in the frame
  cx: number;
  cy: number;
  side: number;
}

export interface FrameCodes {
  codes: FoundCode[]; // distinct payloads, in the order found
  solo: boolean; // one code fills the frame
}

// The single large code of a START, END or burst frame takes more than this
// share of the frame's shorter side, and sits in the middle.
const SOLO_SHARE = 0.5;
// A code whose centre is this share of its side or less from a middle line
// of the frame sits on it; grid cells are at least half a side away.
const MIDDLE_SHARE = 0.25;
// An area is read again enlarged up to this side, at most three times and
// only when that is at least half as large again.
const ENLARGED_SIDE = 1500;
const MAX_SCALE = 3;
const MIN_SCALE = 1.5;
// A grid cell's side over its symbol's (without quiet zone): 141 modules
// against 133, and 8 pixels between cells on the screen.
const GRID_PITCH_SHARE = 141 / 133;
const GRID_SPACING = 8;

type Binarizer = "LocalAverage" | "FixedThreshold";

function options(binarizer: Binarizer): ReaderOptions {
  // QR finder patterns are found at any angle, and codes on a screen are
  // dark on light and large: rotated, inverted and downscaled passes would
  // only cost time.
  return {
    formats: ["QRCode"],
    tryHarder: true,
    tryRotate: false,
    tryInvert: false,
    tryDownscale: false,
    binarizer,
    maxNumberOfSymbols: 8,
  };
}
const LOCAL = options("LocalAverage");
const FIXED = options("FixedThreshold");

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

function onMiddle(centre: number, length: number, side: number): boolean {
  return Math.abs(centre - length / 2) < MIDDLE_SHARE * side;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export class CodeReader {
  private readonly canvas = new OffscreenCanvas(1, 1);
  private readonly context = this.canvas.getContext("2d", { willReadFrequently: true })!;
  private readonly scaled = new OffscreenCanvas(1, 1);
  private readonly scaledContext = this.scaled.getContext("2d", { willReadFrequently: true })!;

  // `cells` is how many codes the sender shows per frame at most.
  async read(frame: ImageBitmap, cells: number): Promise<FrameCodes> {
    const { width, height } = frame;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.context.drawImage(frame, 0, 0);
    const out: FrameCodes = { codes: [], solo: false };
    const shorter = Math.min(width, height);
    const record = (found: FoundCode[]) => {
      for (const f of found) {
        out.solo ||= f.side > SOLO_SHARE * shorter && onMiddle(f.cx, width, f.side);
        if (!out.codes.some((c) => sameBytes(c.packet, f.packet))) out.codes.push(f);
      }
    };
    const whole: Rect = { x: 0, y: 0, w: width, h: height };
    let found = await this.find(whole);
    record(found);

    if (cells >= 2 && !out.solo && found.length < cells) {
      // Cells of the screen's grid: two side by side, or 2 x 2. Codes found
      // only across the middle of the frame mean the side-by-side layout.
      let rows = cells === 2 ? 1 : 2;
      if (found.length > 0 && found.every((f) => onMiddle(f.cy, height, f.side))) rows = 1;
      const w = Math.floor(width / 2);
      const h = Math.floor(height / rows);
      const more: FoundCode[] = [];
      for (let r = 0; r < rows; r++) {
        for (let c = 0; c < 2; c++) {
          const cell = { x: c * w, y: r * h, w, h };
          const taken = found.some(
            (f) => f.cx >= cell.x && f.cx < cell.x + w && f.cy >= cell.y && f.cy < cell.y + h,
          );
          if (taken) continue;
          const got = await this.findHard(cell);
          record(got);
          more.push(...got);
        }
      }
      found = [...found, ...more];
    }

    if (cells >= 2 && !out.solo && found.length > 0 && found.length < cells) {
      // The missing codes of a grid sit one cell away from a code found,
      // wherever the grid lies in the frame: each such place is read alone.
      for (const f of [...found]) {
        const pitch = f.side * GRID_PITCH_SHARE + GRID_SPACING;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            const cx = f.cx + dx * pitch;
            const cy = f.cy + dy * pitch;
            if ((dx === 0 && dy === 0) || cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            if (found.some((o) => Math.hypot(o.cx - cx, o.cy - cy) < f.side / 2)) continue;
            // The symbol and most of its quiet zone, no part of a neighbour.
            const half = f.side * 0.55;
            const x0 = Math.max(0, Math.floor(cx - half));
            const y0 = Math.max(0, Math.floor(cy - half));
            const x1 = Math.min(width, Math.floor(cx + half));
            const y1 = Math.min(height, Math.floor(cy + half));
            if (x1 - x0 < 8 || y1 - y0 < 8) continue;
            const got = await this.findHard({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
            record(got);
            found.push(...got);
          }
        }
      }
    }

    // One large code, read harder as a cell would be (its first try is done).
    if (out.codes.length === 0) record(await this.findHard(whole, true));
    return out;
  }

  private async find(area: Rect, binarizer: Binarizer = "LocalAverage", scale = 1): Promise<FoundCode[]> {
    let image: ImageData;
    if (scale === 1) {
      image = this.context.getImageData(area.x, area.y, area.w, area.h);
    } else {
      const w = Math.round(area.w * scale);
      const h = Math.round(area.h * scale);
      if (this.scaled.width !== w || this.scaled.height !== h) {
        this.scaled.width = w;
        this.scaled.height = h;
      }
      this.scaledContext.imageSmoothingEnabled = true;
      this.scaledContext.drawImage(this.canvas, area.x, area.y, area.w, area.h, 0, 0, w, h);
      image = this.scaledContext.getImageData(0, 0, w, h);
    }
    const results = await readBarcodes(image, binarizer === "LocalAverage" ? LOCAL : FIXED);
    const found: FoundCode[] = [];
    for (const r of results) {
      if (!r.isValid) continue;
      const p = r.position;
      const points = [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft].map((q) => ({
        x: q.x / scale + area.x,
        y: q.y / scale + area.y,
      }));
      const side = Math.max(
        Math.hypot(points[0].x - points[1].x, points[0].y - points[1].y),
        Math.hypot(points[0].x - points[3].x, points[0].y - points[3].y),
      );
      found.push({
        packet: r.bytes,
        corners: points.flatMap((q) => [q.x, q.y]),
        cx: points.reduce((s, q) => s + q.x, 0) / 4,
        cy: points.reduce((s, q) => s + q.y, 0) / 4,
        side,
      });
    }
    return found;
  }

  // The codes of one area, trying harder each time nothing is found: the
  // local binarizer misses some codes of two or three pixels a module that
  // a plain threshold or an enlarged picture reads.
  private async findHard(area: Rect, tried = false): Promise<FoundCode[]> {
    let found: FoundCode[] = [];
    if (!tried) found = await this.find(area);
    if (found.length === 0) found = await this.find(area, "FixedThreshold");
    const scale = Math.min(MAX_SCALE, ENLARGED_SIDE / Math.max(area.w, area.h));
    if (scale < MIN_SCALE) return found;
    if (found.length === 0) found = await this.find(area, "LocalAverage", scale);
    if (found.length === 0) found = await this.find(area, "FixedThreshold", scale);
    return found;
  }
}
