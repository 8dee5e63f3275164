// SPDX-License-Identifier: AGPL-3.0-or-later
// The camera: the main rear lens (or the one the person chose, remembered),
// 1920 x 1080 at 60 frames per second where it offers that, else 30,
// focusing continuously, with its light where it has one.

export type CameraProblem = "insecure" | "denied" | "noCamera" | "busy" | "other";

export class CameraError extends Error {
  constructor(
    readonly problem: CameraProblem,
    detail: string,
  ) {
    super(detail);
  }
}

export interface CameraChoice {
  deviceId: string;
  label: string;
}

export interface Camera {
  stream: MediaStream;
  track: MediaStreamTrack;
  deviceId: string;
  hasTorch: boolean;
  setTorch(on: boolean): Promise<void>;
  stop(): void;
}

interface Capabilities extends MediaTrackCapabilities {
  focusMode?: string[];
  torch?: boolean;
}

const CHOICE_KEY = "pollenwick.camera";

export function rememberedCamera(): string | null {
  try {
    return localStorage.getItem(CHOICE_KEY);
  } catch {
    return null;
  }
}

export function rememberCamera(deviceId: string): void {
  try {
    localStorage.setItem(CHOICE_KEY, deviceId);
  } catch {
    // Private browsing: the choice lasts this visit.
  }
}

// Lenses other than the main one, as browsers name them.
const OTHER_LENS = /ultra|tele|macro|depth|infrared|\bir\b|dual|triple|front|user|selfie/i;
const REAR = /back|rear|environment|trasera|traseira|arrière/i;

// The camera a person filming a screen wants: the main wide lens at the
// back, which focuses close and distorts least. Phones list it as the first
// rear camera ("camera2 0, facing back", "Back Camera"); their ultra-wide
// and telephoto lenses have names of their own.
export function preferredCamera(cameras: readonly CameraChoice[]): CameraChoice | null {
  const rear = cameras.filter((c) => REAR.test(c.label));
  const main = rear.filter((c) => !OTHER_LENS.test(c.label));
  // The lens number comes last ("camera2 0, facing back").
  const number = (c: CameraChoice) => Number(/(\d+)\D*$/.exec(c.label)?.[1] ?? Infinity);
  const ranked = (list: CameraChoice[]) => [...list].sort((a, b) => number(a) - number(b))[0] ?? null;
  return ranked(main) ?? ranked(rear) ?? cameras[0] ?? null;
}

export async function listCameras(): Promise<CameraChoice[]> {
  const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
  return devices
    .filter((d) => d.kind === "videoinput" && d.deviceId)
    .map((d, i) => ({ deviceId: d.deviceId, label: d.label || `Camera ${i + 1}` }));
}

function problemOf(error: unknown): CameraError {
  const name = (error as DOMException).name;
  const problem: CameraProblem =
    name === "NotAllowedError" || name === "SecurityError"
      ? "denied"
      : name === "NotFoundError" || name === "OverconstrainedError"
        ? "noCamera"
        : name === "NotReadableError" || name === "AbortError"
          ? "busy"
          : "other";
  return new CameraError(problem, `${name}: ${(error as Error).message}`);
}

async function open(deviceId: string | null): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    audio: false,
    video: {
      ...(deviceId ? { deviceId: { exact: deviceId } } : { facingMode: { ideal: "environment" } }),
      width: { ideal: 1920 },
      height: { ideal: 1080 },
      frameRate: { ideal: 30 },
      // The sensor's own pictures: a browser's scaling or cropping only
      // blurs the modules, and an upright phone's picture stays upright.
      resizeMode: { ideal: "none" },
    } as unknown as MediaTrackConstraints,
  });
}

// Opens `deviceId`, or the remembered or main rear camera.
export async function openCamera(deviceId: string | null = null): Promise<Camera> {
  if (!window.isSecureContext || !navigator.mediaDevices?.getUserMedia) {
    throw new CameraError("insecure", "no secure context");
  }
  let stream: MediaStream;
  const wanted = deviceId ?? rememberedCamera();
  try {
    stream = await open(wanted).catch((error) => {
      // A remembered camera may be gone; any rear one then.
      if (wanted && !deviceId) return open(null);
      throw error;
    });
  } catch (error) {
    throw problemOf(error);
  }
  let track = stream.getVideoTracks()[0];
  // Labels are known once the camera is allowed: the browser's pick for
  // "environment" may be a phone's ultra-wide lens.
  if (!wanted) {
    const best = preferredCamera(await listCameras());
    if (best && best.deviceId !== track.getSettings().deviceId) {
      try {
        const other = await open(best.deviceId);
        stream.getTracks().forEach((t) => t.stop());
        stream = other;
        track = stream.getVideoTracks()[0];
      } catch {
        // Keep the one that opened.
      }
    }
  }
  const capabilities = (track.getCapabilities?.() ?? {}) as Capabilities;
  // More captures of each code where the camera offers them at full size.
  if ((capabilities.frameRate?.max ?? 0) >= 50) {
    const before = track.getSettings();
    await track.applyConstraints({ width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 60 } }).catch(() => undefined);
    const after = track.getSettings();
    if ((after.width ?? 0) < (before.width ?? 0)) {
      await track.applyConstraints({ width: { ideal: before.width }, height: { ideal: before.height }, frameRate: { ideal: 30 } }).catch(() => undefined);
    }
  }
  if (capabilities.focusMode?.includes("continuous")) {
    await track.applyConstraints({ advanced: [{ focusMode: "continuous" } as MediaTrackConstraintSet] }).catch(() => undefined);
  }
  return {
    stream,
    track,
    deviceId: track.getSettings().deviceId ?? "",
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
