// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving worker: feeds the packets the reading workers find to the
// receiving core, keeps its state in the private file system so that a
// reload or a killed tab loses nothing, tells the page how far the file is
// and checks it once complete.
import { readPacket, toHex } from "../core/packet.js";
import { Receiver, type ReceiverFiles, type ReceiverOptions } from "../core/receiver.js";
import { decodeState, encodeState } from "../core/receiver-state.js";
import { safeFileName } from "../core/safename.js";
import { MemoryFile, memoryFiles, receiverOptions } from "../core/storage.js";
import type { CodesRead, FinishedFile, FromWorker, Status, ToWorker } from "./messages.js";
import { FINISHED_FILE, OpfsFile, SESSION_FILES, STATE_FILES, openSyncFile, sessionFolder, sessionsFolder } from "./opfs.js";
import { Progress } from "./progress.js";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const post = (message: FromWorker, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

// The state is kept at most this often while shards arrive; a reload loses
// at most the codes of the last interval, which the next cycle shows again.
const KEEP_EVERY_MS = 1000;
// The page is told at most this often.
const STATUS_EVERY_MS = 100;

let receiver: Receiver | null = null;
let files: (ReceiverFiles & Record<string, MemoryFile | OpfsFile>) | null = null;
let states: OpfsFile[] = [];
let storage: "opfs" | "memory" = "memory";
let session = "";
let sequence = 0;
let unsaved = false;
let keptAt = 0;
let finishing = false;
let codes = 0;
let early = 0;
let space: number | undefined;
let newestAt = 0;
let progress = new Progress();
const resumable = new Map<string, string>(); // transfer id → session
// Everything the worker does runs in turn: switching to a kept session
// waits for its files, and packets wait for the switch.
let queue: Promise<void> = Promise.resolve();
const enqueue = (job: () => Promise<void> | void) => {
  queue = queue.then(job).catch(fail);
};

const options = (): ReceiverOptions => receiverOptions(storage === "opfs" ? "private" : "memory", () => space);

function fail(error: unknown): void {
  // A full storage is said as such; the START may not be known yet.
  const full = (error as DOMException)?.name === "QuotaExceededError";
  const m = receiver?.metadata;
  const size = m ? m.transferSize + (m.autoExtract ? m.originalSize : 0) : 0;
  post({ type: "failed", kind: full ? "tooLarge" : "storage", message: String((error as Error)?.message ?? error), size });
}

function closeFiles(): void {
  for (const file of [...Object.values(files ?? {}), ...states]) {
    try {
      file.close();
    } catch {
      // Closed already.
    }
  }
  files = null;
  states = [];
}

function readAll(file: OpfsFile): Uint8Array {
  const bytes = new Uint8Array(file.size());
  if (bytes.length > 0) file.read(0, bytes);
  return bytes;
}

// Opens `name`'s files and its receiver: going on from its kept state when
// `keep` and one is whole, else empty. Tells whether it went on.
async function open(name: string, keep: boolean): Promise<boolean> {
  session = name;
  progress = new Progress();
  try {
    const folder = await sessionFolder(name);
    const opened: Record<string, OpfsFile> = {};
    for (const [key, file] of Object.entries(SESSION_FILES)) opened[key] = await openSyncFile(folder, file, keep);
    files = opened as unknown as typeof files;
    states = [];
    for (const file of STATE_FILES) states.push(await openSyncFile(folder, file, keep));
    storage = "opfs";
    const estimate = await navigator.storage.estimate();
    if (estimate.quota !== undefined) space = estimate.quota - (estimate.usage ?? 0);
  } catch {
    // Without a private file system the file is kept in memory.
    closeFiles();
    files = memoryFiles() as typeof files;
    storage = "memory";
  }
  sequence = 0;
  receiver = null;
  if (keep && storage === "opfs") {
    let best: ReturnType<typeof decodeState> | null = null;
    for (const file of states) {
      try {
        const kept = decodeState(readAll(file));
        if (!best || kept.sequence > best.sequence) best = kept;
      } catch {
        // Cut short by a crash, or never written.
      }
    }
    if (best) {
      try {
        receiver = Receiver.restore(files!, best.state, options());
        sequence = best.sequence;
      } catch {
        receiver = null;
      }
    }
  }
  const restored = receiver !== null;
  if (!receiver) {
    if (keep) for (const file of Object.values(files!)) file.truncate(0);
    receiver = new Receiver(files!, options());
  }
  unsaved = false;
  keptAt = performance.now();
  return restored;
}

function keepState(): void {
  const r = receiver;
  if (!r || storage !== "opfs" || finishing || r.failed || !unsaved) return;
  const state = r.saveState();
  if (!state) return;
  const record = encodeState(state, ++sequence);
  // The two records are written in turn: a crash halfway through one leaves
  // the other whole.
  const file = states[sequence % 2];
  file.write(0, record);
  file.truncate(record.length);
  file.flush();
  unsaved = false;
  keptAt = performance.now();
}

// A kept transfer whose codes these are, when nothing else is followed yet.
function keptSessionOf(packet: Uint8Array): string | null {
  if (resumable.size === 0 || receiver?.hasStart) return null;
  try {
    const p = readPacket(packet);
    const id = p.kind === "start" ? p.metadata.transferId : p.transferId;
    const kept = resumable.get(toHex(id));
    return kept && kept !== session ? kept : null;
  } catch {
    return null;
  }
}

async function switchTo(kept: string): Promise<void> {
  const fresh = session;
  closeFiles();
  await (await sessionsFolder()).removeEntry(fresh, { recursive: true }).catch(() => undefined);
  for (const [id, s] of resumable) if (s === kept) resumable.delete(id);
  await open(kept, true);
  post({ type: "resumed", session: kept });
}

async function onCodes(message: CodesRead): Promise<void> {
  if (!receiver || finishing) return;
  for (const packet of message.packets) {
    if (receiver.failed) break;
    const kept = keptSessionOf(packet);
    if (kept) await switchTo(kept);
    codes++;
    const r = receiver;
    const outcome = r.push(packet);
    if (outcome === "early") early++;
    if (outcome === "newShard") unsaved = true;
    progress.packet(r, packet, outcome, message.at);
  }
  newestAt = Math.max(newestAt, message.at);
  const r = receiver;
  if (r.failed) {
    const m = r.metadata;
    const size = m ? m.transferSize + (m.autoExtract ? m.originalSize : 0) : 0;
    // Nothing of a failed transfer is worth going on with.
    for (const file of states) file.truncate(0);
    post({ type: "failed", kind: r.failureKind!, message: r.failure, size });
    return;
  }
  if (r.complete) {
    await finish(r);
    return;
  }
  if (performance.now() - keptAt >= KEEP_EVERY_MS) keepState();
  scheduleStatus();
}

function status(r: Receiver): Status {
  const m = r.metadata;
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
    shortBlocks: r.shortBlocks(3),
    shortCount: r.totalBlocks - r.blocksComplete,
    blockMap: r.blockProgress(),
    cycle: progress.status(r, newestAt),
    at: newestAt,
  };
}

