// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving core in a dedicated worker of the browser, its spool and
// file in the origin's private file system as the page keeps them.
//   "speed": pushes a transfer's packets, made beforehand, and times it.
//   "memory": pushes a transfer as it is made; every few thousand packets
//   it collects garbage and waits while the bench reads this worker's heap.
import { SHARD_SIZE } from "../src/core/constants.js";
import { Receiver, type ReceiverFiles } from "../src/core/receiver.js";
import { openSyncFile, sessionFolder } from "../src/app/opfs.js";
import { transfer } from "./transfer.js";

const scope = self as unknown as DedicatedWorkerGlobalScope & { gc?: () => void };
const SAMPLE_EVERY = 2_000;

let resume: (() => void) | null = null;
// ArrayBuffers are freed a moment after the collection that finds them dead.
const settle = () => new Promise((done) => setTimeout(done, 50));
const sampled = async (): Promise<void> => {
  scope.gc?.();
  await settle();
  scope.gc?.();
  await new Promise<void>((done) => {
    resume = done;
    scope.postMessage({ type: "sample" });
  });
};

async function files(session: string): Promise<ReceiverFiles> {
  const folder = await sessionFolder(session);
  return {
    spool: await openSyncFile(folder, "shards.spool"),
    part: await openSyncFile(folder, "transfer.part"),
    extracted: await openSyncFile(folder, "extracted.part"),
    checksums: await openSyncFile(folder, "checksums"),
  };
}

async function run(mode: "speed" | "memory", size: number) {
  const f = await files(`bench-${mode}-${size}`);
  const packets = mode === "speed" ? [...transfer(size)] : transfer(size);
  if (mode === "memory") await sampled();
  const receiver = new Receiver(f);
  let count = 0;
  const began = performance.now();
  for (const p of packets) {
    receiver.push(p);
    if (mode === "memory" && ++count % SAMPLE_EVERY === 0) await sampled();
  }
  const pushing = (performance.now() - began) / 1000;
  if (!receiver.complete) throw new Error(receiver.failure || "not complete");
  const checked = performance.now();
  const result = await receiver.finish();
  const checking = (performance.now() - checked) / 1000;
  if (mode === "memory") await sampled();
  const onDisk = f.spool.size() + f.part.size();
  for (const file of Object.values(f)) file.close();
  const shardBytes = ((Array.isArray(packets) ? packets.length : count) - 1) * SHARD_SIZE;
  return { shardBytes, pushing, checking, onDisk, sha256: result.sha256 };
}

scope.onmessage = (event: MessageEvent) => {
  const m = event.data;
  if (m.type === "continue") resume?.();
  else
    run(m.mode, m.size).then(
      (r) => scope.postMessage({ type: "done", ...r }),
      (error) => scope.postMessage({ type: "error", message: String(error?.stack ?? error) }),
    );
};
