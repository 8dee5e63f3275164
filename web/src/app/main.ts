// SPDX-License-Identifier: AGPL-3.0-or-later
// The page: the camera (or a video of the codes), the frames handed to the
// reading workers, the transfers kept between visits, and what a person
// sees while a file arrives and once it is there.
import { drawBlockMap } from "./blockmap.js";
import { CameraError, listCameras, missingFeature, openCamera, rememberCamera, type Camera } from "./camera.js";
import { cameraFrames, type FrameSource, hasTrackProcessor, pageClock, shownFrames } from "./frames.js";
import { I18n, chooseLocale, type Key } from "./i18n.js";
import type { CycleStatus, Failed, FinishedFile, FrameRead, FromWorker, Status } from "./messages.js";
import { PALETTE } from "./palette.js";
import { FramePump } from "./pump.js";
import { type SessionSummary, listSessions, removeSession, sessionFile } from "./sessions.js";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

const params = new URLSearchParams(location.search);
const i18n = new I18n(chooseLocale([params.get("lang") ?? "", ...(navigator.languages ?? [navigator.language])]));
const t = (key: Key, values?: Record<string, string | number>) => i18n.t(key, values);

// Speed is measured over the last few seconds of new shards.
const SPEED_WINDOW_MS = 5000;
const SHARD_KB = 1200 / 1024;
// In portrait, codes spread over more than this share of the picture (over
// the last second of frames) mean a screen that needs no turning.
const TURN_SHARE = 0.5;
const TURN_WINDOW_MS = 1000;
// A video of the codes is read this many times at most, each time slower.
const VIDEO_PASSES = 3;

type Screen = "intro" | "receive" | "stopped" | "done" | "failed";

let camera: Camera | null = null;
let source: FrameSource | null = null;
let core: Worker | null = null;
let pump: FramePump | null = null;
// The counters of the last pump, kept for the tests after it stops.
let counters: FramePump["counters"] | null = null;
let session = "";
let screen: Screen = "intro";
let mode: "camera" | "video" = "camera";
let video: { url: string; pass: number; offset: number; timer: number; seen: { offered: number; dropped: number } } | null = null;
let torchOn = false;
let hiddenWhileReceiving = false;
let frameSize = { width: 0, height: 0 };
let lastStatus: Status | null = null;
let samples: { at: number; shards: number }[] = [];
let boxes: { at: number; share: number }[] = [];
let resumedNote = "";
let savedUrl: string | null = null;
let finished: { session: string; saved: boolean } | null = null;
let kept: SessionSummary[] = [];
let wasm: Promise<ArrayBuffer> | null = null;
let closing: (() => void) | null = null;
let readers = 0;
const empty = { offered: 0, frames: 0, dropped: 0, greyMillis: 0, readMillis: 0, busyMillis: 0, firstAt: 0 };
let doneAt = 0;
// For the tests and the benchmark.
(window as unknown as { pollenwick: unknown }).pollenwick = {
  get counters() {
    return { ...(counters ?? empty), readers, doneAt, codes: lastStatus?.codes ?? 0, trackProcessor: hasTrackProcessor() };
  },
  status: () => lastStatus,
  session: () => session,
};

function show(next: Screen): void {
  screen = next;
  for (const id of ["intro", "receive", "stopped", "done", "failed"]) $(id).hidden = id !== next;
}

function translatePage(): void {
  document.documentElement.lang = i18n.locale;
  document.title = t("app.title");
  for (const el of document.querySelectorAll<HTMLElement>("[data-t]")) el.textContent = t(el.dataset.t as Key);
  for (const el of document.querySelectorAll<HTMLElement>("[data-t-label]")) {
    el.setAttribute("aria-label", t(el.dataset.tLabel as Key));
  }
}

function showProblem(title: Key, body: string): void {
  $("problem-title").textContent = t(title);
  $("problem-body").textContent = body;
  $("problem").hidden = false;
}

function newSession(): string {
  const random = new Uint8Array(6);
  crypto.getRandomValues(random);
  return Date.now().toString(36) + "-" + Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");
}

function loadWasm(): Promise<ArrayBuffer> {
  wasm ??= fetch("zxing_reader.wasm").then((r) => {
    if (!r.ok) throw new Error(`zxing_reader.wasm: ${r.status}`);
    return r.arrayBuffer();
  });
  return wasm;
}

