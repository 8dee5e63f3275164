// SPDX-License-Identifier: AGPL-3.0-or-later
// Follows the sender's cycle from the times its codes are read, so that the
// page can say where the cycle is and how long until the shards still
// missing are shown again.
//
// START tells the blocks and the size, not the codes per frame nor the
// speed. Both are found by fitting: for each codes-per-frame count the
// shards read map to positions of the cycle, whose start times are linear
// in the grid delay; a count that puts codes read in one camera frame on
// different positions is out, and of the others the one whose fit leaves
// the smallest residuals, by a clear margin, is taken. A shard shown on
// several positions (some of the last block's) tells nothing about where
// it was read and is left out of the fit. Times are milliseconds on any one
// clock (the codes of one camera frame with the same time); nothing here
// reads the time itself.
import {
  BLOCK_SHARDS,
  DATA_SHARDS,
  HEADER_SIZE,
  PRIMARY_PARITY_SHARDS,
  TYPE_END,
  TYPE_END_PRIMARY,
  TYPE_SHARD,
  TYPE_START,
  lastBlockUsefulShards,
} from "./constants.js";
import {
  BURST_MIN_MS,
  CODES_PER_FRAME_CHOICES,
  type CodesPerFrame,
  CycleLayout,
  CycleTiming,
  type StepKey,
  positionsBefore,
} from "./cycle.js";

export type EndKind = "endPrimary" | "end";

// A block not rebuilt yet: the shards it lacks (ascending is cheapest) and
// how many of them it still needs (24 less those held).
export interface BlockNeed {
  block: number;
  needed: number;
  missing: ArrayLike<number>;
}

export interface CycleMoment {
  cycle: number; // 1 for the first cycle seen, 2 once it has come round again, ...
  position: number; // 0 to length - 1
  length: number;
  step: StepKey;
  stepIndex: number; // position within the step, from 0
  stepLength: number;
  // Shard row within the primary (28 rows) or repair (8 rows) step; in
  // other steps the position within the step.
  row: number;
  rows: number;
  elapsedMs: number; // into the cycle
  cycleMs: number;
}

// Grid delays outside this range cannot come from 1 to 24 frames a second,
// even rounded to a screen's refresh.
const MIN_GRID_MS = 30;
const MAX_GRID_MS = 1100;
// A code read again less than this after its last reading is the same
// showing; a shard shown once a cycle comes back no sooner than START,
// END_PRIMARY and END together take.
const SAME_SHOWING_MS = 1000;
// Readings kept for the fit, few enough that a fit costs little; older ones
// are thinned rather than dropped, for a precise delay.
const MAX_SAMPLES = 400;
const DENSE_SAMPLES = 200;
// A lock needs this many readings agreeing, on this many positions spanning
// at least this many grid delays, with this spread at most.
const MIN_INLIERS = 16;
const MIN_POSITIONS = 8;
const MIN_SPAN = 8;
const MAX_SIGMA_MS = 40;
const MIN_INLIER_FRACTION = 0.75;
// Residuals beyond this count as one camera frame late or worse.
const OUTLIER_MIN_MS = 45;
// Residuals are scored up to this, so that a few stray readings do not
// outweigh the spread a wrong layout leaves on all the others.
const SCORE_LIMIT_MS = 60;
// Another layout's score must be this many times worse.
const MARGIN = 1.5;
const SCORE_FLOOR = 25;
// The newest readings disagreeing with the fit of the older ones: the
// sender changed its layout or speed.
const CHANGE_RUN = 10;
const CHANGE_FRACTION = 0.8;
// Readings of one camera frame (the same time) whose predicted times differ
// by more than this are put on different positions by the fit; a layout
// that does so for more than this share of at least so many frames is
// wrong (a frame caught mid-change can show two positions).
const SAME_FRAME_MS = 10;
const MAX_SPLIT = 0.25;
const MIN_FRAMES = 3;
// How far after its start a reading may be and still belong to a showing.
const READ_SLACK_MS = 40;
// The appearance of a code is taken this far into its readings' spread:
// the earliest readings follow it by less than a camera frame.
const LEADING_QUANTILE = 0.1;

// Codes whose last reading is remembered, before the old ones are let go.
const RECENT_KEPT = 4096;

const START_KEY = -1;
const END_PRIMARY_KEY = -2;
const END_KEY = -3;

