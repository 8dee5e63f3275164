// SPDX-License-Identifier: AGPL-3.0-or-later
// The rear camera at the largest size up to 1920 x 1080, focusing
// continuously and offering its light where the device has them.

export type CameraProblem = "insecure" | "denied" | "noCamera" | "busy" | "other";

export class CameraError extends Error {
  constructor(
    readonly problem: CameraProblem,
    detail: string,
  ) {
    super(detail);
  }
}

export interface Camera {
  stream: MediaStream;
  track: MediaStreamTrack;
  hasTorch: boolean;
  setTorch(on: boolean): Promise<void>;
  stop(): void;
}

interface Capabilities extends MediaTrackCapabilities {
  focusMode?: string[];
  torch?: boolean;
}

export async function openCamera(): Promise<Camera> {
  if (!window.isSecureContext || !navigator.mediaDevices?.getUserMedia) {
    throw new CameraError("insecure", "no secure context");
  }
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: false,
      video: {
        facingMode: { ideal: "environment" },
        width: { ideal: 1920 },
        height: { ideal: 1080 },
        frameRate: { ideal: 30 },
      },
    });
  } catch (error) {
    const name = (error as DOMException).name;
    const problem: CameraProblem =
      name === "NotAllowedError" || name === "SecurityError"
        ? "denied"
        : name === "NotFoundError" || name === "OverconstrainedError"
          ? "noCamera"
          : name === "NotReadableError" || name === "AbortError"
            ? "busy"
            : "other";
    throw new CameraError(problem, `${name}: ${(error as Error).message}`);
  }
  const track = stream.getVideoTracks()[0];
  const capabilities = (track.getCapabilities?.() ?? {}) as Capabilities;
  if (capabilities.focusMode?.includes("continuous")) {
    await track.applyConstraints({ advanced: [{ focusMode: "continuous" } as MediaTrackConstraintSet] }).catch(() => undefined);
  }
  return {
    stream,
    track,
    hasTorch: capabilities.torch === true,
    setTorch: (on) => track.applyConstraints({ advanced: [{ torch: on } as MediaTrackConstraintSet] }),
    stop: () => stream.getTracks().forEach((t) => t.stop()),
  };
}

// What the browser lacks to receive, or null.
export function missingFeature(): string | null {
  const needs: [string, boolean][] = [
    ["WebAssembly", typeof WebAssembly === "object"],
    ["Web Workers", typeof Worker === "function"],
    ["OffscreenCanvas", typeof OffscreenCanvas === "function"],
    ["createImageBitmap", typeof createImageBitmap === "function"],
    ["Web Crypto", typeof crypto === "object" && !!crypto.subtle],
  ];
  const missing = needs.find(([, has]) => !has);
  return missing ? missing[0] : null;
}
