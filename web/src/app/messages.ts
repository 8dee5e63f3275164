// SPDX-License-Identifier: AGPL-3.0-or-later
// What the page and its reading worker say to each other.
import type { FailureKind, ShortBlock } from "../core/receiver.js";

export interface StartWorker {
  type: "start";
  session: string; // folder of the private file system for this transfer
  wasm: ArrayBuffer; // the code reader, fetched by the page (and its cache)
}

export interface FrameToRead {
  type: "frame";
  bitmap: ImageBitmap;
}

export type ToWorker = StartWorker | FrameToRead;

export interface Status {
  hasStart: boolean;
  name: string;
  size: number;
  shortId: string;
  totalBlocks: number;
  blocksDone: number;
  shardsMissing: number;
  newShards: number;
  codes: number; // distinct codes read off frames
  invalid: number;
  foreign: number;
  early: number; // codes held until their START
  endSeen: boolean;
  shortBlocks: ShortBlock[];
  shortCount: number; // blocks not rebuilt yet
  blockMap: Uint8Array;
}

export interface FrameRead {
  type: "read";
  width: number;
  height: number;
  outlines: number[][]; // per code: x, y of its four corners
  status: Status;
  millis: number;
}

export interface Checking {
  type: "checking";
  done: number;
  total: number;
}

export interface Finished {
  type: "finished";
  name: string; // announced
  safeName: string;
  renamed: boolean;
  size: number;
  sha256: string;
  extracted: boolean;
  // Where the file is: a file of the private file system, or the bytes.
  file: { session: string; name: string } | { blob: Blob };
}

export interface Failed {
  type: "failed";
  kind: FailureKind | "storage";
  message: string;
  size: number;
}

export interface Ready {
  type: "ready";
  storage: "opfs" | "memory";
}

export type FromWorker = Ready | FrameRead | Checking | Finished | Failed;