// ---- The transfers kept from earlier visits ----

async function refreshKept(): Promise<void> {
  kept = await listSessions(core ? session : null);
  const list = $("kept-list");
  list.replaceChildren();
  for (const s of kept) {
    const item = document.createElement("li");
    const name = document.createElement("p");
    name.className = "kept-name";
    name.textContent = s.name;
    const meta = document.createElement("p");
    meta.className = "kept-meta";
    meta.textContent = s.finished
      ? t("intro.keptReady", { size: i18n.size(s.size) })
      : t("intro.keptShare", { size: i18n.size(s.size), percent: Math.floor(100 * s.share) });
    const buttons = document.createElement("div");
    buttons.className = "kept-buttons";
    const go = document.createElement("button");
    go.type = "button";
    go.className = "primary";
    go.textContent = t(s.finished ? "intro.open" : "intro.continue");
    go.onclick = () => void (s.finished ? openFinished(s.session, s.finished) : receive({ keep: s.session }));
    const drop = document.createElement("button");
    drop.type = "button";
    drop.className = "secondary";
    drop.textContent = t("intro.discard");
    drop.onclick = async () => {
      if (!(await confirmDiscard(s.name))) return;
      await removeSession(s.session);
      await refreshKept();
    };
    buttons.append(go, drop);
    const text = document.createElement("div");
    text.className = "kept-text";
    text.append(name, meta);
    item.append(text, buttons);
    list.append(item);
  }
  $("kept").hidden = kept.length === 0;
}

function confirmDiscard(name: string): Promise<boolean> {
  const dialog = $<HTMLDialogElement>("discard");
  $("discard-title").textContent = t("discard.title", { name });
  return new Promise((done) => {
    dialog.onclose = () => done(dialog.returnValue === "discard");
    dialog.returnValue = "";
    dialog.showModal();
  });
}

// ---- Workers ----

function startCore(folder: string, keep: boolean): void {
  session = folder;
  core = new Worker("worker.js");
  core.onmessage = (event: MessageEvent<FromWorker>) => onCoreMessage(event.data);
  const resumable = kept.filter((s) => !s.finished && s.session !== folder).map((s) => ({ session: s.session, transferId: s.transferId }));
  core.postMessage({ type: "start", session: folder, keep, resumable });
}

// Keeps the receiving worker's state, closes its files and ends it.
async function closeCore(): Promise<void> {
  const w = core;
  if (!w) return;
  await new Promise<void>((done) => {
    const timer = setTimeout(done, 3000);
    closing = () => {
      clearTimeout(timer);
      done();
    };
    w.postMessage({ type: "close" });
  });
  closing = null;
  w.terminate();
  if (core === w) core = null;
}

function endWorkers(): void {
  pump?.stop();
  pump = null;
  core?.terminate();
  core = null;
}

function stopSource(): void {
  source?.stop();
  source = null;
  camera?.stop();
  camera = null;
  if (video) clearInterval(video.timer);
  const v = $<HTMLVideoElement>("video");
  v.onended = null;
  v.pause();
  v.srcObject = null;
  if (v.src) {
    v.removeAttribute("src");
    v.load();
  }
}

function forgetVideo(): void {
  if (video) URL.revokeObjectURL(video.url);
  video = null;
}

// ---- Receiving ----

function resetView(): void {
  $("hint").textContent = t(mode === "video" ? "receive.videoReading" : "receive.point");
  $("file-info").textContent = t("app.title");
  $("showing").textContent = "";
  $("short").textContent = "";
  $("advice").hidden = true;
  $("notes").textContent = "";
  $("turn").hidden = true;
  for (const id of ["stat-blocks", "stat-codes", "stat-speed", "stat-left"]) $(id).textContent = "–";
  drawBlockMap($("block-map") as HTMLCanvasElement, new Uint8Array(0));
  samples = [];
  boxes = [];
  frameSize = { width: 0, height: 0 };
  drawOutlines([]);
}

