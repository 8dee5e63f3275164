// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving core on the codes of cycles written by pollenwick-export.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { describe, it } from "node:test";
import { crc32 } from "../src/core/crc32.js";
import { BLOCK_DONE, type Outcome, Receiver } from "../src/core/receiver.js";
import { memoryFiles, receiverOptions } from "../src/core/storage.js";
import { StateError, decodeState, encodeState } from "../src/core/receiver-state.js";
import { contentOf, fixture, memoryReceiver, packetKind, readPackets } from "./support.js";

const SHARD = 2;
const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex").toUpperCase();

interface Case {
  label: string;
  packets: () => Uint8Array[];
  // The fixture whose file comes out, or the blocks still short and why not.
  file?: string;
  extracted?: boolean;
  short?: { block: number; shardsShort: number }[];
  failure?: RegExp;
  counts?: Partial<{ invalid: number; foreign: number }>;
  reasons?: Record<string, number>;
}

const three = readPackets("three-blocks");
const lose = (packets: Uint8Array[], gone: (block: number, shard: number) => boolean) =>
  packets.filter((p) => {
    const k = packetKind(p);
    return k.type !== SHARD || !gone(k.block, k.shard);
  });
// The three-block file's last block holds 11 data shards: 0 to 10 and the
// parity shards are shown, 11 to 23 are known to be zero.
const twelveOfEach = (block: number, shard: number) => (block < 2 ? shard < 12 : shard < 11 || shard === 24);

// The START `start` announcing a file of `size` bytes, its CRC made again;
// with `unpacked`, only the size of the file inside the automatic ZIP.
function announcing(start: Uint8Array, size: number, unpacked = false): Uint8Array {
  const out = start.slice();
  const payload = out.subarray(20);
  const v = new DataView(payload.buffer, payload.byteOffset);
  let at = 0;
  for (let entry = 0; entry < (unpacked ? 1 : 2); entry++) {
    at += 2 + v.getUint16(at);
    v.setBigUint64(at, BigInt(size));
    at += 40;
  }
  if (!unpacked) v.setUint32(at + 2, Math.ceil(size / 28_800));
  new DataView(out.buffer).setUint32(16, crc32(payload));
  return out;
}

function corrupt(packets: Uint8Array[], pick: (block: number, shard: number) => boolean, at: number): Uint8Array[] {
  return packets.map((p) => {
    const k = packetKind(p);
    if (k.type !== SHARD || !pick(k.block, k.shard)) return p;
    const out = p.slice();
    out[at] ^= 0x40;
    return out;
  });
}

// A packet of the same shard with other bytes but a CRC of its own.
function forged(packets: Uint8Array[], block: number, shard: number): Uint8Array {
  const p = packets.find((q) => packetKind(q).type === SHARD && packetKind(q).block === block && packetKind(q).shard === shard)!;
  const other = readPackets("other").find((q) => packetKind(q).type === SHARD && packetKind(q).block === block && packetKind(q).shard === shard)!;
  const out = other.slice();
  out.set(p.subarray(4, 8), 4);
  return out;
}

