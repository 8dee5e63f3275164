// SPDX-License-Identifier: AGPL-3.0-or-later
// Where each shard is shown in the sender's cycle and when, for a given
// number of codes per frame and grid delay. The receiver learns neither from
// START; cycleclock.ts infers them by fitting these positions to the times
// the codes are read.
//
// A cycle: START, the opening burst (the closing burst's first two frames),
// the primary frames (shards 0 to 27, shard-major, one frame per group of
// blocks), the closing burst of the last block, the same reversed,
// END_PRIMARY, the repair frames (shards 28 to 35), the burst again, END.
// Which slot of its frame a code takes (the padding and rotation of the last
// group) never changes its position, so only the frame is computed here.
import { DATA_SHARDS, MAX_PARITY_SHARDS, PRIMARY_PARITY_SHARDS, QR_PER_FRAME } from "./constants.js";

export const START_MS = 800;
export const END_MS = 200;
// A burst frame (one large code) stays up at least this long.
export const BURST_MIN_MS = 800;
export const CODES_PER_FRAME_CHOICES = [1, 2, 4] as const;
export type CodesPerFrame = (typeof CODES_PER_FRAME_CHOICES)[number];

const PRIMARY_ROWS = DATA_SHARDS + PRIMARY_PARITY_SHARDS;
const ROWS = DATA_SHARDS + MAX_PARITY_SHARDS;
export const OPENING_FRAMES = 2;
export const CLOSING_USEFUL_FRAMES = 6;
export const CLOSING_PARITY_FRAMES = 2;

export type StepKey = "start" | "open" | "primary" | "burst" | "reverse" | "endPrimary" | "repair" | "tail" | "end";
export const STEP_KEYS: readonly StepKey[] = [
  "start",
  "open",
  "primary",
  "burst",
  "reverse",
  "endPrimary",
  "repair",
  "tail",
  "end",
];

// What a step's positions show, for their display time.
export type PositionKind = "start" | "grid" | "burst" | "end";

export interface Step {
  key: StepKey;
  kind: PositionKind;
  start: number; // first position
  end: number; // position after the last
}

// The positions of one cycle.
export class CycleLayout {
  readonly groups: number;
  readonly primaryCount: number;
  readonly repairCount: number;
  readonly burstCount: number;
  readonly openCount: number;
  readonly length: number;
  // All nine steps in cycle order; those of a file without a burst are
  // empty (start === end).
  readonly steps: readonly Step[];
  readonly lastBlock: number;
  private readonly stepOfKey: Record<StepKey, Step>;

  // `lastUseful`: data shards of the last block holding file bytes (0 for
  // an empty file).
  constructor(
    readonly totalBlocks: number,
    readonly lastUseful: number,
    readonly codesPerFrame: number = QR_PER_FRAME,
  ) {
    if (!(totalBlocks >= 1) || !(codesPerFrame >= 1)) throw new RangeError("a cycle needs a block and a code per frame");
    this.lastBlock = totalBlocks - 1;
    this.groups = Math.ceil(totalBlocks / codesPerFrame);
    this.primaryCount = PRIMARY_ROWS * this.groups;
    this.repairCount = (ROWS - PRIMARY_ROWS) * this.groups;
    this.burstCount = Math.min(lastUseful, DATA_SHARDS) > 0 ? CLOSING_USEFUL_FRAMES + CLOSING_PARITY_FRAMES : 0;
    this.openCount = Math.min(OPENING_FRAMES, this.burstCount);
    const sizes: [StepKey, PositionKind, number][] = [
      ["start", "start", 1],
      ["open", "burst", this.openCount],
      ["primary", "grid", this.primaryCount],
      ["burst", "burst", this.burstCount],
      ["reverse", "burst", this.burstCount],
      ["endPrimary", "end", 1],
      ["repair", "grid", this.repairCount],
      ["tail", "burst", this.burstCount],
      ["end", "end", 1],
    ];
    const steps: Step[] = [];
    let at = 0;
    for (const [key, kind, size] of sizes) {
      steps.push({ key, kind, start: at, end: at + size });
      at += size;
    }
    this.steps = steps;
    this.length = at;
    this.stepOfKey = Object.fromEntries(steps.map((s) => [s.key, s])) as Record<StepKey, Step>;
  }

  step(key: StepKey): Step {
    return this.stepOfKey[key];
  }

  // The step holding a position of the cycle.
  stepAt(position: number): Step {
    for (const s of this.steps) if (position < s.end) return s;
    return this.steps[this.steps.length - 1];
  }

  // The shard a closing-burst frame shows (of the last block).
  burstShard(frame: number): number {
    if (frame < CLOSING_USEFUL_FRAMES) return frame % Math.min(this.lastUseful, DATA_SHARDS);
    return DATA_SHARDS + ((frame - CLOSING_USEFUL_FRAMES) % MAX_PARITY_SHARDS);
  }

  // The grid position of shard row `row` of the block's group.
  gridPosition(block: number, row: number): number {
    const group = Math.floor(block / this.codesPerFrame);
    return row < PRIMARY_ROWS
      ? this.stepOfKey.primary.start + row * this.groups + group
      : this.stepOfKey.repair.start + (row - PRIMARY_ROWS) * this.groups + group;
  }

