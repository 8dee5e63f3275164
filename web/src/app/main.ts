// SPDX-License-Identifier: AGPL-3.0-or-later
// The page: the camera, the frames handed to the reading worker, and what a
// person sees while a file arrives and once it is there.
import { drawBlockMap } from "./blockmap.js";
import { CameraError, missingFeature, openCamera, type Camera } from "./camera.js";
import { I18n, chooseLocale, type Key } from "./i18n.js";
import type { Failed, Finished, FromWorker, Status } from "./messages.js";
import { removeOldSessions, sessionFile } from "./opfs.js";
import { PALETTE } from "./palette.js";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

const params = new URLSearchParams(location.search);
const i18n = new I18n(chooseLocale([params.get("lang") ?? "", ...(navigator.languages ?? [navigator.language])]));
const t = (key: Key, values?: Record<string, string | number>) => i18n.t(key, values);

// Speed is measured over the last few seconds of new shards.
const SPEED_WINDOW_MS = 5000;
const SHARD_KB = 1200 / 1024;

let camera: Camera | null = null;
let worker: Worker | null = null;
let session = "";
let busy = false;
let running = false;
let torchOn = false;
let frameSize = { width: 0, height: 0 };
let lastStatus: Status | null = null;
let samples: { at: number; shards: number }[] = [];
let savedUrl: string | null = null;
let wasm: Promise<ArrayBuffer> | null = null;
// Removing the folders of earlier transfers; a new one waits for it.
let cleanup: Promise<void> = Promise.resolve();
const counters = { frames: 0, dropped: 0, readMillis: 0 };
// For the tests and the benchmark.
(window as unknown as { pollenwick: unknown }).pollenwick = { counters, status: () => lastStatus };

function show(screen: "intro" | "receive" | "stopped" | "done" | "failed"): void {
  for (const id of ["intro", "receive", "stopped", "done", "failed"]) $(id).hidden = id !== screen;
}

function translatePage(): void {
  document.documentElement.lang = i18n.locale;
  document.title = t("app.title");
  for (const el of document.querySelectorAll<HTMLElement>("[data-t]")) el.textContent = t(el.dataset.t as Key);
}

function showProblem(title: Key, body: string): void {
  $("problem-title").textContent = t(title);
  $("problem-body").textContent = body;
  $("problem").hidden = false;
}

function stopCamera(): void {
  running = false;
  camera?.stop();
  camera = null;
  ($("video") as HTMLVideoElement).srcObject = null;
}

function endWorker(): void {
  worker?.terminate();
  worker = null;
  busy = false;
}