const cases: Case[] = [
  { label: "a whole cycle", packets: () => three, file: "three-blocks" },
  { label: "12 shards of every block lost", packets: () => lose(three, twelveOfEach), file: "three-blocks" },
  {
    // The copies shown later must agree with the checksums of the shards
    // each block was rebuilt without.
    label: "12 shards of every block lost, then a whole cycle",
    packets: () => [...lose(three, twelveOfEach), ...three],
    file: "three-blocks",
  },
  {
    label: "13 shards of block 1 lost",
    packets: () => lose(three, (b, s) => b === 1 && s < 13),
    short: [{ block: 1, shardsShort: 1 }],
  },
  {
    label: "the last block one shard short",
    packets: () => lose(three, (b, s) => b === 2 && (s < 11 || s === 24 || s === 25)),
    short: [{ block: 2, shardsShort: 1 }],
  },
  {
    label: "two transfers mixed",
    packets: () => {
      const other = readPackets("other");
      return three.flatMap((p, i) => (i < other.length ? [p, other[i]] : [p]));
    },
    file: "three-blocks",
    counts: { foreign: readPackets("other").length },
  },
  {
    label: "started in the middle of a cycle",
    packets: () => [...three.slice(60), ...three.slice(0, 60)],
    file: "three-blocks",
  },
  {
    // The repair pass gives blocks 0 and 1 eight shards each; the last
    // block is shown again after it and has enough.
    label: "from the end of the first pass, then the next START",
    packets: () => [...three.slice(three.findIndex((p) => packetKind(p).type === 3)), three[0]],
    short: [
      { block: 0, shardsShort: 16 },
      { block: 1, shardsShort: 16 },
    ],
  },
  {
    label: "one byte changed in a shard",
    packets: () => corrupt(three, (b, s) => b === 0 && s === 5, 400),
    file: "three-blocks",
    reasons: { "CRC32 inválido": 1 },
  },
  {
    label: "the CRC of 12 data shards of block 0 damaged",
    packets: () => corrupt(three, (b, s) => b === 0 && s < 12, 17),
    file: "three-blocks",
    reasons: { "CRC32 inválido": 12 },
  },
  {
    label: "a shard seen with two contents",
    packets: () => {
      const at = three.findIndex((p) => packetKind(p).block === 0 && packetKind(p).shard === 30) + 1;
      return [...three.slice(0, at), forged(three, 0, 30), ...three.slice(at)];
    },
    failure: /^shard inconsistente 0:30$/,
  },
  {
    label: "another content for a shard its block was rebuilt without",
    packets: () => [...lose(three, (b, s) => b === 0 && s === 3), forged(three, 0, 3)],
    failure: /^shard inconsistente 0:3$/,
  },
  {
    label: "a shard seen with two contents before START",
    packets: () => [forged(three, 0, 3), ...three.slice(1), three[0]],
    failure: /^shard inconsistente 0:3$/,
  },
  {
    label: "an END that disagrees with START",
    packets: () => {
      // Another transfer's END (digest, 2 blocks) under this one's id.
      const end = readPackets("other").find((p) => packetKind(p).type === 4)!.slice();
      end.set(three[0].subarray(4, 8), 4);
      return [three[0], end];
    },
    failure: /^END no concuerda con START$/,
  },
  { label: "automatic ZIP", packets: () => readPackets("auto-zip"), file: "auto-zip", extracted: true },
  { label: "empty file", packets: () => readPackets("empty"), file: "empty" },
  { label: "empty file, its START alone", packets: () => readPackets("empty").slice(0, 1), file: "empty" },
  { label: "1 byte", packets: () => readPackets("one-byte"), file: "one-byte" },
];