interface Sample {
  t: number; // first reading of this showing
  key: number; // block * 36 + shard, or a control code's key
  seq: number; // order of arrival
}

interface Fit {
  layout: CycleLayout;
  long: boolean; // bursts shown 4 grid delays (over 200 ms a grid frame)
  gridMs: number;
  burstMs: number;
  anchor: number; // start of the cycle of the first sample
  timing: CycleTiming;
  sigma: number;
  score: number;
  inliers: number;
  positions: number;
  span: number;
  // Codes read in one camera frame were on one position: how many such
  // frames there were, and how many this fit puts on several positions.
  frames: number;
  split: number;
  outlier: Uint8Array; // per sample
}

interface Evaluation {
  best: Fit | null;
  consistent: boolean; // the best fit explains the readings
  locked: boolean; // and no other layout comes close
}

interface Model {
  fit: Fit;
  base: number; // cycle number of the anchor's cycle
}

function median(values: Float64Array): number {
  const s = values.slice().sort();
  const n = s.length;
  return n === 0 ? 0 : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

function mod(a: number, m: number): number {
  const r = a % m;
  return r < 0 ? r + m : r;
}

// The grid delay suggested by neighbouring readings, each pair weighted by
// how many grid delays apart it is; pairs across a wrap go backwards and are
// left out.
function neighbourSlope(u: Float64Array, v: Float64Array): number | null {
  const slopes: [number, number][] = [];
  for (let i = 1; i < u.length; i++) {
    const du = u[i] - u[i - 1];
    const dv = v[i] - v[i - 1];
    if (du <= 0 || dv <= 0) continue;
    const s = dv / du;
    if (s >= MIN_GRID_MS * 0.6 && s <= MAX_GRID_MS * 1.5) slopes.push([s, Math.min(du, 16)]);
  }
  if (slopes.length === 0) return null;
  slopes.sort((a, b) => a[0] - b[0]);
  const half = slopes.reduce((n, s) => n + s[1], 0) / 2;
  let sum = 0;
  for (const [s, w] of slopes) {
    sum += w;
    if (sum >= half) return s;
  }
  return slopes[slopes.length - 1][0];
}

function controlPosition(layout: CycleLayout, key: number): number {
  if (key === START_KEY) return 0;
  return layout.step(key === END_PRIMARY_KEY ? "endPrimary" : "end").start;
}

function samplePosition(layout: CycleLayout, key: number): number {
  return key < 0 ? controlPosition(layout, key) : layout.onlyPosition(Math.floor(key / BLOCK_SHARDS), key % BLOCK_SHARDS);
}

// Fits t = anchor + (cycle start offsets of the positions) for one layout
// and one burst rule. Each sample's time into its cycle is
// fixed + grids * d (bursts counting as 800 ms or as 4 d), so with the
// cycle each sample falls in the whole is linear in d.
function fitLayout(samples: readonly Sample[], layout: CycleLayout, long: boolean): Fit | null {
  const n = samples.length;
  if (n < 2) return null;
  const whole = positionsBefore(layout, layout.length);
  const cycleFixed = whole.fixedMs + (long ? 0 : BURST_MIN_MS * whole.bursts);
  const cycleGrids = whole.grids + (long ? 4 * whole.bursts : 0);
  const pos = new Int32Array(n);
  const u = new Float64Array(n);
  const v = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    pos[i] = samplePosition(layout, samples[i].key);
    const b = positionsBefore(layout, pos[i]);
    u[i] = b.grids + (long ? 4 * b.bursts : 0);
    v[i] = samples[i].t - b.fixedMs - (long ? 0 : BURST_MIN_MS * b.bursts);
  }
  let d = neighbourSlope(u, v);
  if (d === null) return null;

  const m = new Float64Array(n);
  const U = new Float64Array(n);
  const V = new Float64Array(n);
  const r = new Float64Array(n);
  const outlier = new Uint8Array(n);
  let a = 0;
  let med = 0;
  let sigma = 0;
  for (let pass = 0; pass < 3; pass++) {
    // Which cycle each sample is in, from the step to the one before.
    const cycle = cycleFixed + cycleGrids * Math.min(Math.max(d, MIN_GRID_MS * 0.6), MAX_GRID_MS * 1.5);
    for (let i = 1; i < n; i++) {
      const step = v[i] - d * u[i] - (v[i - 1] - d * u[i - 1]);
      m[i] = m[i - 1] + Math.round(step / cycle);
    }
    let su = 0;
    let sv = 0;
    let k = 0;
    for (let i = 0; i < n; i++) {
      U[i] = u[i] + m[i] * cycleGrids;
      V[i] = v[i] - m[i] * cycleFixed;
      if (outlier[i]) continue;
      su += U[i];
      sv += V[i];
      k++;
    }
    if (k < 2) return null;
    su /= k;
    sv /= k;
    let sxy = 0;
    let sxx = 0;
    for (let i = 0; i < n; i++) {
      if (outlier[i]) continue;
      sxy += (U[i] - su) * (V[i] - sv);
      sxx += (U[i] - su) * (U[i] - su);
    }
    if (sxx === 0) return null;
    d = sxy / sxx;
    if (!(d > 0)) return null;
    a = sv - d * su;
    for (let i = 0; i < n; i++) r[i] = V[i] - a - d * U[i];
    med = median(r);
    const dev = r.map((x) => Math.abs(x - med));
    sigma = 1.4826 * median(dev);
    const limit = Math.max(OUTLIER_MIN_MS, 4 * sigma);
    for (let i = 0; i < n; i++) outlier[i] = dev[i] > limit ? 1 : 0;
  }

  let score = 0;
  const kept: number[] = [];
  const seen = new Set<number>();
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < n; i++) {
    const e = Math.min(Math.abs(r[i] - med), SCORE_LIMIT_MS);
    score += e * e;
    if (outlier[i]) continue;
    kept.push(r[i]);
    seen.add(m[i] * layout.length + pos[i]);
    lo = Math.min(lo, U[i]);
    hi = Math.max(hi, U[i]);
  }
  let frames = 0;
  let split = 0;
  for (let i = 0; i < n; ) {
    let j = i + 1;
    let least = r[i];
    let most = r[i];
    for (; j < n && samples[j].t === samples[i].t; j++) {
      least = Math.min(least, r[j]);
      most = Math.max(most, r[j]);
    }
    if (j - i > 1) {
      frames++;
      if (most - least > SAME_FRAME_MS) split++;
    }
    i = j;
  }
  kept.sort((x, y) => x - y);
  const lead = kept[Math.floor(LEADING_QUANTILE * (kept.length - 1))];
  const burstMs = long ? 4 * d : BURST_MIN_MS;
  return {
    layout,
    long,
    gridMs: d,
    burstMs,
    anchor: a + lead,
    timing: new CycleTiming(layout, d, burstMs),
    sigma,
    score: score / n,
    inliers: kept.length,
    positions: seen.size,
    span: hi - lo,
    frames,
    split,
    outlier,
  };
}