  // Whether a shard of this block is shown on more than one position:
  // only the last block's data shards may stand in for those past the
  // file's end, and the bursts repeat some of its shards.
  private replaces(): boolean {
    return this.lastUseful > 0 && this.lastUseful < DATA_SHARDS;
  }

  // Every position of the cycle showing the shard, ascending; none for a
  // shard that is never shown (a data shard of the last block past the
  // file's end, a block or shard out of range).
  positionsOf(block: number, shard: number): number[] {
    if (block < 0 || block > this.lastBlock || shard < 0 || shard >= ROWS) return [];
    if (block !== this.lastBlock) return [this.gridPosition(block, shard)];
    const out: number[] = [];
    if (shard >= DATA_SHARDS || !this.replaces()) out.push(this.gridPosition(block, shard));
    else if (shard < this.lastUseful) {
      for (let row = shard; row < DATA_SHARDS; row += this.lastUseful) out.push(this.gridPosition(block, row));
    } else return out;
    const B = this.burstCount;
    const open = this.stepOfKey.open.start;
    const burst = this.stepOfKey.burst.start;
    const reverse = this.stepOfKey.reverse.start;
    const tail = this.stepOfKey.tail.start;
    for (let frame = 0; frame < B; frame++) {
      if (this.burstShard(frame) !== shard) continue;
      if (frame < this.openCount) out.push(open + frame);
      out.push(burst + frame, reverse + B - 1 - frame, tail + frame);
    }
    return out.sort((a, b) => a - b);
  }

  // The one position showing the shard, or -1 when it has none or several.
  onlyPosition(block: number, shard: number): number {
    if (block >= 0 && block < this.lastBlock && shard >= 0 && shard < ROWS) return this.gridPosition(block, shard);
    const all = this.positionsOf(block, shard);
    return all.length === 1 ? all[0] : -1;
  }
}

// How many positions of each display time come before a position (or, at
// `length`, in the whole cycle): its time into the cycle is
// fixedMs + bursts * burstMs + grids * gridMs.
export interface Before {
  fixedMs: number; // START and END codes
  bursts: number;
  grids: number;
}

export function positionsBefore(layout: CycleLayout, position: number): Before {
  let fixedMs = 0;
  let bursts = 0;
  let grids = 0;
  for (const s of layout.steps) {
    const n = Math.max(0, Math.min(position, s.end) - s.start);
    if (s.kind === "start") fixedMs += n * START_MS;
    else if (s.kind === "end") fixedMs += n * END_MS;
    else if (s.kind === "burst") bursts += n;
    else grids += n;
    if (position <= s.end) break;
  }
  return { fixedMs, bursts, grids };
}

// The burst display time the sender derives from its grid delay.
export function burstMsFor(gridMs: number): number {
  return Math.max(BURST_MIN_MS, 4 * gridMs);
}

// A cycle layout with its display times: when each position starts, taken
// from the cycle's own start.
export class CycleTiming {
  readonly cycleMs: number;
  private readonly stepStartMs: Float64Array;
  private readonly stepDelayMs: Float64Array;

  constructor(
    readonly layout: CycleLayout,
    readonly gridMs: number,
    readonly burstMs: number = burstMsFor(gridMs),
  ) {
    const n = layout.steps.length;
    this.stepStartMs = new Float64Array(n + 1);
    this.stepDelayMs = new Float64Array(n);
    layout.steps.forEach((s, i) => {
      const delay = s.kind === "start" ? START_MS : s.kind === "end" ? END_MS : s.kind === "burst" ? burstMs : gridMs;
      this.stepDelayMs[i] = delay;
      this.stepStartMs[i + 1] = this.stepStartMs[i] + (s.end - s.start) * delay;
    });
    this.cycleMs = this.stepStartMs[n];
  }

  private stepIndex(position: number): number {
    const steps = this.layout.steps;
    for (let i = 0; i < steps.length; i++) if (position < steps[i].end) return i;
    return steps.length - 1;
  }

  // Milliseconds from the cycle's start to the position's start.
  offsetOf(position: number): number {
    const i = this.stepIndex(position);
    return this.stepStartMs[i] + (position - this.layout.steps[i].start) * this.stepDelayMs[i];
  }

  durationOf(position: number): number {
    return this.stepDelayMs[this.stepIndex(position)];
  }

  // The position shown `elapsed` ms into the cycle (0 <= elapsed < cycleMs).
  positionAt(elapsed: number): number {
    const steps = this.layout.steps;
    for (let i = 0; i < steps.length; i++) {
      if (steps[i].start === steps[i].end || elapsed >= this.stepStartMs[i + 1]) continue;
      const k = Math.floor((elapsed - this.stepStartMs[i]) / this.stepDelayMs[i]);
      return steps[i].start + Math.max(0, Math.min(steps[i].end - steps[i].start - 1, k));
    }
    return this.layout.length - 1;
  }
}
