// SPDX-License-Identifier: AGPL-3.0-or-later
// The cycle's positions against a plain walk of the sender's schedule, and
// the clock inferring codes per frame, speed, step, cycle count and time
// left from a simulated camera filming that walk.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { BLOCK_BYTES, DATA_SHARDS, SHARD_SIZE, blocksForSize, lastBlockUsefulShards } from "../src/core/constants.js";
import { CycleLayout, CycleTiming, STEP_KEYS, type StepKey } from "../src/core/cycle.js";
import { type BlockNeed, CycleClock } from "../src/core/cycleclock.js";
import { packetKind, readPackets } from "./support.js";

// ---- The sender's schedule, walked the plain way: every frame built with
// its slots, then the cycle's positions one after the other.

type Slot = [block: number, shard: number];
type Kind = "START" | "GRID" | "END_PRIMARY" | "END";

interface Shown {
  position: number;
  step: StepKey;
  kind: Kind;
  burst: boolean;
  frame: number; // frame index, -1 for the START and END codes
  row: number; // shard row within the primary or repair pass, or -1
  slots: Slot[];
}

function schedulerFrames(blocks: number, useful: number, perFrame: number): { grid: Slot[][]; burst: Slot[][] } {
  const last = blocks - 1;
  const slot = (b: number, s: number): Slot =>
    b === last && s < DATA_SHARDS && useful > 0 && useful < DATA_SHARDS && s >= useful ? [b, s % useful] : [b, s];
  const grid: Slot[][] = [];
  for (let s = 0; s < 36; s++) {
    for (let g = 0; g < blocks; g += perFrame) {
      let group: number[] = [];
      for (let b = g; b < Math.min(g + perFrame, blocks); b++) group.push(b);
      while (group.length < perFrame) group.push(group[group.length - 1]);
      if (group.includes(last) && new Set(group).size > 1) {
        const k = s % perFrame;
        group = [...group.slice(k), ...group.slice(0, k)];
      }
      grid.push(group.map((b) => slot(b, s)));
    }
  }
  const burst: Slot[][] = [];
  const u = Math.min(useful, DATA_SHARDS);
  if (u > 0) {
    for (let k = 0; k < 8; k++) burst.push(Array(perFrame).fill([last, k < 6 ? k % u : 24 + ((k - 6) % 12)]));
  }
  return { grid, burst };
}

function referenceCycle(blocks: number, useful: number, perFrame: number): Shown[] {
  const { grid, burst } = schedulerFrames(blocks, useful, perFrame);
  const groups = grid.length / 36;
  const primary = 28 * groups;
  const out: Shown[] = [];
  const add = (step: StepKey, kind: Kind, frame: number, slots: Slot[], isBurst = false) => {
    const row = step === "primary" ? Math.floor(frame / groups) : step === "repair" ? Math.floor(frame / groups) - 28 : -1;
    out.push({ position: out.length, step, kind, burst: isBurst, frame, row, slots });
  };
  add("start", "START", -1, []);
  for (let k = 0; k < Math.min(2, burst.length); k++) add("open", "GRID", grid.length + k, burst[k], true);
  for (let f = 0; f < primary; f++) add("primary", "GRID", f, grid[f]);
  burst.forEach((b, k) => add("burst", "GRID", grid.length + k, b, true));
  for (let k = burst.length - 1; k >= 0; k--) add("reverse", "GRID", grid.length + k, burst[k], true);
  add("endPrimary", "END_PRIMARY", -1, []);
  for (let f = primary; f < grid.length; f++) add("repair", "GRID", f, grid[f]);
  burst.forEach((b, k) => add("tail", "GRID", grid.length + k, b, true));
  add("end", "END", -1, []);
  return out;
}

function delayOf(p: Shown, gridMs: number): number {
  if (p.kind === "START") return 800;
  if (p.kind !== "GRID") return 200;
  return p.burst ? Math.max(800, 4 * gridMs) : gridMs;
}