// A new transfer (codes of a kept one go on with it), `keep`'s kept one,
// or the codes of a video.
async function receive(options: { keep?: string; video?: File } = {}): Promise<void> {
  $("problem").hidden = true;
  stopSource();
  endWorkers();
  forgetVideo();
  lastStatus = null;
  resumedNote = "";
  doneAt = 0;
  mode = options.video ? "video" : "camera";
  resetView();
  show("receive");
  // The workers load while the camera starts, so that they read the very
  // first frames.
  startCore(options.keep ?? newSession(), options.keep !== undefined);
  const bytes = await loadWasm().catch((error) => {
    showFailure({ type: "failed", kind: "storage", message: String(error), size: 0 });
    return null;
  });
  if (!bytes || !core) return;
  const w = core;
  pump = new FramePump(bytes, (port) => w.postMessage({ type: "port", port }, [port]), onRead);
  counters = pump.counters;
  readers = pump.size;
  const started = options.video ? await startVideo(options.video) : await startCamera();
  if (!started) {
    endWorkers();
    show("intro");
  }
}

async function startCamera(deviceId: string | null = null): Promise<boolean> {
  const button = $<HTMLButtonElement>("start");
  button.disabled = true;
  button.textContent = t("intro.starting");
  try {
    camera = await openCamera(deviceId);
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
    return false;
  } finally {
    button.disabled = false;
    button.textContent = t("intro.start");
  }
  mode = "camera";
  const v = $<HTMLVideoElement>("video");
  v.srcObject = camera.stream;
  await v.play().catch(() => undefined);
  const torch = $<HTMLButtonElement>("torch");
  torch.hidden = !camera.hasTorch;
  torchOn = false;
  torch.textContent = t("receive.torchOn");
  source = cameraFrames(camera.track, v, (frame, at) => pump ? pump.offer(frame, at) : frame.close());
  void fillCameraChoice(camera.deviceId);
  return true;
}

async function fillCameraChoice(current: string): Promise<void> {
  const choice = $<HTMLSelectElement>("camera-choice");
  const cameras = await listCameras();
  choice.replaceChildren(
    ...cameras.map((c) => {
      const option = document.createElement("option");
      option.value = c.deviceId;
      option.textContent = c.label;
      option.selected = c.deviceId === current;
      return option;
    }),
  );
  choice.hidden = cameras.length < 2;
}

async function switchCamera(deviceId: string): Promise<void> {
  rememberCamera(deviceId);
  source?.stop();
  camera?.stop();
  camera = null;
  if (!(await startCamera(deviceId))) stopReceiving();
}

// The frames of a video file, read as fast as the workers keep up: the
// video slows down where frames would be missed, and is read again, slower,
// while the file is short.
async function startVideo(file: File): Promise<boolean> {
  const v = $<HTMLVideoElement>("video");
  v.srcObject = null;
  v.muted = true;
  v.playbackRate = 1;
  const url = URL.createObjectURL(file);
  v.src = url;
  $("torch").hidden = true;
  $("camera-choice").hidden = true;
  const state = { url, pass: 1, offset: 0, timer: 0, seen: { offered: 0, dropped: 0 } };
  video = state;
  // The codes' times are the video's own: its speed on this phone is not
  // the sender's.
  source = shownFrames(v, (frame, at) => (pump ? pump.offer(frame, at) : frame.close()), (t) => state.offset + t * 1000);
  state.timer = window.setInterval(() => adjustVideoRate(v, state), 500);
  v.onended = () => void videoEnded(v, state);
  try {
    await v.play();
  } catch (error) {
    showProblem("error.cameraTitle", String((error as Error).message));
    stopSource();
    forgetVideo();
    return false;
  }
  return true;
}

function adjustVideoRate(v: HTMLVideoElement, state: NonNullable<typeof video>): void {
  if (!pump) return;
  const { offered, dropped } = pump.counters;
  const more = offered - state.seen.offered;
  const lost = dropped - state.seen.dropped;
  state.seen = { offered, dropped };
  if (more === 0) return;
  if (lost > 0.05 * more) v.playbackRate = Math.max(0.1, v.playbackRate * 0.8);
  else if (lost === 0 && pump.idle) v.playbackRate = Math.min(4, v.playbackRate * 1.1);
}

