// SPDX-License-Identifier: AGPL-3.0-or-later
// Files of the origin's private file system: what a transfer receives goes
// to disk as it arrives, so memory stays flat however large the file.
import type { RandomAccessFile } from "../core/storage.js";

export const ROOT_FOLDER = "pollenwick-receive";

// The synchronous handle of a dedicated worker (not in every lib.dom yet).
interface SyncHandle {
  read(buffer: Uint8Array, options: { at: number }): number;
  write(buffer: Uint8Array, options: { at: number }): number;
  getSize(): number;
  truncate(size: number): void;
  flush(): void;
  close(): void;
}

export class OpfsFile implements RandomAccessFile {
  constructor(private readonly handle: SyncHandle) {}

  read(offset: number, into: Uint8Array): void {
    let done = 0;
    while (done < into.length) {
      const n = this.handle.read(into.subarray(done), { at: offset + done });
      if (!(n > 0 && n <= into.length - done)) throw new RangeError("lectura más allá del final");
      done += n;
    }
  }

  write(offset: number, data: Uint8Array): void {
    let done = 0;
    while (done < data.length) {
      const n = this.handle.write(data.subarray(done), { at: offset + done });
      // Chromium answers a full disk with a huge count instead of throwing.
      if (!(n > 0 && n <= data.length - done)) throw new DOMException("no queda espacio", "QuotaExceededError");
      done += n;
    }
  }

  size(): number {
    return this.handle.getSize();
  }

  truncate(size: number): void {
    this.handle.truncate(size);
  }

  flush(): void {
    this.handle.flush();
  }

  close(): void {
    this.handle.close();
  }
}

export async function sessionsFolder(): Promise<FileSystemDirectoryHandle> {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(ROOT_FOLDER, { create: true });
}

export async function sessionFolder(session: string): Promise<FileSystemDirectoryHandle> {
  return (await sessionsFolder()).getDirectoryHandle(session, { create: true });
}

// Opens a file of the session folder for offset access, creating it, and
// emptied unless `keep` (a session going on from its kept state).
export async function openSyncFile(folder: FileSystemDirectoryHandle, name: string, keep = false): Promise<OpfsFile> {
  const file = await folder.getFileHandle(name, { create: true });
  const create = (file as unknown as { createSyncAccessHandle?: () => Promise<SyncHandle> }).createSyncAccessHandle;
  if (!create) throw new Error("sin createSyncAccessHandle");
  const handle = new OpfsFile(await create.call(file));
  if (!keep) handle.truncate(0);
  return handle;
}

// The files of one session: what the receiving core works in, and the two
// records of its kept state, written in turn so that one is always whole.
export const SESSION_FILES = {
  spool: "shards.spool",
  part: "transfer.part",
  extracted: "extracted.part",
  checksums: "checksums",
} as const;
export const STATE_FILES = ["state-a", "state-b"] as const;
export const FINISHED_FILE = "finished.json";
