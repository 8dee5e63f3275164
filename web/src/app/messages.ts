// SPDX-License-Identifier: AGPL-3.0-or-later
// What the page, its reading workers and its receiving worker say to each
// other. Reading workers find the codes of camera frames and hand their
// packets straight to the receiving worker over a port of their own.
import type { FailureKind, ShortBlock } from "../core/receiver.js";

// Page → receiving worker.
export interface StartWorker {
  type: "start";
  session: string; // folder of the private file system for this transfer
  keep: boolean; // go on from the session's kept state
  // Unfinished transfers kept from earlier visits: seeing one's codes goes
  // on with it.
  resumable: { session: string; transferId: string }[];
}
export interface ReaderPort {
  type: "port";
  port: MessagePort;
}
// Keep the state now (the page is being hidden or left), or keep it and
// close every file.
export interface Checkpoint {
  type: "checkpoint" | "close";
}
export type ToWorker = StartWorker | ReaderPort | Checkpoint;

// Reading worker → receiving worker, over its port.
export interface CodesRead {
  type: "codes";
  packets: Uint8Array[];
  at: number; // when the frame was taken, ms on the page's clock
}

// Page → reading worker.
export interface ReaderInit {
  type: "init";
  wasm: ArrayBuffer;
  port: MessagePort;
}
export interface FrameToRead {
  type: "frame";
  id: number;
  frame: VideoFrame | ImageBitmap;
  cells: number; // codes the sender shows per frame at most
  at: number;
  // Milliseconds the frame may take: a frame with no code readable at first
  // sight would otherwise hold its worker through every retry.
  budget: number;
}
export type ToReader = ReaderInit | FrameToRead;

// Reading worker → page.
export interface FrameRead {
  type: "read";
  id: number;
  width: number;
  height: number;
  outlines: number[][]; // per code: x, y of its four corners
  codes: number;
  greyMillis: number; // getting the frame's grey levels
  readMillis: number; // finding its codes
}
export interface ReaderReady {
  type: "ready";
}
export type FromReader = FrameRead | ReaderReady;

// Where the sender's cycle stands, as far as the codes read tell.
export interface CycleStatus {
  codesPerFrame: number;
  step: string; // "start", "open", "primary", "burst", "reverse", "endPrimary", "repair", "tail", "end"
  stepDone: number; // positions of the step shown so far
  stepLength: number;
  cycle: number; // 1 for the first cycle seen
  cycleMillis: number;
  leftMillis: number | null; // until every block can be rebuilt, when known
}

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
  cycle: CycleStatus | null;
  at: number; // page clock of the newest frame counted
}

export interface Ready {
  type: "ready";
  storage: "opfs" | "memory";
  session: string;
  restored: boolean;
}

// Codes of a kept transfer were seen: the worker went on with it.
export interface Resumed {
  type: "resumed";
  session: string;
}

export interface StatusUpdate {
  type: "status";
  status: Status;
}

export interface Checking {
  type: "checking";
  done: number;
  total: number;
}

// A file received and checked, kept in its session folder until saved or
// discarded.
export interface FinishedFile {
  transferId: string;
  name: string; // announced
  safeName: string;
  renamed: boolean;
  size: number;
  sha256: string;
  extracted: boolean;
  file: string; // its name in the session folder
}

export interface Finished {
  type: "finished";
  session: string;
  finished: FinishedFile;
  // The bytes, where there is no private file system.
  blob?: Blob;
}

export interface Failed {
  type: "failed";
  kind: FailureKind | "storage";
  message: string;
  size: number;
}

export interface Closed {
  type: "closed";
}

export type FromWorker = Ready | Resumed | StatusUpdate | Checking | Finished | Failed | Closed;