async function videoEnded(v: HTMLVideoElement, state: NonNullable<typeof video>): Promise<void> {
  // The last frames are still being read.
  for (let i = 0; i < 50 && pump && !pump.idle; i++) await new Promise((done) => setTimeout(done, 100));
  await new Promise((done) => setTimeout(done, 300));
  if (screen !== "receive" || video !== state) return;
  if (state.pass < VIDEO_PASSES) {
    state.pass++;
    // A gap between passes, so that no one takes them for one timeline.
    state.offset += (v.duration || 0) * 1000 + 60_000;
    v.playbackRate = Math.max(0.1, v.playbackRate * 0.5);
    $("hint").textContent = t("receive.videoPass", { pass: state.pass, passes: VIDEO_PASSES });
    v.currentTime = 0;
    await v.play().catch(() => undefined);
    return;
  }
  stopReceiving(t("stopped.videoEnded"));
}

function onRead(read: FrameRead): void {
  if (read.width > 0) frameSize = { width: read.width, height: read.height };
  drawOutlines(read.outlines);
  if (read.outlines.length > 0 && read.width > 0) {
    const xs = read.outlines.flatMap((c) => [c[0], c[2], c[4], c[6]]);
    const ys = read.outlines.flatMap((c) => [c[1], c[3], c[5], c[7]]);
    const share = ((Math.max(...xs) - Math.min(...xs)) * (Math.max(...ys) - Math.min(...ys))) / (read.width * read.height);
    const now = performance.now();
    boxes.push({ at: now, share });
    boxes = boxes.filter((b) => now - b.at <= TURN_WINDOW_MS);
  }
  // Held upright, a phone's picture is upright too, and a computer's wide
  // screen fills a third of it at most; turned, the codes get three times
  // the pixels. A screen already filling the picture needs no turn.
  const portrait = window.matchMedia("(orientation: portrait)").matches;
  const upright = frameSize.height > frameSize.width;
  const filling = boxes.length > 0 && Math.max(...boxes.map((b) => b.share)) > TURN_SHARE;
  $("turn").hidden = !(mode === "camera" && portrait && upright && !filling);
}