const fileOf = (blocks: number, useful: number) => (blocks - 1) * BLOCK_BYTES + useful * SHARD_SIZE;

describe("the cycle's positions", () => {
  // 6 blocks, 4 codes per frame, 147,000 bytes: 5 full blocks and 3 useful
  // shards in the last.
  const walk = referenceCycle(6, 3, 4);
  const layout = new CycleLayout(6, lastBlockUsefulShards(147_000, 6), 4);
  const text = (slots: Slot[]) => slots.map(([b, s]) => `B${b}.s${s}`).join(" ");

  it("the reference walk shows the six-block file's known frames and steps", () => {
    const frames: [number, string][] = [
      [0, "B0.s0 B1.s0 B2.s0 B3.s0"],
      [1, "B4.s0 B5.s0 B5.s0 B5.s0"],
      [3, "B5.s1 B5.s1 B5.s1 B4.s1"],
      [5, "B5.s2 B5.s2 B4.s2 B5.s2"],
      [7, "B5.s0 B4.s3 B5.s0 B5.s0"],
      [9, "B4.s4 B5.s1 B5.s1 B5.s1"],
      [47, "B5.s2 B4.s23 B5.s2 B5.s2"],
      [49, "B4.s24 B5.s24 B5.s24 B5.s24"],
      [56, "B0.s28 B1.s28 B2.s28 B3.s28"],
      [71, "B5.s35 B4.s35 B5.s35 B5.s35"],
    ];
    const { grid, burst } = schedulerFrames(6, 3, 4);
    for (const [f, slots] of frames) assert.equal(text(grid[f]), slots, `frame ${f}`);
    assert.deepEqual(
      burst.map((f) => f[0][1]),
      [0, 1, 2, 0, 1, 2, 24, 25],
    );
    const steps = STEP_KEYS.map((key) => {
      const at = walk.filter((p) => p.step === key);
      return `${key} ${at[0].position}-${at[at.length - 1].position}: ${at[0].frame}..${at[at.length - 1].frame}`;
    });
    assert.deepEqual(steps, [
      "start 0-0: -1..-1",
      "open 1-2: 72..73",
      "primary 3-58: 0..55",
      "burst 59-66: 72..79",
      "reverse 67-74: 79..72",
      "endPrimary 75-75: -1..-1",
      "repair 76-91: 56..71",
      "tail 92-99: 72..79",
      "end 100-100: -1..-1",
    ]);
  });

  it("gives the six-block file's steps, length and cycle times, and those of an empty and a one-block file", () => {
    assert.equal(layout.length, 101);
    assert.deepEqual(
      layout.steps.map((s) => [s.key, s.start, s.end - 1]),
      STEP_KEYS.map((key) => {
        const at = walk.filter((p) => p.step === key);
        return [key, at[0].position, at[at.length - 1].position];
      }),
    );
    assert.equal(new CycleTiming(layout, 41).cycleMs, 24_952);
    assert.equal(new CycleTiming(layout, 1000).cycleMs, 177_200);
    // An empty file has no burst; a 5,000-byte one is a single block.
    const empty = new CycleLayout(1, 0, 4);
    assert.equal(empty.length, 39);
    assert.deepEqual(
      empty.steps.filter((s) => s.end > s.start).map((s) => [s.key, s.start]),
      [
        ["start", 0],
        ["primary", 1],
        ["endPrimary", 29],
        ["repair", 30],
        ["end", 38],
      ],
    );
    assert.equal(new CycleTiming(empty, 41).cycleMs, 2_676);
    assert.equal(new CycleLayout(1, 5, 4).length, 65);
  });

  it("places the six-block file's shards where the walk shows them", () => {
    const cases: [number, number, number[]][] = [
      [0, 0, [3]],
      [4, 1, [3 + 3]],
      [1, 0, [3]],
      [4, 1, [6]], // frame 3
      [4, 35, [91]], // frame 71, the last repair frame
      [5, 3, []], // past the file's end: never shown
      [5, 24, [52, 65, 68, 98]], // frame 49, then burst frame 6 in the burst, reverse and tail
      // Rows 0, 3, ... 21 (frames 1, 7, ... 43), and burst frames 0 and 3.
      [5, 0, [1, 4, 10, 16, 22, 28, 34, 40, 46, 59, 62, 71, 74, 92, 95]],
    ];
    for (const [block, shard, positions] of cases) {
      assert.deepEqual(layout.positionsOf(block, shard), positions, `B${block}.s${shard}`);
    }
    assert.equal(layout.onlyPosition(5, 0), -1);
    assert.equal(layout.onlyPosition(5, 27), 58);
  });

  // Every shard's positions and every position's start time, over files
  // that exercise the padding, rotation, replacement and burst rules.
  const files: [blocks: number, useful: number, perFrame: number][] = [
    [6, 3, 4],
    [6, 3, 2],
    [6, 3, 1],
    [1, 5, 4],
    [1, 0, 4], // an empty file
    [1, 1, 2],
    [2, 24, 2],
    [5, 24, 4],
    [3, 20, 2],
    [9, 13, 4],
    [7, 12, 1],
  ];
  for (const [blocks, useful, perFrame] of files) {
    it(`${blocks} blocks, ${useful} useful shards in the last, ${perFrame} per frame: matches the walk`, () => {
      const walkOf = referenceCycle(blocks, useful, perFrame);
      const l = new CycleLayout(blocks, lastBlockUsefulShards(fileOf(blocks, useful), blocksForSize(fileOf(blocks, useful))), perFrame);
      assert.equal(l.totalBlocks, blocksForSize(fileOf(blocks, useful)));
      assert.equal(l.length, walkOf.length);
      for (let b = 0; b < blocks; b++) {
        for (let s = 0; s < 36; s++) {
          const shown = walkOf.filter((p) => p.slots.some(([pb, ps]) => pb === b && ps === s)).map((p) => p.position);
          assert.deepEqual(l.positionsOf(b, s), shown, `B${b}.s${s}`);
        }
      }
      for (const gridMs of [41, 250]) {
        const timing = new CycleTiming(l, gridMs);
        let at = 0;
        for (const p of walkOf) {
          assert.equal(timing.offsetOf(p.position), at, `start of position ${p.position} at ${gridMs} ms`);
          assert.equal(l.stepAt(p.position).key, p.step);
          assert.equal(timing.positionAt(at + delayOf(p, gridMs) / 2), p.position);
          at += delayOf(p, gridMs);
        }
        assert.equal(timing.cycleMs, at);
      }
    });
  }
});