// Shards awaiting their block wait in memory, and past a number of them in
// the spool file; the checksums of rebuilt blocks are written to their file
// a few blocks at a time: the outcomes are the same either way.
// A third time as a page reloaded every few packets would: the state kept,
// written out and read back, and a new receiver going on over the same
// files.
for (const [title, options, restoreEvery] of [
  ["receiving exported cycles", {}, 0],
  [
    "receiving exported cycles, all but 2 waiting shards in the spool file, checksums written every 2 blocks",
    { spoolInMemory: 2, checksumsInMemory: 2 },
    0,
  ],
  ["receiving exported cycles, the page reloaded every 7 packets", { spoolInMemory: 3 }, 7],
] as const) {
  describe(title, () => {
    for (const c of cases) {
      it(c.label, async () => {
        const m = memoryReceiver(options);
        const { part, extracted } = m;
        let receiver = m.receiver;
        const outcomes: Outcome[] = [];
        let n = 0;
        for (const p of c.packets()) {
          outcomes.push(receiver.push(p));
          if (receiver.failed) break;
          const state = restoreEvery && ++n % restoreEvery === 0 ? receiver.saveState() : null;
          if (state) receiver = Receiver.restore(m, decodeState(encodeState(state, n)).state, options);
        }
        for (const [k, v] of Object.entries(c.counts ?? {})) assert.equal(receiver.counts[k as "invalid"], v, k);
        if (c.reasons) assert.deepEqual(receiver.counts.invalidReasons, c.reasons);
        if (c.failure) {
          assert.ok(receiver.failed, "the transfer fails");
          assert.match(receiver.failure, c.failure);
          assert.equal(receiver.failureKind, "conflict");
          assert.equal(outcomes.at(-1), "conflict");
          assert.equal(receiver.push(three[0]), "ignored");
          await assert.rejects(receiver.finish(), /./);
          return;
        }
        if (c.short) {
          assert.ok(!receiver.complete);
          assert.deepEqual(receiver.shortBlocks(10), c.short);
          assert.equal(receiver.shardsMissing, c.short.reduce((n, b) => n + b.shardsShort, 0));
          return;
        }
        const f = fixture(c.file!);
        const original = contentOf(f);
        assert.ok(receiver.complete, "the file is complete");
        assert.ok(!receiver.failed, receiver.failure);
        assert.deepEqual(receiver.shortBlocks(10), []);
        assert.equal(receiver.shardsMissing, 0);
        assert.ok(receiver.blockProgress().every((b) => b === BLOCK_DONE));
        const result = await receiver.finish();
        assert.deepEqual(result, { extracted: !!c.extracted, name: f.file, size: f.size, sha256: sha(original) });
        const out = c.extracted ? extracted : part;
        assert.deepEqual(out.contents(), original);
      });
    }
  });
}