function newSession(): string {
  const random = new Uint8Array(6);
  crypto.getRandomValues(random);
  return Date.now().toString(36) + "-" + Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function startCamera(): Promise<boolean> {
  $("problem").hidden = true;
  const button = $<HTMLButtonElement>("start");
  button.disabled = true;
  button.textContent = t("intro.starting");
  try {
    camera = await openCamera();
  } catch (error) {
    const problem = error instanceof CameraError ? error.problem : "other";
    const [title, body]: [Key, Key] =
      problem === "insecure"
        ? ["error.insecureTitle", "error.insecureBody"]
        : problem === "denied"
          ? ["error.deniedTitle", "error.deniedBody"]
          : problem === "noCamera"
            ? ["error.noCameraTitle", "error.noCameraBody"]
            : problem === "busy"
              ? ["error.busyTitle", "error.busyBody"]
              : ["error.cameraTitle", "error.cameraTitle"];
    showProblem(title, problem === "other" ? String((error as Error).message) : t(body));
    show("intro");
    return false;
  } finally {
    button.disabled = false;
    button.textContent = t("intro.start");
  }
  const video = $<HTMLVideoElement>("video");
  video.srcObject = camera.stream;
  await video.play().catch(() => undefined);
  const torch = $<HTMLButtonElement>("torch");
  torch.hidden = !camera.hasTorch;
  torchOn = false;
  torch.textContent = t("receive.torchOn");
  return true;
}

function startWorker(): void {
  endWorker();
  session = newSession();
  lastStatus = null;
  samples = [];
  worker = new Worker("worker.js");
  worker.onmessage = (event: MessageEvent<FromWorker>) => onWorkerMessage(event.data);
  wasm ??= fetch("zxing_reader.wasm").then((r) => {
    if (!r.ok) throw new Error(`zxing_reader.wasm: ${r.status}`);
    return r.arrayBuffer();
  });
  const w = worker;
  const folder = session;
  Promise.all([wasm, cleanup])
    .then(([bytes]) => w.postMessage({ type: "start", session: folder, wasm: bytes.slice(0) }))
    .catch((error) => showFailure({ type: "failed", kind: "storage", message: String(error), size: 0 }));
  busy = true; // until the worker is ready
}

async function receive(): Promise<void> {
  $("hint").textContent = t("receive.point");
  $("file-info").textContent = t("app.title");
  $("short").textContent = "";
  $("advice").hidden = true;
  $("notes").textContent = "";
  for (const id of ["stat-blocks", "stat-codes", "stat-speed", "stat-left"]) $(id).textContent = "–";
  drawBlockMap($("block-map") as HTMLCanvasElement, new Uint8Array(0));
  show("receive");
  // The worker loads its reader while the camera starts, so that it reads
  // the very first frames.
  startWorker();
  if (!(await startCamera())) {
    endWorker();
    return;
  }
  running = true;
  scheduleFrame();
}

function scheduleFrame(): void {
  if (!running) return;
  const video = $<HTMLVideoElement>("video");
  const next = () => {
    grabFrame();
    scheduleFrame();
  };
  if ("requestVideoFrameCallback" in video) {
    (video as HTMLVideoElement & { requestVideoFrameCallback(cb: () => void): number }).requestVideoFrameCallback(next);
  } else {
    requestAnimationFrame(next);
  }
}

// Hands the newest frame to the worker, or drops it while the worker reads.
function grabFrame(): void {
  const video = $<HTMLVideoElement>("video");
  if (!worker || !running || video.readyState < 2 || video.videoWidth === 0) return;
  if (busy) {
    counters.dropped++;
    return;
  }
  busy = true;
  const w = worker;
  createImageBitmap(video)
    .then((bitmap) => {
      if (w !== worker) {
        bitmap.close();
        return;
      }
      counters.frames++;
      w.postMessage({ type: "frame", bitmap }, [bitmap]);
    })
    .catch(() => {
      busy = false;
    });
}

function onWorkerMessage(message: FromWorker): void {
  switch (message.type) {
    case "ready":
      busy = false;
      if (message.storage === "memory") $("notes").textContent = "";
      break;
    case "read":
      busy = false;
      counters.readMillis += message.millis;
      if (message.width > 0) frameSize = { width: message.width, height: message.height };
      drawOutlines(message.outlines);
      showStatus(message.status);
      break;
    case "checking":
      running = false;
      $("hint").textContent = `${t("receive.checking")} ${Math.floor((100 * message.done) / Math.max(1, message.total))} %`;
      break;
    case "finished":
      showFinished(message).catch((error) =>
        showFailure({ type: "failed", kind: "storage", message: String(error), size: 0 }),
      );
      break;
    case "failed":
      showFailure(message);
      break;
  }
}

function drawOutlines(outlines: number[][]): void {
  const canvas = $<HTMLCanvasElement>("outlines");
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const g = canvas.getContext("2d")!;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  if (!frameSize.width) return;
  // The video is drawn to cover the screen: the same scale and offset.
  const scale = Math.max(w / frameSize.width, h / frameSize.height);
  const dx = (w - frameSize.width * scale) / 2;
  const dy = (h - frameSize.height * scale) / 2;
  g.lineWidth = 4;
  g.strokeStyle = PALETTE.accent;
  g.fillStyle = "rgb(47 128 237 / 18%)";
  for (const c of outlines) {
    g.beginPath();
    for (let i = 0; i < 8; i += 2) g[i === 0 ? "moveTo" : "lineTo"](c[i] * scale + dx, c[i + 1] * scale + dy);
    g.closePath();
    g.fill();
    g.stroke();
  }
}

function shortText(status: Status): string {
  const first = status.shortBlocks[0];
  if (!first) return "";
  const key: Key = first.shardsShort === 1 ? "receive.keepFilmingOne" : "receive.keepFilmingMany";
  // Blocks are counted from 1 for people.
  let text = t(key, { block: first.block + 1, count: first.shardsShort });
  if (status.shortCount === 2) text += ", " + t("receive.moreBlocksOne");
  if (status.shortCount > 2) text += ", " + t("receive.moreBlocks", { count: status.shortCount - 1 });
  return text;
}

function showStatus(status: Status): void {
  lastStatus = status;
  const now = performance.now();
  samples.push({ at: now, shards: status.newShards });
  while (samples.length > 2 && now - samples[0].at > SPEED_WINDOW_MS) samples.shift();

  if (!status.hasStart) {
    $("hint").textContent = status.codes > 0 ? t("receive.waitStart") : t("receive.point");
    $("stat-codes").textContent = t("receive.codesValue", { new: 0 });
    $("notes").textContent = status.codes > 0 ? t("receive.read", { count: status.codes }) : "";
    return;
  }
  $("file-info").textContent = t("receive.fileInfo", { name: status.name, size: i18n.size(status.size) });
  $("hint").textContent = "";
  $("stat-blocks").textContent = t("receive.blocksValue", { done: status.blocksDone, total: status.totalBlocks });
  $("stat-codes").textContent = t("receive.codesValue", { new: status.newShards });
  const first = samples[0];
  const seconds = (now - first.at) / 1000;
  const kbs = seconds >= 1 ? ((status.newShards - first.shards) * SHARD_KB) / seconds : 0;
  $("stat-speed").textContent = t("receive.speedValue", { value: i18n.number(kbs, kbs < 10 ? 1 : 0) });
  $("stat-left").textContent =
    kbs > 0 && status.shardsMissing > 0 ? i18n.duration((status.shardsMissing * SHARD_KB) / kbs) : "–";
  const map = $<HTMLCanvasElement>("block-map");
  drawBlockMap(map, status.blockMap);
  map.setAttribute("aria-label", t("receive.blocksValue", { done: status.blocksDone, total: status.totalBlocks }));
  // Once a whole pass went by, what is still short and what helps.
  const short = status.endSeen ? shortText(status) : "";
  $("short").textContent = short;
  $("advice").hidden = short === "";
  const notes = [t("receive.read", { count: status.codes })];
  if (status.invalid > 0) notes.push(t("receive.damaged", { count: status.invalid }));
  if (status.foreign > 0) notes.push(t("receive.foreign", { count: status.foreign }));
  $("notes").textContent = notes.join(" · ");
}

async function showFinished(message: Finished): Promise<void> {
  stopCamera();
  const stored = "blob" in message.file ? message.file.blob : await sessionFile(message.file.session, message.file.name);
  const file = new File([stored], message.safeName, { type: "application/octet-stream" });
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = URL.createObjectURL(file);
  const save = $<HTMLAnchorElement>("save");
  save.href = savedUrl;
  save.download = message.safeName;
  $("done-file").textContent = message.safeName;
  $("done-size").textContent = i18n.size(message.size);
  $("done-digest").textContent = message.sha256;
  const notes: string[] = [];
  if (message.extracted) notes.push(t("done.unpacked"));
  if (message.renamed) notes.push(t("done.renamed", { name: message.safeName }));
  $("done-note").textContent = notes.join(" ");
  $("done-note").hidden = notes.length === 0;
  const share = $<HTMLButtonElement>("share");
  const canShare = typeof navigator.canShare === "function" && navigator.canShare({ files: [file] });
  share.hidden = !canShare;
  share.onclick = () => {
    navigator.share({ files: [file], title: message.safeName }).catch(() => undefined);
  };
  // Share is the large button where a phone offers it; Save stays beside.
  save.className = canShare ? "button secondary big" : "button primary big";
  show("done");
  (canShare ? share : save).focus();
}

function showFailure(message: Failed): void {
  console.error(`${message.kind}: ${message.message}`);
  stopCamera();
  endWorker();
  const body =
    message.kind === "conflict"
      ? t("failed.conflict")
      : message.kind === "tooLarge"
        ? message.size > 0
          ? t("failed.tooLarge", { size: i18n.size(message.size) })
          : t("failed.noRoom")
        : message.kind === "check"
          ? t("failed.check")
          : t("failed.storage");
  $("failed-body").textContent = body;
  $("failed-detail").textContent = message.message;
  show("failed");
  $("failed-again").focus();
}

function stopReceiving(): void {
  running = false;
  camera?.stop();
  camera = null;
  const status = lastStatus;
  if (!status || !status.hasStart) {
    endWorker();
    show("intro");
    $("start").focus();
    return;
  }
  $("stopped-file").textContent = t("receive.fileInfo", { name: status.name, size: i18n.size(status.size) });
  $("stopped-short").textContent = shortText(status);
  show("stopped");
  $("resume").focus();
}

async function resume(): Promise<void> {
  show("receive");
  if (!(await startCamera())) return;
  running = true;
  busy = false;
  scheduleFrame();
}

async function again(): Promise<void> {
  stopCamera();
  endWorker();
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = null;
  cleanup = removeOldSessions(null);
  await receive();
}

function init(): void {
  translatePage();
  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("sw.js").catch(() => undefined);
  }
  const missing = missingFeature();
  if (!window.isSecureContext || !navigator.mediaDevices?.getUserMedia) {
    showProblem("error.insecureTitle", t("error.insecureBody"));
  } else if (missing) {
    showProblem("error.unsupportedTitle", t("error.unsupportedBody", { feature: missing }));
    $<HTMLButtonElement>("start").disabled = true;
  }
  $("start").addEventListener("click", () => void receive());
  $("stop").addEventListener("click", stopReceiving);
  $("resume").addEventListener("click", () => void resume());
  for (const id of ["again", "failed-again", "stopped-again"]) $(id).addEventListener("click", () => void again());
  $("torch").addEventListener("click", () => {
    if (!camera) return;
    torchOn = !torchOn;
    camera.setTorch(torchOn).catch(() => undefined);
    $("torch").textContent = t(torchOn ? "receive.torchOff" : "receive.torchOn");
  });
  // Leftovers of earlier visits.
  cleanup = removeOldSessions(null);
  show("intro");
}

init();