// ---- A sender playing cycles and a camera filming it.

function random(seed: number): () => number {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
}

interface Showing extends Shown {
  at: number; // appearance
  until: number;
  cycle: number; // counted from the camera's first cycle
}

// From time 0 the sender plays from position `fromPosition` of the first
// layout on; at a change's time it goes on with the next position in the
// new layout (limited to its last), as the transfer screen does.
interface Play {
  blocks: number;
  useful: number;
  perFrame: number;
  gridMs: number;
  fromMs?: number; // when this layout starts (the first: at 0)
}

function play(plays: Play[], fromPosition: number, untilMs: number): Showing[] {
  const out: Showing[] = [];
  let t = 0;
  let cycle = 1;
  let k = 0;
  let walk = referenceCycle(plays[0].blocks, plays[0].useful, plays[0].perFrame);
  let position = fromPosition;
  while (t < untilMs) {
    if (k + 1 < plays.length && t >= plays[k + 1].fromMs!) {
      k++;
      walk = referenceCycle(plays[k].blocks, plays[k].useful, plays[k].perFrame);
      position = Math.min(position, walk.length - 1);
    }
    const p = walk[position];
    const length = delayOf(p, plays[k].gridMs);
    out.push({ ...p, at: t, until: t + length, cycle });
    t += length;
    position++;
    if (position === walk.length) {
      position = 0;
      cycle++;
    }
  }
  return out;
}