describe("the receiving core", () => {
  it("counts what each packet did", () => {
    const { receiver } = memoryReceiver();
    const one = readPackets("one-byte");
    const shard = one.find((p) => packetKind(p).type === SHARD)!;
    const end = one.find((p) => packetKind(p).type === 4)!;
    assert.equal(receiver.push(shard), "early");
    assert.equal(receiver.push(shard), "repeated");
    assert.equal(receiver.push(end), "early");
    assert.equal(receiver.push(new Uint8Array(5)), "invalid");
    assert.equal(receiver.push(three[0]), "start");
    assert.equal(receiver.counts.foreign, 3, "what came early of another transfer");
    assert.equal(receiver.push(one[0]), "foreign");
    assert.equal(receiver.push(three[0]), "repeated");
    const next = three.find((p) => packetKind(p).type === SHARD)!;
    assert.equal(receiver.push(next), "newShard");
    assert.equal(receiver.push(next), "repeated");
    // One shard of the last block, which needs 11 (its other 13 data shards
    // are zero): 2 of 24ths; nothing of the others.
    assert.deepEqual(Array.from(receiver.blockProgress()), [0, 0, 2]);
    assert.equal(receiver.push(three.find((p) => packetKind(p).type === 3)!), "end");
    assert.ok(receiver.endSeen);
    assert.deepEqual(receiver.counts.invalidReasons, { "paquete demasiado corto": 1 });
    assert.equal(receiver.shortId, "555AA366");
    assert.equal(receiver.metadata!.transferName, "three.bin");
  });

  it("keeps the given number of waiting shards in memory and the rest in the spool file", async () => {
    const { receiver, spool, part } = memoryReceiver({ spoolInMemory: 5 });
    // The first pass leaves every block one shard short.
    const first = lose(three, (b, s) => s < 13 || (b === 2 && s >= 24 && s < 26));
    for (const p of first) receiver.push(p);
    const waiting = receiver.counts.newShards;
    assert.equal(receiver.blocksComplete, 0);
    assert.equal(waiting, 23 + 23 + 10);
    // Slots 0 to 4 are held in memory, 5 and up are written at their place.
    assert.equal(spool.size(), waiting * 1200);
    assert.ok(spool.contents().subarray(0, 5 * 1200).every((b) => b === 0), "slots 0 to 4 never written");
    for (const p of three) receiver.push(p);
    assert.ok(receiver.complete);
    await receiver.finish();
    assert.deepEqual(part.contents(), contentOf(fixture("three-blocks")));
  });

  it("draws the block map in at most the cells asked for", () => {
    const { receiver } = memoryReceiver();
    const of = (block: number) => three.filter((p) => packetKind(p).type === SHARD && packetKind(p).block === block);
    receiver.push(three[0]);
    for (const p of of(0)) receiver.push(p);
    // Three blocks in two cells: blocks 0 and 1, then block 2.
    assert.deepEqual(Array.from(receiver.blockProgress(2)), [12, 0]);
    assert.deepEqual(Array.from(receiver.blockProgress()), [BLOCK_DONE, 0, 0]);
    for (const p of of(1)) receiver.push(p);
    assert.deepEqual(Array.from(receiver.blockProgress(2)), [BLOCK_DONE, 0]);
    assert.deepEqual(Array.from(receiver.blockProgress(1)), [16]);
  });

  it("keeps the map and the short blocks small for a START of 2^32 - 1 blocks", () => {
    const { receiver } = memoryReceiver();
    assert.equal(receiver.push(announcing(three[0], 28_800 * (2 ** 32 - 1))), "start");
    assert.equal(receiver.totalBlocks, 2 ** 32 - 1);
    const map = receiver.blockProgress();
    assert.equal(map.length, 1024);
    assert.ok(map.every((v) => v === 0));
    assert.deepEqual(receiver.shortBlocks(2), [
      { block: 0, shardsShort: 24 },
      { block: 1, shardsShort: 24 },
    ]);
  });

  it("refuses a file larger than the storage has room for", () => {
    const { receiver } = memoryReceiver({ spaceAvailable: () => 69_999 });
    assert.equal(receiver.push(three[0]), "conflict");
    assert.ok(receiver.tooLarge);
    assert.match(receiver.failure, /70000 bytes/);
  });

  it("holds a bounded number of shards, of a bounded number of transfers, before any START", async () => {
    const { receiver, spool, part } = memoryReceiver({ spoolInMemory: 0, earlyShards: 300 });
    const shard = three.find((p) => packetKind(p).type === SHARD)!;
    // Shards of 20 other transfers and of blocks no file has, by thousands.
    for (let i = 0; i < 5000; i++) {
      const p = shard.slice();
      p[4] = i % 20;
      new DataView(p.buffer).setUint32(8, 1000 + i);
      assert.equal(receiver.push(p), "early");
    }
    assert.ok(spool.size() <= 300 * 1200, `spool of ${spool.size()} bytes`);
    for (const p of three) receiver.push(p);
    assert.ok(receiver.complete && !receiver.failed, receiver.failure);
    await receiver.finish();
    assert.deepEqual(part.contents(), contentOf(fixture("three-blocks")));
  });

  it("refuses an automatic ZIP unpacking to more than memory files hold, before storing a shard", () => {
    // The storage cannot tell the room it has, as without a private file system.
    const files = memoryFiles();
    const receiver = new Receiver(files, receiverOptions("memory", () => undefined));
    const zip = readPackets("auto-zip");
    assert.equal(receiver.push(announcing(zip[0], 1.5 * 2 ** 30, true)), "conflict");
    assert.ok(receiver.tooLarge);
    for (const p of zip.slice(1, 200)) assert.equal(receiver.push(p), "ignored");
    assert.deepEqual([files.spool.size(), files.part.size(), files.extracted.size()], [0, 0, 0]);
    // Private files are bounded by the room the storage has.
    assert.equal(new Receiver(memoryFiles(), receiverOptions("private", () => undefined)).push(announcing(zip[0], 1.5 * 2 ** 30, true)), "start");
  });

  it("fails an automatic ZIP announcing more than any storage holds, whatever room it tells", () => {
    const zip = readPackets("auto-zip");
    for (const [kind, room] of [["private", undefined], ["memory", undefined], ["private", 2 ** 40]] as const) {
      const receiver = new Receiver(memoryFiles(), receiverOptions(kind, () => room));
      assert.equal(receiver.push(announcing(zip[0], 2 ** 60, true)), "conflict", kind);
      assert.ok(receiver.tooLarge, kind);
      assert.match(receiver.failure ?? "", /no cabe/);
    }
  });

  it("finds a rebuilt file that does not match its digest", async () => {
    const { receiver, part } = memoryReceiver();
    for (const p of readPackets("one-byte")) receiver.push(p);
    part.write(0, new Uint8Array([part.contents()[0] ^ 1]));
    await assert.rejects(receiver.finish(), /el SHA-256 del archivo recibido no coincide con el anunciado/);
    assert.equal(receiver.failureKind, "check");
  });
});