// Whether the fit's grid delay is one the sender can have, with the burst
// rule that delay implies, and the codes read together were shown together.
function plausible(f: Fit): boolean {
  if (f.frames >= MIN_FRAMES && f.split > MAX_SPLIT * f.frames) return false;
  if (f.gridMs < MIN_GRID_MS || f.gridMs > MAX_GRID_MS) return false;
  return f.long ? f.gridMs >= (BURST_MIN_MS / 4) * 0.97 : f.gridMs <= (BURST_MIN_MS / 4) * 1.03;
}

export class CycleClock {
  readonly layouts: readonly CycleLayout[];
  private samples: Sample[] = [];
  private sorted = true;
  // Latest reading of each code lately read, and its showing's sample.
  private readonly recent = new Map<number, { last: number; sample: Sample | null }>();
  private newest = -Infinity;
  private stride = 1; // of the older readings kept
  private count = 0; // readings taken as samples
  private triedTails = 0; // samples when the newest alone were last tried
  private first: Sample | null = null;
  private dirty = false;
  private model: Model | null = null;
  private previous: Model | null = null;
  // The cycle the sender was in when it changed, and the first reading after.
  private carry: { cycle: number; first: Sample } | null = null;

  constructor(
    readonly totalBlocks: number,
    readonly transferSize: number,
  ) {
    const useful = lastBlockUsefulShards(transferSize, totalBlocks);
    this.layouts = CODES_PER_FRAME_CHOICES.map((n) => new CycleLayout(totalBlocks, useful, n));
  }