interface Camera {
  seed: number;
  lose?: number; // share of showings of a code never read
  readChance?: number; // per camera frame while a code is up
}

interface Reading {
  t: number;
  cycle: number; // of the showing read
  block: number; // -1 for START and END codes
  shard: number;
  kind?: "start" | "endPrimary" | "end";
}

// A 30 fps camera: each code is read in the frames taken while it is up,
// with `readChance`, unless that showing of it is lost; frames are taken
// within 2 ms of their time, and one in ten is stamped a frame early or
// late.
function film(showings: Showing[], camera: Camera, untilMs: number): Reading[] {
  const rnd = random(camera.seed);
  const lose = camera.lose ?? 0.1;
  const chance = camera.readChance ?? 0.8;
  const out: Reading[] = [];
  const lost = new Map<string, boolean>();
  let s = 0;
  const frame = 1000 / 30;
  for (let f = rnd() * frame; f < untilMs; f += frame) {
    const shot = f + (rnd() - 0.5) * 4;
    while (s < showings.length && showings[s].until <= shot) s++;
    const on = showings[s];
    if (!on || on.at > shot) continue;
    const stamp = shot + (rnd() < 0.05 ? frame : rnd() < 0.05 ? -frame : 0);
    const codes: Reading[] =
      on.kind === "GRID"
        ? [...new Map(on.slots.map(([b, sh]) => [`${b}.${sh}`, { t: stamp, cycle: on.cycle, block: b, shard: sh }])).values()]
        : [
            {
              t: stamp,
              cycle: on.cycle,
              block: -1,
              shard: -1,
              kind: on.kind === "START" ? "start" : on.kind === "END" ? "end" : "endPrimary",
            },
          ];
    for (const c of codes) {
      const key = `${on.at}:${c.block}.${c.shard}`;
      if (!lost.has(key)) lost.set(key, rnd() < lose);
      if (!lost.get(key) && rnd() < chance) out.push(c);
    }
  }
  return out;
}

function feed(clock: CycleClock, r: Reading): void {
  if (r.kind === "start") clock.observeStart(r.t);
  else if (r.kind) clock.observeEnd(r.kind, r.t);
  else clock.observe(r.block, r.shard, r.t);
}

// What the receiver holds: per block the shards read (and the last
// block's zero shards, known without being read).
class Held {
  readonly shards: Set<number>[];
  constructor(
    readonly blocks: number,
    readonly useful: number,
  ) {
    this.shards = Array.from({ length: blocks }, () => new Set<number>());
    if (useful > 0) for (let s = useful; s < DATA_SHARDS; s++) this.shards[blocks - 1].add(s);
  }
  add(block: number, shard: number): void {
    if (block >= 0 && this.shards[block].size < DATA_SHARDS) this.shards[block].add(shard);
  }
  needs(): BlockNeed[] {
    return this.shards.flatMap((held, block) =>
      held.size >= DATA_SHARDS
        ? []
        : [
            {
              block,
              needed: DATA_SHARDS - held.size,
              missing: Array.from({ length: 36 }, (_, s) => s).filter(
                (s) => !held.has(s) && (block < this.blocks - 1 || s >= DATA_SHARDS || s < this.useful || this.useful === 0),
              ),
            },
          ],
    );
  }
  done(): number {
    return this.shards.filter((h) => h.size >= DATA_SHARDS).length;
  }
}

// When a reader that read every code shown from `now` on would have every
// block: each block's finish is the appearance (or now, for a code already
// up) of the code that gives it enough.
function perfectFinish(showings: Showing[], held: Held, now: number): number {
  const have = held.shards.map((h) => new Set(h));
  let open = have.filter((h) => h.size < DATA_SHARDS).length;
  if (open === 0) return 0;
  for (const p of showings) {
    if (p.until <= now) continue;
    for (const [b, s] of p.slots) {
      if (have[b].size >= DATA_SHARDS || have[b].has(s)) continue;
      have[b].add(s);
      if (have[b].size === DATA_SHARDS && --open === 0) return Math.max(now, p.at) - now;
    }
  }
  throw new Error("the walk ends before every block is complete");
}

