// SPDX-License-Identifier: AGPL-3.0-or-later
// The reading worker: finds the codes of each camera frame, feeds their
// packets to the receiving core, and checks the file once it is complete.
// The page sends a frame only when the last one was answered, so frames are
// dropped, never queued.
import { prepareZXingModule } from "zxing-wasm/reader";
import { QR_PER_FRAME } from "../core/constants.js";
import { Receiver, type ReceiverFiles } from "../core/receiver.js";
import { safeFileName } from "../core/safename.js";
import { MemoryFile, memoryFiles } from "../core/storage.js";
import type { FromWorker, Status, ToWorker } from "./messages.js";
import { openSyncFile, sessionFolder } from "./opfs.js";
import { CodeReader } from "./reader.js";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const post = (message: FromWorker, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

let reader: CodeReader | null = null;
let receiver: Receiver | null = null;
let files: ReceiverFiles | null = null;
let storage: "opfs" | "memory" = "memory";
let session = "";
let codes = 0;
let early = 0;
let finishing = false;
let space: number | undefined;

async function start(message: { session: string; wasm: ArrayBuffer }): Promise<void> {
  session = message.session;
  await prepareZXingModule({ overrides: { wasmBinary: message.wasm }, fireImmediately: true });
  reader = new CodeReader();
  try {
    const folder = await sessionFolder(session);
    files = {
      spool: await openSyncFile(folder, "shards.spool"),
      part: await openSyncFile(folder, "transfer.part"),
      extracted: await openSyncFile(folder, "extracted.part"),
      checksums: await openSyncFile(folder, "checksums"),
    };
    storage = "opfs";
    const estimate = await navigator.storage.estimate();
    if (estimate.quota !== undefined) space = estimate.quota - (estimate.usage ?? 0);
  } catch {
    // Without a private file system the file is kept in memory.
    files = memoryFiles();
    storage = "memory";
  }
  receiver = new Receiver(files, { spaceAvailable: () => space });
  post({ type: "ready", storage });
}

function status(r: Receiver): Status {
  const m = r.metadata;
  const shortBlocks = r.shortBlocks(3);
  return {
    hasStart: r.hasStart,
    name: m ? (m.autoExtract ? m.originalName : m.transferName) : "",
    size: m ? (m.autoExtract ? m.originalSize : m.transferSize) : 0,
    shortId: r.shortId,
    totalBlocks: r.totalBlocks,
    blocksDone: r.blocksComplete,
    shardsMissing: r.shardsMissing,
    newShards: r.counts.newShards,
    codes,
    invalid: r.counts.invalid,
    foreign: r.counts.foreign,
    early,
    endSeen: r.endSeen,
    shortBlocks,
    shortCount: r.totalBlocks - r.blocksComplete,
    blockMap: r.blockProgress(),
  };
}

async function finish(r: Receiver, f: ReceiverFiles): Promise<void> {
  finishing = true;
  let result;
  try {
    result = await r.finish((done, total) => post({ type: "checking", done, total }));
  } catch (error) {
    post({ type: "failed", kind: r.failureKind ?? "storage", message: String((error as Error).message ?? error), size: 0 });
    return;
  }
  const safe = safeFileName(result.name, `received-${r.shortId}`);
  const name = result.extracted ? "extracted.part" : "transfer.part";
  const out = result.extracted ? f.extracted : f.part;
  // The page opens the file once every handle on it is closed.
  for (const file of Object.values(f)) file.close();
  post({
    type: "finished",
    name: result.name,
    safeName: safe.name,
    renamed: safe.replaced,
    size: result.size,
    sha256: result.sha256,
    extracted: result.extracted,
    file: storage === "opfs" ? { session, name } : { blob: new Blob([(out as MemoryFile).contents().slice()]) },
  });
}

async function readFrame(bitmap: ImageBitmap): Promise<void> {
  const began = performance.now();
  const r = receiver!;
  let width = bitmap.width;
  let height = bitmap.height;
  const outlines: number[][] = [];
  try {
    if (finishing) return;
    const found = await reader!.read(bitmap, QR_PER_FRAME);
    for (const code of found.codes) {
      codes++;
      outlines.push(code.corners);
      if (r.push(code.packet) === "early") early++;
    }
  } finally {
    bitmap.close();
  }
  post({ type: "read", width, height, outlines, status: status(r), millis: performance.now() - began });
  if (r.failed) {
    const m = r.metadata;
    const size = m ? m.transferSize + (m.autoExtract ? m.originalSize : 0) : 0;
    post({ type: "failed", kind: r.failureKind!, message: r.failure, size });
  } else if (r.complete && !finishing) {
    await finish(r, files!);
  }
}

scope.onmessage = (event: MessageEvent<ToWorker>) => {
  const message = event.data;
  if (message.type === "start") {
    start(message).catch((error) =>
      post({ type: "failed", kind: "storage", message: String((error as Error).message ?? error), size: 0 }),
    );
  } else if (message.type === "frame") {
    if (!receiver || receiver.failed) {
      message.bitmap.close();
      post({ type: "read", width: 0, height: 0, outlines: [], status: status(receiver ?? emptyReceiver()), millis: 0 });
      return;
    }
    readFrame(message.bitmap).catch((error) => {
      // A full storage is said as such; the START may not be known yet.
      const full = (error as DOMException)?.name === "QuotaExceededError";
      const m = receiver?.metadata;
      const size = m ? m.transferSize + (m.autoExtract ? m.originalSize : 0) : 0;
      post({ type: "failed", kind: full ? "tooLarge" : "storage", message: String((error as Error).message ?? error), size });
    });
  }
};

function emptyReceiver(): Receiver {
  return new Receiver(memoryFiles());
}