  // A shard read at `atMs` (every reading, new or repeated).
  observe(block: number, shard: number, atMs: number): void {
    if (!(block >= 0 && block < this.totalBlocks && shard >= 0 && shard < BLOCK_SHARDS)) return;
    // Where a shard is shown more than once does not depend on the codes
    // per frame: any layout tells.
    const shown = block < this.totalBlocks - 1 ? 1 : this.layouts[0].positionsOf(block, shard).length;
    if (shown > 0) this.reading(block * BLOCK_SHARDS + shard, atMs, shown === 1);
  }

  // A packet the receiver took as the followed transfer's (a START, shard,
  // END_PRIMARY or END: not one it refused or found foreign), read at atMs.
  observePacket(packet: Uint8Array, atMs: number): void {
    if (packet.length < HEADER_SIZE) return;
    const type = packet[3];
    if (type === TYPE_START) this.observeStart(atMs);
    else if (type === TYPE_END_PRIMARY) this.observeEnd("endPrimary", atMs);
    else if (type === TYPE_END) this.observeEnd("end", atMs);
    else if (type === TYPE_SHARD) {
      this.observe(((packet[8] << 24) | (packet[9] << 16) | (packet[10] << 8) | packet[11]) >>> 0, packet[12], atMs);
    }
  }

  observeStart(atMs: number): void {
    this.reading(START_KEY, atMs, true);
  }

  observeEnd(kind: EndKind, atMs: number): void {
    this.reading(kind === "endPrimary" ? END_PRIMARY_KEY : END_KEY, atMs, true);
  }

  private reading(key: number, t: number, unique: boolean): void {
    if (!Number.isFinite(t)) return;
    if (!this.first || t < this.first.t) this.first = { t, key, seq: -1 };
    const known = this.recent.get(key);
    if (known && Math.abs(t - known.last) < SAME_SHOWING_MS) {
      known.last = Math.max(known.last, t);
      if (known.sample && t < known.sample.t) {
        known.sample.t = t;
        this.sorted = false;
        this.dirty = true;
      }
      return;
    }
    const sample = unique ? { t, key, seq: this.count++ } : null;
    this.recent.set(key, { last: t, sample });
    if (this.recent.size > RECENT_KEPT) {
      for (const [k, r] of this.recent) if (r.last < this.newest - 2 * SAME_SHOWING_MS) this.recent.delete(k);
    }
    if (t < this.newest) this.sorted = false;
    this.newest = Math.max(this.newest, t);
    if (!sample) return;
    this.samples.push(sample);
    if (this.samples.length > MAX_SAMPLES) this.thin();
    this.dirty = true;
  }

  // The newest readings all stay, for noticing a change; of the older ones
  // every stride-th as they came, so that the delay is fitted over as long
  // a time as possible, no reading weighing more than another and none
  // chosen by when it was read.
  private thin(): void {
    this.sortSamples();
    for (;;) {
      const older = this.samples.length - DENSE_SAMPLES;
      this.samples = this.samples.filter((s, i) => i >= older || s.seq % this.stride === 0);
      if (this.samples.length <= MAX_SAMPLES) return;
      this.stride *= 2;
    }
  }

  private sortSamples(): void {
    if (!this.sorted) this.samples.sort((a, b) => a.t - b.t);
    this.sorted = true;
  }

  private evaluate(samples: readonly Sample[]): Evaluation {
    const fits: Fit[] = [];
    for (const layout of this.layouts) {
      for (const long of [false, true]) {
        const f = fitLayout(samples, layout, long);
        if (f && plausible(f)) fits.push(f);
      }
    }
    let best: Fit | null = null;
    for (const f of fits) if (!best || f.score < best.score) best = f;
    if (!best) return { best, consistent: false, locked: false };
    const consistent =
      best.inliers >= MIN_INLIERS &&
      best.inliers >= MIN_INLIER_FRACTION * samples.length &&
      best.positions >= MIN_POSITIONS &&
      best.span >= MIN_SPAN &&
      best.sigma <= MAX_SIGMA_MS;
    // Layouts with the same groups (a file of one or two blocks) place
    // every shard alike and cannot be told apart: the smallest count stands.
    const clear = fits.every(
      (f) => f.layout.groups === best!.layout.groups || f.score >= MARGIN * Math.max(best!.score, SCORE_FLOOR),
    );
    return { best, consistent, locked: consistent && clear };
  }