const showingAt = (showings: Showing[], t: number) => showings.find((p) => p.at <= t && t < p.until)!;

interface Check {
  now: number;
  showing: Showing; // up at `now`
  showings: Showing[];
  clock: CycleClock;
  held: Held;
  cycle: (s: Showing) => number; // its cycle as the clock should count it
}

interface Scenario {
  blocks: number;
  useful: number;
  plays: Omit<Play, "blocks" | "useful">[];
  fromPosition: number;
  camera: Camera;
  checks: number[]; // ms after the sender's start, each moved to the middle of a showing
  // Shards the reader is made to miss, whatever the camera reads.
  miss?: (block: number, shard: number, t: number) => boolean;
}

// Plays, films and feeds the clock, calling `check` at each check time
// with what was read until then.
function simulate(sc: Scenario, check: (c: Check) => void): void {
  const plays = sc.plays.map((p) => ({ ...p, blocks: sc.blocks, useful: sc.useful }));
  const last = sc.checks[sc.checks.length - 1];
  const longest = Math.max(...plays.map((p) => new CycleTiming(new CycleLayout(p.blocks, p.useful, p.perFrame), p.gridMs).cycleMs));
  const showings = play(plays, sc.fromPosition, last + 3 * longest);
  const readings = film(showings, sc.camera, last + 1).filter((r) => !sc.miss?.(r.block, r.shard, r.t));
  const firstCycle = readings[0].cycle;
  const size = fileOf(sc.blocks, sc.useful);
  const clock = new CycleClock(blocksForSize(size), size);
  const held = new Held(sc.blocks, sc.useful);
  let next = 0;
  for (const at of sc.checks) {
    const on = showingAt(showings, at);
    const now = (on.at + on.until) / 2;
    for (; next < readings.length && readings[next].t <= now; next++) {
      const r = readings[next];
      feed(clock, r);
      if (r.kind === undefined) held.add(r.block, r.shard);
    }
    check({ now, showing: on, showings, clock, held, cycle: (s) => s.cycle - firstCycle + 1 });
  }
}

// Two camera frames: a reader sees a code up to a frame after it appears,
// and the clock's idea of "appears" comes from such readings.
const FRAMES_2 = 67;

// The clock follows the sender: layout, delay (within `delay`, a share: a
// couple of seconds of grid frames tell it to 1 or 2 %),
// step, position and cycle count at `now`, and time left within `leftMs`
// of a perfect reader's.
function checkFollowing(c: Check, perFrame: number, gridMs: number, delay = 0.02, leftMs = FRAMES_2): void {
  const { clock, now, showing } = c;
  const at = `at ${Math.round(now)} ms`;
  assert.equal(clock.locked, true, `locked ${at}`);
  assert.equal(clock.codesPerFrame, perFrame, `codes per frame ${at}`);
  assert.ok(Math.abs(clock.gridMs! - gridMs) < gridMs * delay, `grid delay ${clock.gridMs} for ${gridMs} ${at}`);
  const m = clock.moment(now)!;
  assert.deepEqual([m.step, m.position, m.cycle], [showing.step, showing.position, c.cycle(showing)], `moment ${at}`);
  if (showing.row >= 0) assert.deepEqual([m.row, m.rows], [showing.row, showing.step === "primary" ? 28 : 8]);
  const truth = perfectFinish(c.showings, c.held, now);
  const left = clock.timeLeftMs(now, c.held.needs())!;
  assert.ok(Math.abs(left - truth) <= leftMs, `time left ${Math.round(left)} ms for ${Math.round(truth)} ms ${at}`);
}