describe("the kept state of a receiver", () => {
  const pushAll = (receiver: Receiver, packets: Uint8Array[]) => {
    for (const p of packets) receiver.push(p);
  };

  it("goes on from an older state after a crash overwrote its spool slots", async () => {
    // Every waiting shard goes to the spool file; the state is kept halfway
    // through the first pass, then blocks complete and their slots are
    // reused before the browser dies without keeping another state.
    const m = memoryReceiver({ spoolInMemory: 0 });
    const first = lose(three, (b, s) => s === 5);
    const half = first.findIndex((p) => packetKind(p).type === SHARD && packetKind(p).shard === 12);
    pushAll(m.receiver, first.slice(0, half));
    const kept = encodeState(m.receiver.saveState()!, 1);
    pushAll(m.receiver, first.slice(half));
    assert.ok(m.receiver.blocksComplete > 0, "slots were freed and reused");
    const again = Receiver.restore(m, decodeState(kept).state, { spoolInMemory: 0 });
    assert.equal(again.blocksComplete, 0);
    pushAll(again, three);
    assert.ok(again.complete && !again.failed, again.failure);
    await again.finish();
    assert.deepEqual(m.part.contents(), contentOf(fixture("three-blocks")));
  });

  it("drops the shards whose slots do not hold their bytes, and counts them missing again", () => {
    const m = memoryReceiver({ spoolInMemory: 0 });
    const firstTen = three.filter((p) => packetKind(p).type !== SHARD || packetKind(p).shard < 10);
    pushAll(m.receiver, firstTen);
    const state = m.receiver.saveState()!;
    const missing = m.receiver.shardsMissing;
    // The spool file lost its last slot: one shard must come again.
    m.spool.truncate(m.spool.size() - 1);
    const again = Receiver.restore(m, state);
    assert.equal(again.shardsMissing, missing + 1);
    assert.equal(again.blocksComplete, 0);
  });

  it("is kept only with a START and before any failure", () => {
    const m = memoryReceiver();
    const shard = three.find((p) => packetKind(p).type === SHARD && packetKind(p).block === 0 && packetKind(p).shard === 3)!;
    m.receiver.push(shard);
    assert.equal(m.receiver.saveState(), null);
    m.receiver.push(three[0]);
    assert.ok(m.receiver.saveState());
    m.receiver.push(forged(three, 0, 3));
    assert.ok(m.receiver.failed);
    assert.equal(m.receiver.saveState(), null);
  });

  it("refuses a record that is not whole or not a receiver's", () => {
    const m = memoryReceiver();
    pushAll(m.receiver, three.slice(0, 40));
    const record = encodeState(m.receiver.saveState()!, 3);
    assert.equal(decodeState(record).sequence, 3);
    const flipped = record.slice();
    flipped[30] ^= 1;
    for (const [label, bytes] of [
      ["cut short", record.subarray(0, record.length - 1)],
      ["one bit changed", flipped],
      ["empty", new Uint8Array(0)],
      ["another file's bytes", three[1]],
    ] as const) {
      assert.throws(() => decodeState(bytes), StateError, label);
    }
    // A state whose START is another packet, or whose blocks lie past the file.
    const state = decodeState(record).state;
    assert.throws(() => Receiver.restore(m, { ...state, start: three[1] }), StateError);
    assert.throws(() => Receiver.restore(m, { ...state, rebuilt: new Uint8Array([0, 0xff]) }), StateError);
    assert.throws(
      () => Receiver.restore(m, { ...state, partial: [{ ...state.partial[0], block: 3 }] }),
      StateError,
    );
  });
});
