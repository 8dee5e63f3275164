// SPDX-License-Identifier: AGPL-3.0-or-later
// Where frames come from: the camera's track, read as VideoFrames where the
// browser has MediaStreamTrackProcessor, else pictures of the playing video
// element taken as each of its frames is shown. Neither copies pixels on
// the page's thread: a VideoFrame moves to a worker as it is, and
// createImageBitmap works off the thread.

export type OnFrame = (frame: VideoFrame | ImageBitmap, at: number) => void;

export interface FrameSource {
  stop(): void;
}

interface TrackProcessor {
  readable: ReadableStream<VideoFrame>;
}
type TrackProcessorClass = new (init: { track: MediaStreamTrack; maxBufferSize?: number }) => TrackProcessor;

export const pageClock = () => performance.timeOrigin + performance.now();

export function hasTrackProcessor(): boolean {
  return typeof (globalThis as { MediaStreamTrackProcessor?: unknown }).MediaStreamTrackProcessor === "function";
}

export function cameraFrames(track: MediaStreamTrack, video: HTMLVideoElement, onFrame: OnFrame): FrameSource {
  if (!hasTrackProcessor()) return shownFrames(video, onFrame, pageClock);
  const Processor = (globalThis as unknown as { MediaStreamTrackProcessor: TrackProcessorClass }).MediaStreamTrackProcessor;
  // Old frames are dropped by the processor itself when the page lags.
  const reader = new Processor({ track, maxBufferSize: 2 }).readable.getReader();
  let running = true;
  void (async () => {
    while (running) {
      const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
      if (done || !value) break;
      if (running) onFrame(value, pageClock());
      else value.close();
    }
  })();
  return {
    stop: () => {
      running = false;
      reader.cancel().catch(() => undefined);
    },
  };
}

interface FrameMetadata {
  mediaTime: number;
}
type VideoWithFrames = HTMLVideoElement & {
  requestVideoFrameCallback(callback: (now: number, metadata: FrameMetadata) => void): number;
  cancelVideoFrameCallback(handle: number): void;
};

// A picture of each frame the video element shows; `clock` gives its time.
export function shownFrames(video: HTMLVideoElement, onFrame: OnFrame, clock: (mediaTime: number) => number): FrameSource {
  let running = true;
  let handle = 0;
  let inFlight = 0;
  const grab = (mediaTime: number) => {
    // Pictures are made off the thread; two at a time keep up with 60 fps.
    if (!running || video.readyState < 2 || video.videoWidth === 0 || inFlight >= 2) return;
    inFlight++;
    const at = clock(mediaTime);
    createImageBitmap(video)
      .then((bitmap) => (running ? onFrame(bitmap, at) : bitmap.close()))
      .catch(() => undefined)
      .finally(() => inFlight--);
  };
  const v = video as VideoWithFrames;
  if (typeof v.requestVideoFrameCallback === "function") {
    const next = (_now: number, metadata: FrameMetadata) => {
      grab(metadata.mediaTime);
      if (running) handle = v.requestVideoFrameCallback(next);
    };
    handle = v.requestVideoFrameCallback(next);
    return {
      stop: () => {
        running = false;
        v.cancelVideoFrameCallback(handle);
      },
    };
  }
  const tick = () => {
    grab(video.currentTime);
    if (running) handle = requestAnimationFrame(tick);
  };
  handle = requestAnimationFrame(tick);
  return {
    stop: () => {
      running = false;
      cancelAnimationFrame(handle);
    },
  };
}
