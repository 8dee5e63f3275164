// SPDX-License-Identifier: AGPL-3.0-or-later
// Pictures for the code reader's tests: real transfer codes drawn on a
// screen as the sender lays them out, and that screen filmed through a
// perspective transform, out of focus, dimmed and noisy.
import { readFileSync } from "node:fs";
import { prepareZXingModule as prepareReader } from "zxing-wasm/reader";
import { prepareZXingModule as prepareWriter, writeBarcode } from "zxing-wasm/writer";
import type { Grey } from "../src/app/grey.js";
import { homography, mapPoint } from "../src/app/warp.js";

const wasm = (kind: string) =>
  readFileSync(new URL(`../node_modules/zxing-wasm/dist/${kind}/zxing_${kind}.wasm`, import.meta.url));

// Both modules from the installed package (their default would fetch them).
export async function prepareZxing(): Promise<void> {
  await prepareReader({ overrides: { wasmBinary: wasm("reader") }, fireImmediately: true });
  await prepareWriter({ overrides: { wasmBinary: wasm("writer") }, fireImmediately: true });
}

// The modules of a packet's QR symbol at level M, as the sender draws it
// (133 across for a shard): 0 dark, 255 light, no quiet zone.
export async function symbolOf(packet: Uint8Array): Promise<Grey> {
  const written = await writeBarcode(packet, { format: "QRCode", ecLevel: "M" });
  if (written.error) throw new Error(written.error);
  const { data, width, height } = written.symbol;
  return { data: Uint8Array.from(data), width, height };
}

export const QUIET_MODULES = 4;
const SPACING = 8;

export interface Screen {
  picture: Grey;
  // Where each symbol (quiet zone left out) lies: x, y of its corners.
  corners: number[][];
}

// A white screen of `width` x `height` with the symbols in a grid of
// `columns` cells, each symbol with its quiet zone at `module` pixels a
// module, cells `SPACING` apart and the grid in the middle.
export function drawGrid(symbols: Grey[], columns: number, module: number, width: number, height: number): Screen {
  const picture: Grey = { data: new Uint8Array(width * height).fill(255), width, height };
  const rows = Math.ceil(symbols.length / columns);
  const cell = (symbols[0].width + 2 * QUIET_MODULES) * module;
  const left = Math.floor((width - columns * cell - (columns - 1) * SPACING) / 2);
  const top = Math.floor((height - rows * cell - (rows - 1) * SPACING) / 2);
  const corners: number[][] = [];
  symbols.forEach((s, i) => {
    const x0 = left + (i % columns) * (cell + SPACING) + QUIET_MODULES * module;
    const y0 = top + Math.floor(i / columns) * (cell + SPACING) + QUIET_MODULES * module;
    for (let y = 0; y < s.height * module; y++) {
      for (let x = 0; x < s.width * module; x++) {
        picture.data[(y0 + y) * width + x0 + x] = s.data[Math.floor(y / module) * s.width + Math.floor(x / module)];
      }
    }
    const side = s.width * module;
    corners.push([x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side]);
  });
  return { picture, corners };
}

export interface Shot {
  width: number; // of the 16:9 capture
  fill: number; // share of the capture's height the screen spans
  degrees: number; // tilt
  keystone: number; // the right edge longer than the left by this share (negative: shorter)
  blur: number; // sigma in capture pixels
  black: number;
  white: number;
  noise: number; // amplitude of the seeded noise, grey levels
  seed: number;
}

// Separable Gaussian blur with edge pixels repeated.
export function blur(grey: Grey, sigma: number): Grey {
  if (sigma <= 0) return grey;
  const radius = Math.ceil(sigma * 3);
  const kernel = Array.from({ length: 2 * radius + 1 }, (_, i) => Math.exp(-((i - radius) ** 2) / (2 * sigma * sigma)));
  const total = kernel.reduce((a, b) => a + b, 0);
  const { width, height } = grey;
  const across = new Float32Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let v = 0;
      for (let k = -radius; k <= radius; k++) v += kernel[k + radius] * grey.data[y * width + Math.min(width - 1, Math.max(0, x + k))];
      across[y * width + x] = v / total;
    }
  }
  const out = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let v = 0;
      for (let k = -radius; k <= radius; k++) v += kernel[k + radius] * across[Math.min(height - 1, Math.max(0, y + k)) * width + x];
      out[y * width + x] = Math.round(v / total);
    }
  }
  return { data: out, width, height };
}

// Where the camera puts the screen's corners: scaled to fill, tilted about
// the middle, one side longer than the other.
function placement(screen: Grey, shot: Shot): number[] {
  const width = shot.width;
  const height = Math.round((width * 9) / 16);
  const scale = (shot.fill * height) / screen.height;
  const w = screen.width * scale;
  const h = screen.height * scale;
  const angle = (shot.degrees * Math.PI) / 180;
  const to: number[] = [];
  for (const [cx, cy] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
    const x = (cx * w) / 2;
    const y = ((cy * h) / 2) * (1 + (cx * shot.keystone) / 2);
    to.push(width / 2 + x * Math.cos(angle) - y * Math.sin(angle), height / 2 + x * Math.sin(angle) + y * Math.cos(angle));
  }
  return to;
}

// The capture the camera gives of `screen`: placed by `shot`, the room
// around it dark, blurred, its levels squeezed, and noise of a fixed seed.
// The screen's own symbol corners come back placed in the capture.
export function film(screen: Screen, shot: Shot): { picture: Grey; corners: number[][] } {
  const width = shot.width;
  const height = Math.round((width * 9) / 16);
  const { width: sw, height: sh } = screen.picture;
  const outline = [0, 0, sw, 0, sw, sh, 0, sh];
  const to = placement(screen.picture, shot);
  const place = homography(outline, to)!;
  const back = homography(to, outline)!;
  // The lens averages the screen's pixels first: blurred by how many of
  // them fall into one capture pixel.
  const shrink = Math.sqrt(Math.abs(place[0] * place[4] - place[1] * place[3]));
  const soft = blur(screen.picture, shrink < 1 ? 0.5 / shrink : 0);
  // Bilinear, and not the reader's own warp, so that the pictures stay
  // the same whatever is done to it. Outside the screen: the room.
  const raw = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [sx, sy] = mapPoint(back, x, y);
      if (sx < -0.5 || sy < -0.5 || sx > sw - 0.5 || sy > sh - 0.5) {
        raw[y * width + x] = 25;
        continue;
      }
      const cx = Math.min(sw - 1.001, Math.max(0, sx));
      const cy = Math.min(sh - 1.001, Math.max(0, sy));
      const x0 = Math.floor(cx);
      const y0 = Math.floor(cy);
      const tx = cx - x0;
      const ty = cy - y0;
      const at = y0 * sw + x0;
      const d = soft.data;
      const top = d[at] * (1 - tx) + d[at + 1] * tx;
      const bottom = d[at + sw] * (1 - tx) + d[at + sw + 1] * tx;
      raw[y * width + x] = Math.round(top * (1 - ty) + bottom * ty);
    }
  }
  const blurred = blur({ data: raw, width, height }, shot.blur);
  let state = shot.seed * 2654435761 + 1;
  const random = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
  const out = blurred.data;
  for (let k = 0; k < out.length; k++) {
    const level = shot.black + (out[k] / 255) * (shot.white - shot.black) + (random() + random() - 1) * shot.noise;
    out[k] = Math.max(0, Math.min(255, Math.round(level)));
  }
  const corners = screen.corners.map((q) => [0, 2, 4, 6].flatMap((k) => mapPoint(place, q[k], q[k + 1])));
  return { picture: blurred, corners };
}