  // Where the newest readings stop agreeing with the fit, or -1.
  private changePoint(fit: Fit): number {
    const n = this.samples.length;
    if (n < CHANGE_RUN + MIN_INLIERS) return -1;
    let out = 0;
    let cut = -1;
    for (let i = n - 1; i > 0; i--) {
      out += fit.outlier[i];
      const run = n - i;
      if (run >= CHANGE_RUN && fit.outlier[i] && out >= CHANGE_FRACTION * run) cut = i;
      if (run >= CHANGE_RUN && out < 0.5 * run) break;
    }
    return cut;
  }

  private cut(at: number): void {
    if (this.model) this.carry = { cycle: this.cycleAt(this.model, this.samples[at - 1].t), first: this.samples[at] };
    else if (this.carry === null && this.previous) {
      this.carry = { cycle: this.cycleAt(this.previous, this.samples[at - 1].t), first: this.samples[at] };
    }
    this.samples = this.samples.slice(at);
    this.stride = 1;
  }

  private refresh(): void {
    if (!this.dirty) return;
    this.dirty = false;
    this.sortSamples();
    let e = this.evaluate(this.samples);
    if (e.consistent) {
      const at = this.changePoint(e.best!);
      if (at > 0) {
        this.cut(at);
        e = this.evaluate(this.samples);
      }
    } else if (this.count >= this.triedTails + MIN_INLIERS) {
      // Maybe only the older readings disagree: try the newest ones alone,
      // once in a while. (A fit that is good but not yet clear of the
      // others waits for more readings instead.)
      this.triedTails = this.count;
      for (let size = this.samples.length >> 1; size >= MIN_INLIERS; size >>= 1) {
        const tail = this.evaluate(this.samples.slice(this.samples.length - size));
        if (!tail.locked) continue;
        this.cut(this.samples.length - size);
        e = tail;
        break;
      }
    }
    this.model = e.locked ? this.modelFor(e.best!) : null;
    if (this.model) this.previous = this.model;
  }

  // The cycle a reading's showing began in, counted from the anchor's.
  private cycleOf(fit: Fit, s: Sample): number {
    const layout = fit.layout;
    const positions =
      s.key < 0 ? [controlPosition(layout, s.key)] : layout.positionsOf(Math.floor(s.key / BLOCK_SHARDS), s.key % BLOCK_SHARDS);
    const C = fit.timing.cycleMs;
    let best = Math.floor((s.t - fit.anchor) / C);
    if (positions.length > 0) best = -Infinity;
    for (const p of positions) {
      best = Math.max(best, Math.floor((s.t + READ_SLACK_MS - fit.anchor - fit.timing.offsetOf(p)) / C));
    }
    return best;
  }

  private cycleAt(model: Model, t: number): number {
    return model.base + Math.floor((t - model.fit.anchor) / model.fit.timing.cycleMs);
  }

  private modelFor(fit: Fit): Model {
    if (this.carry) {
      const base = this.carry.cycle - this.cycleOf(fit, this.carry.first);
      this.carry = null;
      return { fit, base };
    }
    if (this.previous) {
      // Where both fits agree: the middle of the newest reading's cycle.
      const C = fit.timing.cycleMs;
      const k = Math.floor((this.newest - fit.anchor) / C);
      return { fit, base: this.cycleAt(this.previous, fit.anchor + (k + 0.5) * C) - k };
    }
    return { fit, base: 1 - this.cycleOf(fit, this.first!) };
  }

  // Whether the readings so far tell the layout and speed.
  get locked(): boolean {
    this.refresh();
    return this.model !== null;
  }

  // The codes per frame found. Files of one or two blocks look the same
  // with several counts; the smallest of them is given.
  get codesPerFrame(): CodesPerFrame | null {
    this.refresh();
    return this.model ? (this.model.fit.layout.codesPerFrame as CodesPerFrame) : null;
  }

  get gridMs(): number | null {
    this.refresh();
    return this.model ? this.model.fit.gridMs : null;
  }

  get burstMs(): number | null {
    this.refresh();
    return this.model ? this.model.fit.burstMs : null;
  }

  get cycleMs(): number | null {
    this.refresh();
    return this.model ? this.model.fit.timing.cycleMs : null;
  }

