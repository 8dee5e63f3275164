// SPDX-License-Identifier: AGPL-3.0-or-later
// The transfers kept in the origin's private file system between visits:
// unfinished ones go on when their codes are seen again, finished ones wait
// to be saved. A folder with neither (no START was read) is removed.
import { DATA_SHARDS, lastBlockUsefulShards } from "../core/constants.js";
import { readPacket, toHex } from "../core/packet.js";
import { decodeState } from "../core/receiver-state.js";
import type { FinishedFile } from "./messages.js";
import { FINISHED_FILE, STATE_FILES, sessionsFolder } from "./opfs.js";

export interface SessionSummary {
  session: string;
  transferId: string; // 8 upper-case hexadecimal digits
  name: string;
  size: number;
  share: number; // of the shards needed, received: 0 to 1
  finished: FinishedFile | null;
  updated: number; // ms since the epoch
}

async function readFile(folder: FileSystemDirectoryHandle, name: string): Promise<File | null> {
  try {
    return await (await folder.getFileHandle(name)).getFile();
  } catch {
    return null;
  }
}

// The newest whole state record of a session folder, if any.
export async function newestState(folder: FileSystemDirectoryHandle) {
  let best: { state: ReturnType<typeof decodeState>["state"]; sequence: number; updated: number } | null = null;
  for (const name of STATE_FILES) {
    const file = await readFile(folder, name);
    if (!file || file.size === 0) continue;
    try {
      const { state, sequence } = decodeState(new Uint8Array(await file.arrayBuffer()));
      if (!best || sequence > best.sequence) best = { state, sequence, updated: file.lastModified };
    } catch {
      // Cut short by a crash: the other record is the one.
    }
  }
  return best;
}

async function summary(session: string, folder: FileSystemDirectoryHandle): Promise<SessionSummary | null> {
  const done = await readFile(folder, FINISHED_FILE);
  if (done) {
    try {
      const finished = JSON.parse(await done.text()) as FinishedFile;
      if (typeof finished.safeName === "string" && typeof finished.size === "number") {
        return {
          session,
          transferId: finished.transferId,
          name: finished.safeName,
          size: finished.size,
          share: 1,
          finished,
          updated: done.lastModified,
        };
      }
    } catch {
      return null;
    }
  }
  const kept = await newestState(folder);
  if (!kept) return null;
  const start = readPacket(kept.state.start);
  if (start.kind !== "start") return null;
  const m = start.metadata;
  const needed = (m.totalBlocks - 1) * DATA_SHARDS + lastBlockUsefulShards(m.transferSize, m.totalBlocks);
  return {
    session,
    transferId: toHex(m.transferId),
    name: m.autoExtract ? m.originalName : m.transferName,
    size: m.autoExtract ? m.originalSize : m.transferSize,
    share: needed > 0 ? Math.max(0, Math.min(1, (needed - kept.state.missing) / needed)) : 1,
    finished: null,
    updated: kept.updated,
  };
}

// The kept sessions, newest first. Folders holding nothing worth keeping
// are removed, but `inUse` and those another tab has open.
export async function listSessions(inUse: string | null = null): Promise<SessionSummary[]> {
  const found: SessionSummary[] = [];
  try {
    const all = await sessionsFolder();
    const names: string[] = [];
    for await (const name of (all as unknown as { keys(): AsyncIterable<string> }).keys()) names.push(name);
    for (const name of names) {
      if (name === inUse) continue;
      let folder: FileSystemDirectoryHandle;
      try {
        folder = await all.getDirectoryHandle(name);
      } catch {
        continue;
      }
      const s = await summary(name, folder).catch(() => null);
      if (s) found.push(s);
      else await all.removeEntry(name, { recursive: true }).catch(() => undefined);
    }
  } catch {
    // No private file system here: nothing was kept either.
  }
  return found.sort((a, b) => b.updated - a.updated);
}

export async function removeSession(session: string): Promise<void> {
  try {
    await (await sessionsFolder()).removeEntry(session, { recursive: true });
  } catch {
    // Already gone, or open in another tab: listed again next time.
  }
}

export async function sessionFile(session: string, name: string): Promise<File> {
  const folder = await (await sessionsFolder()).getDirectoryHandle(session);
  return (await folder.getFileHandle(name)).getFile();
}