describe("the cycle clock", () => {
  it("knows nothing before readings tell it", () => {
    const clock = new CycleClock(10, fileOf(10, 13));
    assert.equal(clock.locked, false);
    assert.equal(clock.timeLeftMs(0, [{ block: 0, needed: 24, missing: [...Array(36).keys()] }]), null);
    assert.equal(clock.moment(0), null);
    clock.observeStart(0);
    clock.observe(0, 0, 1600);
    clock.observe(1, 0, 1600 + 83);
    assert.equal(clock.locked, false);
    assert.equal(clock.cycleMs, null);
    // Nothing left to wait for needs no clock.
    assert.equal(clock.timeLeftMs(0, [{ block: 3, needed: 0, missing: [] }]), 0);
  });

  // Ten blocks, the last with 13 useful shards; the camera starts with the
  // sender somewhere in its primary pass, loses a quarter of the showings
  // and reads a code in 80 % of the frames it is up in.
  for (const perFrame of [1, 2, 4]) {
    for (const gridMs of [41, 50, 83, 166]) {
      it(`finds ${perFrame} codes per frame at ${gridMs} ms a frame, where the cycle is and what is left`, () => {
        const cycleMs = new CycleTiming(new CycleLayout(10, 13, perFrame), gridMs).cycleMs;
        const length = new CycleLayout(10, 13, perFrame).length;
        simulate(
          {
            blocks: 10,
            useful: 13,
            plays: [{ perFrame, gridMs }],
            fromPosition: Math.floor(length * 0.3),
            camera: { seed: perFrame * 1000 + gridMs, lose: 0.25 },
            checks: [0.45, 0.8, 1.2].map((f) => f * cycleMs),
          },
          (c) => {
            checkFollowing(c, perFrame, gridMs);
            // Across the next wrap the count goes up by one.
            const wrap = c.showings.find((s) => s.kind === "START" && s.at > c.now)!;
            assert.deepEqual(
              [c.clock.moment(wrap.at - 100)!.cycle, c.clock.moment(wrap.at + 100)!.cycle],
              [c.cycle(wrap) - 1, c.cycle(wrap)],
            );
          },
        );
      });
    }
  }
});

