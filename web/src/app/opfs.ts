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

export async function sessionFolder(session: string): Promise<FileSystemDirectoryHandle> {
  const root = await navigator.storage.getDirectory();
  const all = await root.getDirectoryHandle(ROOT_FOLDER, { create: true });
  return all.getDirectoryHandle(session, { create: true });
}

// Opens (creating, emptied) a file of the session folder for offset access.
export async function openSyncFile(folder: FileSystemDirectoryHandle, name: string): Promise<OpfsFile> {
  const file = await folder.getFileHandle(name, { create: true });
  const create = (file as unknown as { createSyncAccessHandle?: () => Promise<SyncHandle> }).createSyncAccessHandle;
  if (!create) throw new Error("sin createSyncAccessHandle");
  const handle = new OpfsFile(await create.call(file));
  handle.truncate(0);
  return handle;
}

// Removes the folders of earlier transfers but `keep`; a folder still open
// in another tab stays.
export async function removeOldSessions(keep: string | null): Promise<void> {
  try {
    const root = await navigator.storage.getDirectory();
    const all = await root.getDirectoryHandle(ROOT_FOLDER, { create: true });
    const names: string[] = [];
    for await (const name of (all as unknown as { keys(): AsyncIterable<string> }).keys()) names.push(name);
    for (const name of names) {
      if (name !== keep) await all.removeEntry(name, { recursive: true }).catch(() => undefined);
    }
  } catch {
    // No private file system here: nothing was left either.
  }
}

export async function sessionFile(session: string, name: string): Promise<File> {
  const folder = await sessionFolder(session);
  return (await folder.getFileHandle(name)).getFile();
}