let statusTimer: ReturnType<typeof setTimeout> | null = null;
let toldAt = -Infinity;
function scheduleStatus(): void {
  if (statusTimer !== null) return;
  const wait = Math.max(0, STATUS_EVERY_MS - (performance.now() - toldAt));
  statusTimer = setTimeout(() => {
    statusTimer = null;
    toldAt = performance.now();
    if (receiver && !finishing) post({ type: "status", status: status(receiver) });
  }, wait);
}

async function finish(r: Receiver): Promise<void> {
  finishing = true;
  post({ type: "status", status: status(r) });
  let result;
  try {
    result = await r.finish((done, total) => post({ type: "checking", done, total }));
  } catch (error) {
    for (const file of states) file.truncate(0);
    post({ type: "failed", kind: r.failureKind ?? "storage", message: String((error as Error).message ?? error), size: 0 });
    return;
  }
  const safe = safeFileName(result.name, `received-${r.shortId}`);
  const finished: FinishedFile = {
    transferId: r.shortId,
    name: result.name,
    safeName: safe.name,
    renamed: safe.replaced,
    size: result.size,
    sha256: result.sha256,
    extracted: result.extracted,
    file: result.extracted ? SESSION_FILES.extracted : SESSION_FILES.part,
  };
  let blob: Blob | undefined;
  if (storage === "opfs") {
    // The file waits in its folder, marked finished, until it is saved or
    // discarded; the page opens it once every handle on it is closed.
    const marker = await openSyncFile(await sessionFolder(session), FINISHED_FILE);
    marker.write(0, new TextEncoder().encode(JSON.stringify(finished)));
    marker.flush();
    marker.close();
    for (const file of states) file.truncate(0);
  } else {
    const out = (result.extracted ? files!.extracted : files!.part) as MemoryFile;
    blob = new Blob([out.contents().slice()]);
  }
  closeFiles();
  post({ type: "finished", session, finished, blob });
}

function onPort(port: MessagePort): void {
  port.onmessage = (event: MessageEvent<CodesRead>) => enqueue(() => onCodes(event.data));
}

scope.onmessage = (event: MessageEvent<ToWorker>) => {
  const message = event.data;
  switch (message.type) {
    case "start":
      for (const k of message.resumable) resumable.set(k.transferId, k.session);
      enqueue(async () => {
        const restored = await open(message.session, message.keep);
        post({ type: "ready", storage, session, restored });
        post({ type: "status", status: status(receiver!) });
      });
      break;
    case "port":
      onPort(message.port);
      break;
    case "checkpoint":
      enqueue(keepState);
      break;
    case "close":
      enqueue(() => {
        if (!finishing) keepState();
        closeFiles();
        receiver = null;
        post({ type: "closed" });
      });
      break;
  }
};