describe("the cycle clock over whole transfers", () => {
  // The fixtures hold the packets pollenwick-export shows, one code per
  // frame, position by position.
  for (const [name, size] of [
    ["three-blocks", 70_000],
    ["one-byte", 1],
    ["empty", 0],
  ] as const) {
    it(`${name}: the exported cycle is where the layout puts it, and two of its cycles at 83 ms lock`, () => {
      const packets = readPackets(name);
      const blocks = blocksForSize(size);
      const layout = new CycleLayout(blocks, lastBlockUsefulShards(size, blocks), 1);
      assert.equal(packets.length, layout.length);
      packets.forEach((p, position) => {
        const k = packetKind(p);
        const step = layout.stepAt(position).key;
        if (k.type === 2) assert.ok(layout.positionsOf(k.block, k.shard).includes(position), `B${k.block}.s${k.shard}`);
        else assert.equal(step, k.type === 1 ? "start" : k.type === 3 ? "endPrimary" : "end");
      });
      const timing = new CycleTiming(layout, 83);
      const clock = new CycleClock(blocks, size);
      for (let cycle = 0; cycle < 2; cycle++) {
        packets.forEach((p, position) => clock.observePacket(p, cycle * timing.cycleMs + timing.offsetOf(position) + 12));
      }
      assert.equal(clock.codesPerFrame, 1);
      assert.ok(Math.abs(clock.gridMs! - 83) < 0.1);
      assert.deepEqual([clock.moment(2 * timing.cycleMs + 100)!.cycle, clock.moment(2 * timing.cycleMs + 100)!.step], [3, "start"]);
    });
  }

  it("16 of 32 blocks done, the rest waiting for the repair pass: the time until it has shown them", () => {
    // 32 full blocks, 4 codes a frame at 50 ms (24 a second on a 60 Hz
    // screen). Half the blocks miss 8 shards of the primary pass.
    const missed = new Set([0, 1, 2, 3, 24, 25, 26, 27]);
    const cycleMs = new CycleTiming(new CycleLayout(32, 24, 4), 50).cycleMs;
    const burstAt = 800 + 2 * 800 + 224 * 50;
    simulate(
      {
        blocks: 32,
        useful: 24,
        plays: [{ perFrame: 4, gridMs: 50 }],
        fromPosition: 0,
        camera: { seed: 7, lose: 0, readChance: 1 },
        miss: (block, shard, t) => block >= 16 && missed.has(shard) && t < cycleMs / 2,
        checks: [burstAt + 400],
      },
      (c) => {
        assert.equal(c.held.done(), 16);
        assert.equal(c.showing.step, "burst");
        checkFollowing(c, 4, 50);
        // The rest of the burst, its reverse, END_PRIMARY and four rows of
        // the repair pass (the last group's code of the fourth is the 32nd
        // position); the old estimate, what is missing over the speed, said
        // about 1 s.
        assert.ok(Math.abs(c.clock.timeLeftMs(c.now, c.held.needs())! - (400 + 7 * 800 + 8 * 800 + 200 + 31 * 50)) <= FRAMES_2);
      },
    );
  });

  it("follows the sender from 4 codes at 83 ms to 2 codes at 50 ms in the middle of a cycle", () => {
    const first = new CycleTiming(new CycleLayout(10, 13, 4), 83).cycleMs;
    const second = new CycleTiming(new CycleLayout(10, 13, 2), 50).cycleMs;
    const change = 1.3 * first;
    simulate(
      {
        blocks: 10,
        useful: 13,
        plays: [
          { perFrame: 4, gridMs: 83 },
          { perFrame: 2, gridMs: 50, fromMs: change },
        ],
        fromPosition: 20,
        camera: { seed: 11, lose: 0.3 },
        // The first check after the change follows the repair pass.
        checks: [1.1 * first, change + 0.75 * second, change + 1.2 * second],
      },
      (c) => {
        if (c.now < change) checkFollowing(c, 4, 83);
        else checkFollowing(c, 2, 50);
      },
    );
  });

  it("a file of one block: every count lays it out alike, and the smallest is given", () => {
    const cycleMs = new CycleTiming(new CycleLayout(1, 5, 4), 41).cycleMs;
    simulate(
      {
        blocks: 1,
        useful: 5,
        plays: [{ perFrame: 4, gridMs: 41 }],
        fromPosition: 30,
        camera: { seed: 5 },
        checks: [2.2 * cycleMs, 3.1 * cycleMs],
      },
      (c) => {
        // Whatever was read, the block still lacks 3 shards: 19 are zero,
        // 26 and 27 held.
        c.held.shards[0] = new Set([26, 27, ...Array.from({ length: 19 }, (_, i) => 5 + i)]);
        // Only the 10 parity shards past the bursts' tell the delay, and
        // the grid frames are 1.5 s of the cycle's 23.5.
        checkFollowing(c, 1, 41, 0.03);
      },
    );
  });

  it("3,000 blocks: a cycle of 18 minutes predicted from 20 seconds of it", () => {
    simulate(
      {
        blocks: 3000,
        useful: 24,
        plays: [{ perFrame: 4, gridMs: 41 }],
        fromPosition: 5000,
        camera: { seed: 3 },
        checks: [20_000],
      },
      (c) => {
        // 20 s tell the delay to about a hundredth of a millisecond: some
        // tenths of a second over the 12 minutes until every block has 24.
        const truth = perfectFinish(c.showings, c.held, c.now);
        assert.ok(truth > 700_000);
        checkFollowing(c, 4, 41, 0.001, FRAMES_2 + truth / 2000);
      },
    );
  });
});
