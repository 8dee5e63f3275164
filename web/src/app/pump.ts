// SPDX-License-Identifier: AGPL-3.0-or-later
// Hands camera frames to a pool of reading workers: a free worker takes a
// frame as it comes; while all are busy only the newest frame waits, so a
// hard frame costs one worker one frame and never delays the others. No
// pixel is touched on the page's thread.
import type { FrameRead, FromReader } from "./messages.js";

export interface PumpCounters {
  offered: number; // frames the camera gave
  frames: number; // frames read
  dropped: number; // frames overtaken by a newer one before any worker was free
  greyMillis: number;
  readMillis: number;
  busyMillis: number; // worker time, all workers together
  firstAt: number; // page clock of the first frame, 0 before it
}

// Workers for reading: one per core but the page's, at least two, and at
// most four: a phone's further cores are its slow ones, and every worker
// holds its own reader's memory.
export function readerCount(cores = navigator.hardwareConcurrency || 2): number {
  return Math.max(2, Math.min(4, cores - 1));
}

// Bounds of a frame's time budget.
const MIN_BUDGET_MS = 250;
const MAX_BUDGET_MS = 1500;

interface Reader {
  worker: Worker;
  ready: boolean;
  busySince: number | null;
}

export class FramePump {
  readonly counters: PumpCounters = { offered: 0, frames: 0, dropped: 0, greyMillis: 0, readMillis: 0, busyMillis: 0, firstAt: 0 };
  private readonly readers: Reader[] = [];
  private waiting: { frame: VideoFrame | ImageBitmap; at: number } | null = null;
  private nextId = 0;
  private lastAt: number | null = null;
  private interval: number | null = null;
  // Codes the sender shows per frame, once known.
  cells = 4;

  constructor(
    wasm: ArrayBuffer,
    // Gives the receiving worker one end of each reader's port.
    connect: (port: MessagePort) => void,
    private readonly onRead: (read: FrameRead) => void,
    count = readerCount(),
  ) {
    for (let i = 0; i < count; i++) {
      const worker = new Worker("read-worker.js");
      const channel = new MessageChannel();
      const reader: Reader = { worker, ready: false, busySince: null };
      worker.onmessage = (event: MessageEvent<FromReader>) => this.onMessage(reader, event.data);
      worker.postMessage({ type: "init", wasm: wasm.slice(0), port: channel.port1 }, [channel.port1]);
      connect(channel.port2);
      this.readers.push(reader);
    }
  }

  get size(): number {
    return this.readers.length;
  }

  // A frame taken at `at` (ms on the page's clock); the pump owns it.
  offer(frame: VideoFrame | ImageBitmap, at: number): void {
    this.counters.offered++;
    if (this.counters.firstAt === 0) this.counters.firstAt = at;
    // The camera's frame interval, smoothed.
    if (this.lastAt !== null && at > this.lastAt) {
      const gap = Math.min(at - this.lastAt, 1000);
      this.interval = this.interval === null ? gap : 0.9 * this.interval + 0.1 * gap;
    }
    this.lastAt = at;
    const free = this.readers.find((r) => r.ready && r.busySince === null);
    if (free) {
      this.send(free, frame, at);
      return;
    }
    if (this.waiting) {
      this.waiting.frame.close();
      this.counters.dropped++;
    }
    this.waiting = { frame, at };
  }

  // Every worker free and no frame waiting.
  get idle(): boolean {
    return !this.waiting && this.readers.every((r) => r.busySince === null);
  }

  stop(): void {
    this.waiting?.frame.close();
    this.waiting = null;
    for (const r of this.readers) r.worker.terminate();
    this.readers.length = 0;
  }

  private send(reader: Reader, frame: VideoFrame | ImageBitmap, at: number): void {
    reader.busySince = performance.now();
    reader.worker.postMessage({ type: "frame", id: this.nextId++, frame, cells: this.cells, at, budget: this.budget() }, [frame]);
  }

  // What a frame may take. A hard frame's retries are where a tilted,
  // blurred screen's codes are found, so it gets several times its share
  // of the frames; only a frame no retry will crack is cut short.
  private budget(): number {
    const interval = this.interval ?? 33;
    return Math.min(MAX_BUDGET_MS, Math.max(MIN_BUDGET_MS, 4 * this.readers.length * interval));
  }

  private onMessage(reader: Reader, message: FromReader): void {
    if (message.type === "ready") {
      reader.ready = true;
    } else {
      if (reader.busySince !== null) this.counters.busyMillis += performance.now() - reader.busySince;
      reader.busySince = null;
      this.counters.frames++;
      this.counters.greyMillis += message.greyMillis;
      this.counters.readMillis += message.readMillis;
      this.onRead(message);
    }
    if (this.waiting && reader.ready && reader.busySince === null) {
      const { frame, at } = this.waiting;
      this.waiting = null;
      this.send(reader, frame, at);
    }
  }
}
