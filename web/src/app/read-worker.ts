// SPDX-License-Identifier: AGPL-3.0-or-later
// A reading worker: takes the grey levels of one camera frame at a time,
// finds its codes and hands their packets to the receiving worker over its
// port. The page runs several and gives each the newest frame as it comes
// free, so a slow frame never holds the camera up.
import { prepareZXingModule } from "zxing-wasm/reader";
import type { FromReader, ToReader } from "./messages.js";
import { CodeReader, type Grey, greyFromRgba } from "./reader.js";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const post = (message: FromReader) => scope.postMessage(message);

let reader: CodeReader | null = null;
let core: MessagePort | null = null;
// Reused from frame to frame: a 1080p frame is 2 MB of grey, 3 MB as I420.
let planes = new Uint8Array(0);
let canvas: OffscreenCanvas | null = null;

// Formats whose first plane is the luma, one byte a pixel.
const LUMA_FIRST = new Set(["I420", "I420A", "I422", "I444", "NV12"]);

async function greyOfVideoFrame(frame: VideoFrame): Promise<Grey> {
  const width = frame.visibleRect?.width ?? frame.displayWidth;
  const height = frame.visibleRect?.height ?? frame.displayHeight;
  const format = frame.format ?? "";
  if (LUMA_FIRST.has(format)) {
    const size = frame.allocationSize();
    if (planes.length < size) planes = new Uint8Array(size);
    const [y] = await frame.copyTo(planes);
    if (y.stride === width && y.offset === 0) return { data: planes.subarray(0, width * height), width, height };
    const data = new Uint8Array(width * height);
    for (let row = 0; row < height; row++) {
      data.set(planes.subarray(y.offset + row * y.stride, y.offset + row * y.stride + width), row * width);
    }
    return { data, width, height };
  }
  // Anything else (RGBX, BGRA…) goes through a canvas as RGBA.
  return greyOfPicture(frame, width, height);
}

function greyOfPicture(picture: CanvasImageSource, width: number, height: number): Grey {
  canvas ??= new OffscreenCanvas(width, height);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d", { willReadFrequently: true })!;
  g.drawImage(picture, 0, 0);
  return greyFromRgba(g.getImageData(0, 0, width, height).data, width, height);
}

async function read(id: number, frame: VideoFrame | ImageBitmap, cells: number, at: number, budget: number): Promise<void> {
  const began = performance.now();
  let grey: Grey;
  try {
    grey =
      typeof VideoFrame !== "undefined" && frame instanceof VideoFrame
        ? await greyOfVideoFrame(frame)
        : greyOfPicture(frame, (frame as ImageBitmap).width, (frame as ImageBitmap).height);
  } finally {
    frame.close();
  }
  const greyDone = performance.now();
  const found = await reader!.read(grey, cells, () => performance.now() - began > budget);
  const packets = found.codes.map((c) => c.packet);
  if (packets.length > 0) core!.postMessage({ type: "codes", packets, at });
  post({
    type: "read",
    id,
    width: grey.width,
    height: grey.height,
    outlines: found.codes.map((c) => c.corners),
    codes: packets.length,
    greyMillis: greyDone - began,
    readMillis: performance.now() - greyDone,
  });
}

scope.onmessage = (event: MessageEvent<ToReader>) => {
  const message = event.data;
  if (message.type === "init") {
    core = message.port;
    prepareZXingModule({ overrides: { wasmBinary: message.wasm }, fireImmediately: true })
      .then(() => {
        reader = new CodeReader();
        post({ type: "ready" });
      })
      .catch((error) => console.error(`zxing: ${error}`));
  } else if (message.type === "frame") {
    read(message.id, message.frame, message.cells, message.at, message.budget).catch((error) => {
      console.error(`reading a frame: ${error}`);
      post({ type: "read", id: message.id, width: 0, height: 0, outlines: [], codes: 0, greyMillis: 0, readMillis: 0 });
    });
  }
};