function onCoreMessage(message: FromWorker): void {
  switch (message.type) {
    case "ready":
      session = message.session;
      if (message.restored) resumedNote = "resumed";
      break;
    case "resumed":
      session = message.session;
      resumedNote = "resumed";
      break;
    case "status":
      if (resumedNote === "resumed") {
        resumedNote = t("receive.resumed", { done: message.status.blocksDone, total: message.status.totalBlocks });
      }
      showStatus(message.status);
      break;
    case "checking":
      stopSource();
      $("hint").textContent = `${t("receive.checking")} ${Math.floor((100 * message.done) / Math.max(1, message.total))} %`;
      break;
    case "finished":
      doneAt = pageClock();
      stopSource();
      forgetVideo();
      endWorkers();
      openFinished(message.session, message.finished, message.blob).catch((error) =>
        showFailure({ type: "failed", kind: "storage", message: String(error), size: 0 }),
      );
      break;
    case "failed":
      showFailure(message);
      break;
    case "closed":
      closing?.();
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
  // The whole frame is shown, letterboxed: the same scale and offset.
  const scale = Math.min(w / frameSize.width, h / frameSize.height);
  const dx = (w - frameSize.width * scale) / 2;
  const dy = (h - frameSize.height * scale) / 2;
  g.lineWidth = 3;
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

const STEP_KEYS: Record<string, Key> = {
  start: "step.start",
  open: "step.burst",
  primary: "step.primary",
  burst: "step.burst",
  reverse: "step.burst",
  endPrimary: "step.endPrimary",
  repair: "step.repair",
  tail: "step.burst",
  end: "step.end",
};

function showingText(cycle: CycleStatus): string {
  const step = t(STEP_KEYS[cycle.step] ?? "step.primary");
  return cycle.stepLength > 1
    ? t("receive.showingFrames", { step, done: cycle.stepDone, total: cycle.stepLength, cycle: cycle.cycle })
    : t("receive.showingStep", { step, cycle: cycle.cycle });
}

function showStatus(status: Status): void {
  lastStatus = status;
  // Readers look for as many codes as the sender shows; files of a few
  // blocks look alike in every layout, so they are read for four.
  if (pump) pump.cells = status.cycle && status.totalBlocks > 4 ? status.cycle.codesPerFrame : 4;
  const now = status.at;
  samples.push({ at: now, shards: status.newShards });
  while (samples.length > 2 && now - samples[0].at > SPEED_WINDOW_MS) samples.shift();

  if (!status.hasStart) {
    if (mode === "camera") $("hint").textContent = status.codes > 0 ? t("receive.waitStart") : t("receive.point");
    $("stat-codes").textContent = t("receive.codesValue", { new: 0 });
    $("notes").textContent = status.codes > 0 ? t("receive.read", { count: status.codes }) : "";
    return;
  }
  $("file-info").textContent = t("receive.fileInfo", { name: status.name, size: i18n.size(status.size) });
  if (mode === "camera") $("hint").textContent = "";
  $("stat-blocks").textContent = t("receive.blocksValue", { done: status.blocksDone, total: status.totalBlocks });
  $("stat-codes").textContent = t("receive.codesValue", { new: status.newShards });
  const first = samples[0];
  const seconds = (now - first.at) / 1000;
  const kbs = seconds >= 1 ? ((status.newShards - first.shards) * SHARD_KB) / seconds : 0;
  const cycle = status.cycle;
  // While the bursts, START and END codes play there is no new shard to
  // count: what is shown says why.
  const gridStep = cycle !== null && (cycle.step === "primary" || cycle.step === "repair");
  $("stat-speed").textContent = kbs > 0 || gridStep ? t("receive.speedValue", { value: i18n.number(kbs, kbs < 10 ? 1 : 0) }) : "–";
  // Time left follows the cycle: when the missing codes are shown again.
  // A video plays at its own speed, which says nothing of the time left.
  const left = mode === "camera" ? cycle?.leftMillis ?? null : null;
  // Whole seconds, up: "0 s" would read as done.
  $("stat-left").textContent = left !== null ? i18n.duration(Math.ceil(left / 1000)) : "–";
  $("showing").textContent = cycle && mode === "camera" ? showingText(cycle) : "";
  const map = $<HTMLCanvasElement>("block-map");
  drawBlockMap(map, status.blockMap);
  map.setAttribute("aria-label", t("receive.blocksValue", { done: status.blocksDone, total: status.totalBlocks }));
  // Once a whole pass went by, what is still short and what helps.
  const short = status.endSeen ? shortText(status) : "";
  $("short").textContent = short;
  $("advice").hidden = short === "";
  const notes = [t("receive.read", { count: status.codes })];
  if (resumedNote && resumedNote !== "resumed") notes.unshift(resumedNote);
  if (status.invalid > 0) notes.push(t("receive.damaged", { count: status.invalid }));
  if (status.foreign > 0) notes.push(t("receive.foreign", { count: status.foreign }));
  $("notes").textContent = notes.join(" · ");
}

async function openFinished(folder: string, file: FinishedFile, blob?: Blob): Promise<void> {
  const stored = blob ?? (await sessionFile(folder, file.file));
  const named = new File([stored], file.safeName, { type: "application/octet-stream" });
  finished = { session: blob ? "" : folder, saved: false };
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = URL.createObjectURL(named);
  const save = $<HTMLAnchorElement>("save");
  save.href = savedUrl;
  save.download = file.safeName;
  save.onclick = () => {
    if (finished) finished.saved = true;
  };
  $("done-file").textContent = file.safeName;
  $("done-size").textContent = i18n.size(file.size);
  $("done-digest").textContent = file.sha256;
  const notes: string[] = [];
  if (file.extracted) notes.push(t("done.unpacked"));
  if (file.renamed) notes.push(t("done.renamed", { name: file.safeName }));
  $("done-note").textContent = notes.join(" ");
  $("done-note").hidden = notes.length === 0;
  const share = $<HTMLButtonElement>("share");
  const canShare = typeof navigator.canShare === "function" && navigator.canShare({ files: [named] });
  share.hidden = !canShare;
  share.onclick = () => {
    navigator
      .share({ files: [named], title: file.safeName })
      .then(() => {
        if (finished) finished.saved = true;
      })
      .catch(() => undefined);
  };
  // Share is the large button where a phone offers it; Save stays beside.
  save.className = canShare ? "button secondary big" : "button primary big";
  show("done");
  (canShare ? share : save).focus();
}

function showFailure(message: Failed): void {
  console.error(`${message.kind}: ${message.message}`);
  stopSource();
  forgetVideo();
  endWorkers();
  const body =
    message.kind === "conflict"
      ? t("failed.conflict")
      : message.kind === "tooLarge"
        ? message.size > 0 && Number.isFinite(message.size)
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

// Stops filming; what was received stays for Keep filming, later visits or
// Discard. `why` says why it stopped when the person did not.
function stopReceiving(why = ""): void {
  stopSource();
  core?.postMessage({ type: "checkpoint" });
  const status = lastStatus;
  if (!status || !status.hasStart) {
    void backToStart();
    return;
  }
  $("stopped-file").textContent = t("receive.fileInfo", { name: status.name, size: i18n.size(status.size) });
  $("stopped-short").textContent = shortText(status);
  $("stopped-why").textContent = why || t("receive.advice");
  show("stopped");
  $("resume").focus();
}

async function keepFilming(): Promise<void> {
  forgetVideo();
  resetView();
  if (lastStatus) showStatus(lastStatus);
  show("receive");
  if (!(await startCamera())) show("stopped");
}

async function backToStart(): Promise<void> {
  stopSource();
  forgetVideo();
  pump?.stop();
  pump = null;
  await closeCore();
  await refreshKept();
  show("intro");
  $("start").focus();
}

async function discardThis(): Promise<void> {
  if (!(await confirmDiscard(lastStatus?.name || t("app.title")))) return;
  const folder = session;
  pump?.stop();
  pump = null;
  await closeCore();
  await removeSession(folder);
  await backToStart();
}

async function receiveAnother(): Promise<void> {
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = null;
  // A file not saved yet stays listed on the start screen.
  if (finished?.saved && finished.session) await removeSession(finished.session);
  finished = null;
  await refreshKept();
  await receive();
}

async function receiveAgain(): Promise<void> {
  // A failed transfer holds nothing worth going on with.
  const folder = session;
  endWorkers();
  await removeSession(folder);
  await refreshKept();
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
    $<HTMLButtonElement>("read-video").disabled = true;
  }
  $("start").addEventListener("click", () => void receive());
  $("read-video").addEventListener("click", () => $<HTMLInputElement>("video-file").click());
  $("video-file").addEventListener("change", () => {
    const input = $<HTMLInputElement>("video-file");
    const file = input.files?.[0];
    input.value = "";
    if (file) void receive({ video: file });
  });
  $("stop").addEventListener("click", () => stopReceiving());
  $("resume").addEventListener("click", () => void keepFilming());
  $("stopped-back").addEventListener("click", () => void backToStart());
  $("stopped-discard").addEventListener("click", () => void discardThis());
  $("again").addEventListener("click", () => void receiveAnother());
  $("failed-again").addEventListener("click", () => void receiveAgain());
  $("camera-choice").addEventListener("change", () => void switchCamera($<HTMLSelectElement>("camera-choice").value));
  $("torch").addEventListener("click", () => {
    if (!camera) return;
    torchOn = !torchOn;
    camera.setTorch(torchOn).catch(() => undefined);
    $("torch").textContent = t(torchOn ? "receive.torchOff" : "receive.torchOn");
  });
  // A locked screen or another app in front: the camera is let go and the
  // state kept; coming back goes on filming.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      core?.postMessage({ type: "checkpoint" });
      if (screen === "receive" && mode === "camera" && camera) {
        hiddenWhileReceiving = true;
        stopSource();
      } else if (screen === "receive" && mode === "video") {
        $<HTMLVideoElement>("video").pause();
      }
    } else if (screen === "receive") {
      if (mode === "video") void $<HTMLVideoElement>("video").play().catch(() => undefined);
      else if (hiddenWhileReceiving) {
        hiddenWhileReceiving = false;
        void startCamera().then((ok) => ok || stopReceiving());
      }
    }
  });
  window.addEventListener("pagehide", () => core?.postMessage({ type: "checkpoint" }));
  show("intro");
  void refreshKept();
}

init();
