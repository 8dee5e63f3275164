// SPDX-License-Identifier: AGPL-3.0-or-later
// Files read and written at offsets. In the page they are files of the
// origin's private file system, so a large transfer stays out of memory;
// the tests and browsers without it use the memory one.
import { MEMORY_STORAGE_BYTES, type ReceiverOptions } from "./receiver.js";

export interface RandomAccessFile {
  read(offset: number, into: Uint8Array): void;
  write(offset: number, data: Uint8Array): void;
  size(): number;
  truncate(size: number): void;
  flush(): void;
  close(): void;
}

export class MemoryFile implements RandomAccessFile {
  private bytes = new Uint8Array(0);
  private length = 0;

  read(offset: number, into: Uint8Array): void {
    if (offset + into.length > this.length) throw new RangeError("lectura más allá del final");
    into.set(this.bytes.subarray(offset, offset + into.length));
  }

  write(offset: number, data: Uint8Array): void {
    const end = offset + data.length;
    if (end > this.bytes.length) {
      const grown = new Uint8Array(Math.max(end, this.bytes.length * 2, 4096));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(data, offset);
    this.length = Math.max(this.length, end);
  }

  size(): number {
    return this.length;
  }

  truncate(size: number): void {
    if (size > this.length) this.write(size - 1, new Uint8Array(1));
    else this.bytes.fill(0, size, this.length);
    this.length = size;
  }

  flush(): void {}

  close(): void {}

  // The content, for a browser without a private file system.
  contents(): Uint8Array {
    return this.bytes.subarray(0, this.length);
  }
}

// The files of a receiver kept in memory.
export function memoryFiles(): { spool: MemoryFile; part: MemoryFile; extracted: MemoryFile; checksums: MemoryFile } {
  return { spool: new MemoryFile(), part: new MemoryFile(), extracted: new MemoryFile(), checksums: new MemoryFile() };
}

// What a receiver over these files may hold. Files in memory hold what the
// page's memory can: a bound of their own whatever the storage says is
// free, and fewer shards waiting for a START.
export function receiverOptions(files: "private" | "memory", space: () => number | undefined): ReceiverOptions {
  return files === "memory" ? { spaceAvailable: () => MEMORY_STORAGE_BYTES, earlyShards: 8192 } : { spaceAvailable: space };
}
