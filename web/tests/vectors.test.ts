// SPDX-License-Identifier: AGPL-3.0-or-later
// The streams and constants both receivers are held to: the desktop's
// tests run the same files (tests/vectors) through its own core.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import * as constants from "../src/core/constants.js";
import { CLOSING_PARITY_FRAMES, CLOSING_USEFUL_FRAMES, END_MS, OPENING_FRAMES, START_MS } from "../src/core/cycle.js";
import { memoryReceiver, readPackets } from "./support.js";

const vectors = (name: string) =>
  JSON.parse(readFileSync(new URL(`../../tests/vectors/${name}`, import.meta.url), "utf8"));

interface Stream {
  stream: string;
  take?: number;
  status: "complete" | "incomplete" | "failed";
  reason?: string;
  name?: string;
  size?: number;
  sha256?: string;
  extracted?: boolean;
}

describe("protocol vectors", () => {
  for (const v of vectors("streams.json").streams as Stream[]) {
    it(`${v.stream}${v.take ? `, first ${v.take} packets` : ""}: ${v.status}`, async () => {
      const { receiver } = memoryReceiver();
      const packets = readPackets(v.stream);
      for (const p of packets.slice(0, v.take ?? packets.length)) receiver.push(p);
      const status = receiver.failed ? "failed" : receiver.complete ? "complete" : "incomplete";
      assert.equal(status, v.status, receiver.failure ?? "");
      if (v.status === "failed") assert.equal(receiver.failureKind, v.reason);
      if (v.status !== "complete") return;
      const file = await receiver.finish();
      assert.deepEqual(file, { extracted: v.extracted, name: v.name, size: v.size, sha256: v.sha256 });
    });
  }

  it("the protocol's constants are the desktop's", () => {
    const expected = vectors("constants.json").constants as Record<string, number | string>;
    const ours: Record<string, unknown> = {
      ...constants,
      MAGIC: String.fromCharCode(...constants.MAGIC),
      START_FRAME_MS: START_MS,
      END_FRAME_MS: END_MS,
      OPENING_BURST_FRAMES: OPENING_FRAMES,
      CLOSING_USEFUL_FRAMES,
      CLOSING_PARITY_FRAMES,
    };
    for (const [name, value] of Object.entries(expected)) assert.equal(ours[name], value, name);
  });
});