  // When a code was last read: the sender may have stopped since.
  get lastReadingMs(): number | null {
    return Number.isFinite(this.newest) ? this.newest : null;
  }

  // The layout found, for whoever needs the positions themselves.
  get layout(): CycleLayout | null {
    this.refresh();
    return this.model ? this.model.fit.layout : null;
  }

  // What the sender shows at `atMs`.
  moment(atMs: number): CycleMoment | null {
    this.refresh();
    if (!this.model) return null;
    const { fit } = this.model;
    const C = fit.timing.cycleMs;
    const elapsed = mod(atMs - fit.anchor, C);
    const position = fit.timing.positionAt(elapsed);
    const step = fit.layout.stepAt(position);
    const stepIndex = position - step.start;
    const grid = step.key === "primary" || step.key === "repair";
    return {
      cycle: this.cycleAt(this.model, atMs),
      position,
      length: fit.layout.length,
      step: step.key,
      stepIndex,
      stepLength: step.end - step.start,
      row: grid ? Math.floor(stepIndex / fit.layout.groups) : stepIndex,
      rows: grid ? (step.end - step.start) / fit.layout.groups : step.end - step.start,
      elapsedMs: elapsed,
      cycleMs: C,
    };
  }

  // Milliseconds from `nowMs` until every block listed could be rebuilt,
  // were every code shown from then on read: for each block, the showing
  // of the `needed`-th of its missing shards in display order. Null while
  // the cycle is not known, or when a block lacks more than it can get.
  timeLeftMs(nowMs: number, blocks: Iterable<BlockNeed>): number | null {
    this.refresh();
    if (!this.model) {
      for (const need of blocks) if (need.needed > 0) return null;
      return 0;
    }
    const { fit } = this.model;
    const { layout, timing } = fit;
    const C = timing.cycleMs;
    const now = mod(nowMs - fit.anchor, C);
    const d = fit.gridMs;
    const primary0 = timing.offsetOf(layout.step("primary").start);
    const repair0 = timing.offsetOf(layout.step("repair").start);
    const primaryRows = DATA_SHARDS + PRIMARY_PARITY_SHARDS;
    // Wait from now until a position shown `offset` ms into the cycle for
    // `length` ms can be read.
    const wait = (offset: number, length: number) =>
      offset + length > now ? Math.max(0, offset - now) : offset + C - now;
    let waits = new Float64Array(BLOCK_SHARDS);
    let longest = 0;
    for (const need of blocks) {
      if (need.needed <= 0) continue;
      const missing = need.missing;
      if (missing.length < need.needed) return null;
      if (waits.length < missing.length) waits = new Float64Array(missing.length);
      if (need.block === layout.lastBlock) {
        for (let i = 0; i < missing.length; i++) {
          let w = Infinity;
          for (const p of layout.positionsOf(need.block, missing[i])) w = Math.min(w, wait(timing.offsetOf(p), timing.durationOf(p)));
          waits[i] = w;
        }
      } else {
        const group = Math.floor(need.block / layout.codesPerFrame);
        for (let i = 0; i < missing.length; i++) {
          const row = missing[i];
          const offset =
            row < primaryRows
              ? primary0 + (row * layout.groups + group) * d
              : repair0 + ((row - primaryRows) * layout.groups + group) * d;
          waits[i] = row >= 0 && row < BLOCK_SHARDS ? wait(offset, d) : Infinity;
        }
      }
      const w = nthSmallest(waits, missing.length, need.needed);
      if (!Number.isFinite(w)) return null;
      longest = Math.max(longest, w);
    }
    return longest;
  }
}

// The k-th smallest (from 1) of values[0..n). Shards given in ascending
// order wait in ascending order but for one wrap, which is read off
// directly; other orders are sorted.
function nthSmallest(values: Float64Array, n: number, k: number): number {
  let drop = -1;
  for (let i = 1; i < n; i++) {
    if (values[i] >= values[i - 1]) continue;
    if (drop >= 0) return values.subarray(0, n).slice().sort()[k - 1];
    drop = i;
  }
  if (drop < 0) return values[k - 1];
  if (values[n - 1] > values[0]) return values.subarray(0, n).slice().sort()[k - 1];
  return values[(drop + k - 1) % n];
}
