// SPDX-License-Identifier: AGPL-3.0-or-later
// The block map: one cell per block (per run of blocks for a large file),
// rebuilt, partly received or missing.
import { BLOCK_DONE } from "../core/receiver.js";
import { DATA_SHARDS } from "../core/constants.js";
import { PALETTE } from "./palette.js";

const GAP = 2;
const MAX_CELL = 22;
const MAX_ROWS_HEIGHT = 72;

export function drawBlockMap(canvas: HTMLCanvasElement, map: Uint8Array): void {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const n = Math.max(map.length, 1);
  // The largest square cells that fit the width in rows up to a height.
  let cell = MAX_CELL;
  while (cell > 2) {
    const perRow = Math.max(1, Math.floor((width + GAP) / (cell + GAP)));
    if (Math.ceil(n / perRow) * (cell + GAP) - GAP <= MAX_ROWS_HEIGHT) break;
    cell--;
  }
  const gap = cell > 6 ? GAP : 1;
  const perRow = Math.max(1, Math.floor((width + gap) / (cell + gap)));
  const rows = Math.ceil(n / perRow);
  const height = rows * (cell + gap) - gap;
  canvas.style.height = `${height}px`;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d")!;
  g.scale(ratio, ratio);
  for (let i = 0; i < map.length; i++) {
    const x = (i % perRow) * (cell + gap);
    const y = Math.floor(i / perRow) * (cell + gap);
    const v = map[i];
    if (v === BLOCK_DONE) {
      g.fillStyle = PALETTE.accent;
      g.fillRect(x, y, cell, cell);
    } else {
      g.fillStyle = v > 0 ? PALETTE.selection : PALETTE.track;
      g.fillRect(x, y, cell, cell);
      if (v > 0) {
        // How far the block is: a bar rising from the bottom of its cell.
        const h = Math.max(1, Math.round((cell * v) / DATA_SHARDS));
        g.fillStyle = PALETTE.accentPressed;
        g.globalAlpha = 0.45;
        g.fillRect(x, y + cell - h, cell, h);
        g.globalAlpha = 1;
      }
    }
  }
}
