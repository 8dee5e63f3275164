// SPDX-License-Identifier: AGPL-3.0-or-later
// Where the sender's cycle stands, from the codes read and when: what is on
// the screen now, which cycle this is, and how long until every block can
// be rebuilt, counted from when the shards still missing are shown again.
import { CycleClock } from "../core/cycleclock.js";
import type { Outcome, Receiver } from "../core/receiver.js";
import type { CycleStatus } from "./messages.js";

// Codes read before the START are timed once it comes, up to this many.
const EARLY_KEPT = 4096;
// The time left costs a walk over the unfinished blocks: not on every
// status, and not at all for files no camera sends in a day.
const LEFT_EVERY_MS = 500;
const LEFT_MAX_BLOCKS = 200_000;
// Nothing read for this long: the sender stopped or the camera looks
// elsewhere, and the clock's forecast says nothing.
const STALE_MS = 3000;

const COUNTED: ReadonlySet<Outcome> = new Set(["newShard", "repeated", "start", "end"]);

export class Progress {
  private clock: CycleClock | null = null;
  private early: { header: Uint8Array; at: number }[] = [];
  private left: { at: number; millis: number | null } = { at: -Infinity, millis: null };

  packet(receiver: Receiver, packet: Uint8Array, outcome: Outcome, at: number): void {
    if (outcome === "early") {
      if (this.early.length < EARLY_KEPT) this.early.push({ header: packet.slice(0, 20), at });
      return;
    }
    if (!COUNTED.has(outcome)) return;
    if (!this.clock) {
      const m = receiver.metadata;
      if (!m) return;
      this.clock = new CycleClock(m.totalBlocks, m.transferSize);
      const id = m.transferId;
      for (const e of this.early) {
        const h = e.header;
        if (h[4] === id[0] && h[5] === id[1] && h[6] === id[2] && h[7] === id[3]) this.clock.observePacket(h, e.at);
      }
      this.early = [];
    }
    this.clock.observePacket(packet, at);
  }

  status(receiver: Receiver, now: number): CycleStatus | null {
    const clock = this.clock;
    if (!clock?.locked) return null;
    const moment = clock.moment(now);
    if (!moment) return null;
    const stale = now - (clock.lastReadingMs ?? -Infinity) > STALE_MS;
    if (stale) {
      this.left = { at: now, millis: null };
    } else if (now - this.left.at >= LEFT_EVERY_MS || now < this.left.at) {
      const millis = receiver.totalBlocks <= LEFT_MAX_BLOCKS ? clock.timeLeftMs(now, receiver.unfinishedBlocks()) : null;
      this.left = { at: now, millis };
    }
    // Between two recomputations the wait goes down with the clock.
    const left = this.left.millis === null ? null : Math.max(0, this.left.millis - (now - this.left.at));
    return {
      codesPerFrame: clock.codesPerFrame ?? 4,
      step: moment.step,
      stepDone: moment.row + 1,
      stepLength: moment.rows,
      cycle: moment.cycle,
      cycleMillis: moment.cycleMs,
      leftMillis: left,
    };
  }
}
