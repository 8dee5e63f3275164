// SPDX-License-Identifier: AGPL-3.0-or-later
// End to end in Debian's Chromium: the camera is faked with the playback of
// pollenwick-export, clean and filmed by the camera simulation as a phone
// held before the screen would (seeded), and with screen recordings of the
// application itself, filmed the same way; the page is served from
// 127.0.0.1 and used as a person would, and every saved file must equal the
// original byte for byte. Then: a transfer that survives a reload and a
// killed browser, a video of the codes read from a file, the page reloaded
// with the network off, no request leaving the page, and Chromium finding
// it installable. Screenshots go to web/build-e2e/.
//   node scripts/e2e.mjs [--export PATH] [--film PATH] [--only LIST] [--no-screenshots]
//                        [--screen [--app PATH]]
// LIST names groups: clean, filmed, resume, video, looks (default all);
// --screen also films the application under Xvfb (needs xvfb, xdotool, ffmpeg).
import { execFileSync, spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const web = fileURLToPath(new URL("..", import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const exporter = arg("--export", join(web, "../build/tools/export/pollenwick-export"));
const filmer = arg("--film", join(web, "../build/bench/pollenwick-camera-sim"));
const browserPath = arg("--browser", "/usr/bin/chromium");
const groups = new Set(arg("--only", "clean,filmed,resume,video,looks").split(","));
const screenshots = !process.argv.includes("--no-screenshots");
const shots = join(web, "build-e2e");
const RECEIVE_TIMEOUT = 180_000;
const SEED = "7";
const CAMERA_FPS = 30;

let passed = 0;
let failed = 0;
async function check(label, body) {
  const began = Date.now();
  try {
    await body();
    passed++;
    console.log(`ok - ${label} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
  } catch (error) {
    failed++;
    console.log(`not ok - ${label}\n  ${String(error?.stack ?? error).split("\n").join("\n  ")}`);
  }
}

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex").toUpperCase();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const run = (program, args) => execFileSync(program, args, { stdio: ["ignore", "ignore", "inherit"] });
const ffmpeg = (...args) => run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

// Seconds from the START code to the end of the first pass, and a little
// more: a clip that loops through what a camera must read in one pass.
function firstPassSeconds(size, codes, fps) {
  const blocks = Math.max(1, Math.ceil(size / 28_800));
  const frames = 28 * Math.ceil(blocks / codes);
  return 0.8 + 2 * 0.8 + (frames * Math.floor(1000 / fps)) / 1000 + 0.6;
}

// pollenwick-export's video of `bytes` sent as `name` on a `screen` of
// `videoFps` refreshes a second; cut after `seconds`.
function exportVideo(work, name, bytes, codes, fps, videoFps, seconds = null, screen = "1920x1080") {
  const input = join(work, name);
  writeFileSync(input, bytes);
  const mkv = join(work, `export-${codes}-${fps}.mkv`);
  rmSync(mkv, { force: true });
  run(exporter, ["--quiet", "--codes", String(codes), "--fps", String(fps), "--size", screen, "--video-fps", String(videoFps), "--video", mkv, input]);
  if (seconds === null) return mkv;
  const cut = join(work, `export-${codes}-${fps}-cut.mkv`);
  ffmpeg("-i", mkv, "-t", seconds.toFixed(2), "-c", "copy", cut);
  rmSync(mkv);
  return cut;
}

// A video scaled to the camera's size, as the raw frames Chromium's fake
// camera plays in a loop.
function cleanCamera(video, size, fps) {
  const y4m = video.replace(/\.mkv$/, `-${size}.y4m`);
  ffmpeg("-i", video, "-vf", `fps=${fps},scale=${size.replace("x", ":")}`, "-pix_fmt", "yuv420p", y4m);
  return y4m;
}

// The same filmed by a phone at `capture` pixels across.
function filmedCamera(video, capture, fps = CAMERA_FPS) {
  const y4m = video.replace(/\.mkv$/, `-filmed-${capture}.y4m`);
  run(filmer, ["--film-video", video, "--out", y4m, "--capture", String(capture), "--seed", SEED, "--fps", String(fps)]);
  return y4m;
}

// Pollenwick itself under Xvfb at `screen`, sending `name` with `codes` per
// frame at `fps` (kept in its settings file, as a choice made earlier),
// recorded losslessly off the screen from the countdown on.
async function recordApp(work, name, bytes, { codes, fps, screen, seconds }) {
  const home = join(work, `home-${codes}`);
  mkdirSync(join(home, ".brisklet"), { recursive: true });
  writeFileSync(join(home, ".brisklet", "settings.json"), JSON.stringify({ qrPerFrame: codes, framesPerSecond: fps }));
  const input = join(home, name);
  writeFileSync(input, bytes);
  // Xvfb takes a free display and names it on descriptor 3.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let app = null;
  try {
    const display = ":" + (await new Promise((done, fail) => {
      xvfb.stdio[3].once("data", (d) => done(String(d).trim()));
      xvfb.once("exit", () => fail(new Error("Xvfb did not start")));
    }));
    const env = { ...process.env, DISPLAY: display, HOME: home, QT_QPA_PLATFORM: "xcb" };
    app = spawn(arg("--app", join(web, "../build/src/pollenwick")), [input], { env, stdio: "ignore" });
    const x = (...args) => execFileSync("xdotool", args, { env });
    let window = "";
    for (let i = 0; i < 60 && !window; i++) {
      await sleep(250);
      try {
        window = x("search", "--onlyvisible", "--name", "^Pollenwick$").toString().trim().split("\n")[0];
      } catch {
        // Not shown yet.
      }
    }
    if (!window) throw new Error("the application's window never showed");
    await sleep(1500);
    const [width, height] = x("getwindowgeometry", "--shell", window)
      .toString()
      .match(/WIDTH=(\d+)\nHEIGHT=(\d+)/)
      .slice(1)
      .map(Number);
    const click = async (px, py) => {
      x("mousemove", "--window", window, String(px), String(py), "click", "1");
      await sleep(600);
    };
    await click(width / 2, height - 45); // Generate QR codes
    await sleep(3000);
    await click(77, height - 65); // Start
    const mkv = join(work, `screen-${codes}.mkv`);
    ffmpeg("-f", "x11grab", "-draw_mouse", "0", "-video_size", screen, "-framerate", String(CAMERA_FPS), "-i", display,
      "-t", String(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", mkv);
    return mkv;
  } finally {
    app?.kill();
    xvfb.kill();
  }
}

const chromiumArgs = (y4m) => [
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  ...(y4m ? [`--use-file-for-fake-video-capture=${y4m}`] : []),
  "--no-sandbox",
];

async function launch(y4m) {
  return chromium.launch({ executablePath: browserPath, headless: true, args: chromiumArgs(y4m) });
}

// Watches a context: nothing may be asked of any other address, and a
// failure screen nobody expected says why in the log.
function watch(context, origin) {
  const outside = [];
  const errors = [];
  context.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith(origin) && !url.startsWith("blob:") && !url.startsWith("data:")) outside.push(url);
  });
  context.on("page", (page) => {
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && console.log(`# page: ${m.text()}`));
  });
  return { outside, errors };
}

async function newPage(browser, origin, viewport = { width: 390, height: 844 }, extra = {}) {
  const context = await browser.newContext({
    viewport,
    deviceScaleFactor: Math.min(viewport.width, viewport.height) < 600 ? 2 : 1,
    acceptDownloads: true,
    locale: "en-US",
    ...extra,
  });
  await context.grantPermissions(["camera"], { origin });
  const { outside, errors } = watch(context, origin);
  const page = await context.newPage();
  return { context, page, outside, errors };
}

// Until the service worker controls the page with every file cached.
async function waitForServiceWorker(page) {
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
  for (let tries = 0; tries < 300; tries++) {
    const ready = await page.evaluate(async () => {
      if (!navigator.serviceWorker.controller) return false;
      const names = await caches.keys();
      return names.length === 1 && (await (await caches.open(names[0])).keys()).length > 0;
    });
    if (ready) return;
    await page.waitForTimeout(100);
  }
  throw new Error("the service worker never took over");
}

// The browser's own update check of the service worker is no request of
// the page's, and fails harmlessly with no network.
const pageRequests = (list) => list.filter((path) => path !== "/sw.js");

async function saveAndCompare(page, original, name) {
  await page.locator("#done").waitFor({ state: "visible", timeout: RECEIVE_TIMEOUT });
  const digest = (await page.locator("#done-digest").textContent()).trim();
  if (digest !== sha(original)) throw new Error(`shown digest ${digest}, file's ${sha(original)}`);
  const fileName = (await page.locator("#done-file").textContent()).trim();
  if (fileName !== name) throw new Error(`offered as ${fileName}, sent as ${name}`);
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "Save" }).click()]);
  if (download.suggestedFilename() !== name) throw new Error(`download named ${download.suggestedFilename()}`);
  const saved = readFileSync(await download.path());
  if (!saved.equals(Buffer.from(original))) throw new Error(`saved ${saved.length} bytes differ from the ${original.length} sent`);
}

async function receiveAndSave(page, original, name, shotName = null) {
  await page.getByRole("button", { name: "Start camera" }).click();
  await page.locator("#receive").waitFor({ state: "visible" });
  if (shotName) {
    await page.waitForFunction(() => window.pollenwick.status()?.blocksDone >= 1, null, { timeout: RECEIVE_TIMEOUT });
    await page.screenshot({ path: join(shots, shotName) });
  }
  await saveAndCompare(page, original, name);
}

const counters = (page) => page.evaluate(() => ({ ...window.pollenwick.counters, ...window.pollenwick.status() }));

const work = mkdtempSync(join(tmpdir(), "pollenwick-e2e-"));
const { server, requests, url } = await serve(join(web, "dist"));
const origin = url.replace(/\/$/, "");
if (screenshots) mkdirSync(shots, { recursive: true });
const figures = [];
try {
  if (groups.has("clean")) await cleanRuns();
  if (groups.has("filmed")) await filmedRuns();
  if (groups.has("filmed") && process.argv.includes("--screen")) await screenRuns();
  if (groups.has("resume")) await resumeRun();
  if (groups.has("video")) await videoRun();
  if (groups.has("looks")) await looks();
  await check("installable: nothing stops Add to home screen", installable);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}

// The export tool's playback, unfilmed, at a slow speed; the first run also
// reloads the page offline and receives again.
async function cleanRuns() {
  const runs = [
    { codes: 2, name: "two codes.bin", size: 40_000, camera: "960x540" },
    { codes: 1, name: "one.bin", size: 3_000, camera: "640x360" },
    { codes: 4, name: "four.bin", size: 90_000, camera: "1280x720" },
  ];
  for (const r of runs) {
    const original = new Uint8Array(randomBytes(r.size));
    const y4m = cleanCamera(exportVideo(work, r.name, original, r.codes, 4, 8), r.camera, 8);
    const browser = await launch(y4m);
    try {
      const first = r === runs[0];
      const { context, page, outside, errors } = await newPage(browser, origin);
      await check(`clean playback, ${r.codes} code(s) per frame: the saved file is the sent one`, async () => {
        await page.goto(url);
        await waitForServiceWorker(page);
        const loaded = requests.length;
        await receiveAndSave(page, original, r.name, first && screenshots ? "phone-receiving-en.png" : null);
        if (first && screenshots) await page.screenshot({ path: join(shots, "phone-done-en.png") });
        const later = pageRequests(requests.slice(loaded));
        if (later.length) throw new Error(`requests after loading: ${later.join(", ")}`);
        figures.push({ label: `clean, ${r.codes} code(s)`, ...(await counters(page)) });
      });
      if (first) {
        await check("offline: the reloaded page receives again with the network off", async () => {
          await context.setOffline(true);
          const before = requests.length;
          await page.reload();
          await page.getByRole("button", { name: "Start camera" }).waitFor();
          await receiveAndSave(page, original, r.name);
          const asked = pageRequests(requests.slice(before));
          if (asked.length) throw new Error(`the server was asked ${asked.join(", ")}`);
          await context.setOffline(false);
        });
        await check("no request leaves the page", async () => {
          if (outside.length) throw new Error(outside.join(", "));
          if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
        });
      }
      await context.close();
    } finally {
      await browser.close();
      rmSync(y4m, { force: true });
    }
  }
}

// One case through the fake camera `y4m`: received, saved, compared.
async function cameraCase(label, y4m, original, name) {
  const browser = await launch(y4m);
  try {
    const { page, outside } = await newPage(browser, origin);
    await check(label, async () => {
      await page.goto(url);
      await receiveAndSave(page, original, name);
      if (outside.length) throw new Error(outside.join(", "));
      figures.push({ label, ...(await counters(page)) });
    });
  } finally {
    await browser.close();
    rmSync(y4m, { force: true });
  }
}

// The sender's own speed filmed by a phone: 2 codes at both capture
// widths, 4 at 1920 only (at 1280 a 2 x 2 grid gets 2.3 pixels a module on
// any screen, under what any reader reads); the clip loops through the
// first pass, so every block must come from it.
async function filmedRuns() {
  for (const { codes, captures } of [
    { codes: 2, captures: [1280, 1920] },
    { codes: 4, captures: [1920] },
  ]) {
    const size = 120_000;
    const name = `filmed ${codes}.bin`;
    const original = new Uint8Array(randomBytes(size));
    const video = exportVideo(work, name, original, codes, 24, 60, firstPassSeconds(size, codes, 24));
    for (const capture of captures) {
      await cameraCase(`export filmed by a phone, ${codes} codes per frame, capture ${capture}: the saved file is the sent one`,
        filmedCamera(video, capture), original, name);
    }
    rmSync(video, { force: true });
  }
}

// Pollenwick's own full-screen playback recorded off a 1080p screen,
// filmed as above.
async function screenRuns() {
  for (const { codes, captures } of [
    { codes: 2, captures: [1280, 1920] },
    { codes: 4, captures: [1920] },
  ]) {
    const screen = "1920x1080";
    const size = 40_000;
    const name = `screen ${codes}.bin`;
    const original = new Uint8Array(randomBytes(size));
    // The countdown, then the first pass at 12 codes a second.
    const mkv = await recordApp(work, name, original, { codes, fps: 12, screen, seconds: 5.5 + firstPassSeconds(size, codes, 12) });
    for (const capture of captures) {
      await cameraCase(`a screen recording of Pollenwick at ${screen} filmed by a phone, ${codes} codes per frame, capture ${capture}: the saved file is the sent one`,
        filmedCamera(mkv, capture), original, name);
    }
    rmSync(mkv, { force: true });
  }
}

// A transfer interrupted twice: the page reloaded (Continue on the start
// screen), then the browser killed (its codes seen again go on with it).
async function resumeRun() {
  const size = 200_000;
  const name = "resumed.bin";
  const original = new Uint8Array(randomBytes(size));
  const y4m = cleanCamera(exportVideo(work, name, original, 2, 4, 8), "960x540", 8);
  const profile = mkdtempSync(join(tmpdir(), "pollenwick-e2e-profile-"));
  const open = async () => {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: browserPath,
      args: chromiumArgs(y4m),
      viewport: { width: 390, height: 844 },
      deviceScaleFactor: 2,
      acceptDownloads: true,
      locale: "en-US",
    });
    await context.grantPermissions(["camera"], { origin });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url);
    return { context, page };
  };
  const progress = async (page, more) => {
    const start = (await page.evaluate(() => window.pollenwick.status()?.newShards)) ?? 0;
    await page.waitForFunction((n) => (window.pollenwick.status()?.newShards ?? 0) >= n, start + more, { timeout: RECEIVE_TIMEOUT });
    return page.evaluate(() => window.pollenwick.status());
  };
  try {
    await check("resume: a reload, then a killed browser, lose nothing; the saved file is the sent one", async () => {
      let { context, page } = await open();
      await page.getByRole("button", { name: "Start camera" }).click();
      const before = await progress(page, 40);
      // Long enough for the state to be kept at least once.
      await page.waitForTimeout(1500);
      await page.reload();
      const listed = page.locator("#kept-list li");
      await listed.first().waitFor({ timeout: 10_000 });
      const text = await listed.first().textContent();
      if (!text.includes(name) || !/\d+ % received/.test(text)) throw new Error(`listed as: ${text}`);
      if (screenshots) await page.screenshot({ path: join(shots, "phone-kept-en.png") });
      await page.getByRole("button", { name: "Continue" }).click();
      await page.waitForFunction((n) => (window.pollenwick.status()?.newShards ?? 0) >= n, before.newShards, { timeout: 10_000 });
      const kept = await progress(page, 40);
      if (screenshots) {
        // Once the page knows the cycle, it says what is on screen and when the rest comes.
        await page.waitForFunction(() => window.pollenwick.status()?.cycle, null, { timeout: RECEIVE_TIMEOUT });
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(shots, "phone-receiving-cycle-en.png") });
      }
      await page.waitForTimeout(1500);
      // A crash: no page hide, no last word from the workers.
      execFileSync("pkill", ["-KILL", "-f", `user-data-dir=${profile}`]);
      await context.close().catch(() => undefined);
      ({ context, page } = await open());
      await listed.first().waitFor({ timeout: 10_000 }).catch(() => undefined);
      await page.getByRole("button", { name: "Start camera" }).click();
      await page.waitForFunction(() => window.pollenwick.status()?.hasStart, null, { timeout: RECEIVE_TIMEOUT });
      const goneOn = await page.evaluate(() => window.pollenwick.status());
      if (goneOn.newShards < kept.newShards - 60) throw new Error(`went on with ${goneOn.newShards} shards, had ${kept.newShards}`);
      const notes = await page.locator("#notes").textContent();
      if (!/Going on/.test(notes)) throw new Error(`no word of going on: ${notes}`);
      await saveAndCompare(page, original, name);
      figures.push({ label: "resume", ...(await counters(page)) });
      await context.close();
    });
  } finally {
    rmSync(profile, { recursive: true, force: true });
    rmSync(y4m, { force: true });
  }
}

// A video recorded with a phone's camera app, read from a file: filmed at
// 60 frames per second, as a WebM.
async function videoRun() {
  const size = 120_000;
  const name = "from a video.bin";
  const original = new Uint8Array(randomBytes(size));
  const video = exportVideo(work, name, original, 2, 24, 60, firstPassSeconds(size, 2, 24));
  const y4m = filmedCamera(video, 1280, 60);
  const webm = join(work, "phone.webm");
  ffmpeg("-i", y4m, "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-crf", "6", "-b:v", "20M", webm);
  rmSync(y4m, { force: true });
  rmSync(video, { force: true });
  const browser = await launch(null);
  try {
    const { page } = await newPage(browser, origin);
    await check("a video of the codes read from a file: the saved file is the sent one", async () => {
      await page.goto(url);
      await page.locator("#video-file").setInputFiles(webm);
      await page.locator("#receive").waitFor({ state: "visible" });
      await saveAndCompare(page, original, name);
      figures.push({ label: "video file", ...(await counters(page)) });
    });
  } finally {
    await browser.close();
  }
}

async function installable() {
  // Chromium says why a page cannot be added to the home screen; it never
  // says so in a private window, hence a profile on disk.
  const profile = mkdtempSync(join(tmpdir(), "pollenwick-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, { executablePath: browserPath, args: ["--no-sandbox"] });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await waitForServiceWorker(page);
    const cdp = await context.newCDPSession(page);
    const manifest = await cdp.send("Page.getAppManifest");
    if (manifest.errors.length) throw new Error(`manifest: ${JSON.stringify(manifest.errors)}`);
    const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
    if (installabilityErrors.length) throw new Error(JSON.stringify(installabilityErrors));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

// The other states in other languages and on other screens, looked at.
async function looks() {
  const original = new Uint8Array(randomBytes(200_000));
  const video = exportVideo(work, "looks.bin", original, 4, 4, 8);
  const y4m = cleanCamera(video, "1280x720", 8);
  rmSync(video, { force: true });
  // A phone held upright films the wide screen as a band across its
  // picture; 2 codes there still get 3.5 pixels a module.
  const two = exportVideo(work, "looks.bin", original, 2, 4, 8, 12);
  const portraitY4m = join(work, "portrait.y4m");
  ffmpeg("-i", two, "-vf", "fps=8,scale=1080:-2,pad=1080:1920:0:(oh-ih)/2:color=0x3a3a3a", "-pix_fmt", "yuv420p", portraitY4m);
  rmSync(two, { force: true });
  const browser = await launch(y4m);
  const shot = (page, file) => (screenshots ? page.screenshot({ path: join(shots, file) }) : null);
  try {
    await check("screenshots: stopped short and discarded in Spanish, portrait and landscape phones, failed, desktop", async () => {
      const es = await newPage(browser, origin, { width: 390, height: 844 }, { locale: "es-ES" });
      await es.page.goto(url);
      await es.page.getByRole("button", { name: "Activar la cámara" }).click();
      await es.page.waitForFunction(() => window.pollenwick.status()?.newShards >= 8, null, { timeout: RECEIVE_TIMEOUT });
      await shot(es.page, "phone-receiving-es.png");
      // Stopped early, the file is short; what came stays.
      await es.page.getByRole("button", { name: "Detener" }).click();
      await es.page.locator("#stopped").waitFor({ state: "visible" });
      await shot(es.page, "phone-stopped-es.png");
      const before = await es.page.evaluate(() => window.pollenwick.status().newShards);
      await es.page.getByRole("button", { name: "Seguir grabando" }).click();
      await es.page.waitForFunction((n) => window.pollenwick.status().newShards >= n + 8, before, { timeout: RECEIVE_TIMEOUT });
      await es.page.getByRole("button", { name: "Detener" }).click();
      await es.page.getByRole("button", { name: "Volver al inicio" }).click();
      await es.page.locator("#kept-list li").first().waitFor();
      await shot(es.page, "phone-kept-es.png");
      // Discarding asks first; Keep keeps.
      await es.page.locator("#kept-list li").first().getByRole("button", { name: "Descartar" }).click();
      await es.page.locator("#discard").waitFor({ state: "visible" });
      await shot(es.page, "phone-discard-es.png");
      await es.page.getByRole("button", { name: "Conservar" }).click();
      if ((await es.page.locator("#kept-list li").count()) !== 1) throw new Error("Keep discarded the transfer");
      await es.page.locator("#kept-list li").first().getByRole("button", { name: "Descartar" }).click();
      await es.page.locator("#discard").getByRole("button", { name: "Descartar" }).click();
      await es.page.locator("#kept").waitFor({ state: "hidden" });
      await es.context.close();

      // Phones held both ways, at the common sizes: upright, the camera's
      // picture is upright and the screen a band across it, and the page
      // asks for the phone to be turned.
      const phone = async (camera, [w, h, lang, file]) => {
        const p = await newPage(camera, origin, { width: w, height: h }, { locale: lang });
        await p.page.goto(url);
        await p.page.locator("#start").click();
        await p.page.waitForFunction(() => window.pollenwick.status()?.newShards >= 12, null, { timeout: RECEIVE_TIMEOUT });
        const hint = p.page.locator("#turn");
        if (w < h) await hint.waitFor({ state: "visible", timeout: 5000 });
        else if (await hint.isVisible()) throw new Error(`a hint to turn a phone held sideways at ${w}x${h}`);
        await shot(p.page, file);
        await p.context.close();
      };
      await phone(browser, [844, 390, "en-US", "phone-landscape-en.png"]);
      await phone(browser, [740, 360, "fr-FR", "phone360-landscape-fr.png"]);
      const upright = await launch(portraitY4m);
      try {
        await phone(upright, [390, 844, "en-US", "phone-portrait-en.png"]);
        await phone(upright, [360, 740, "pt-BR", "phone360-portrait-pt.png"]);
      } finally {
        await upright.close();
      }

      // A device without room for the file: the START is refused at once.
      const full = await newPage(browser, origin, { width: 390, height: 844 }, { locale: "es-ES" });
      await full.page.goto(url);
      const cdp = await full.context.newCDPSession(full.page);
      const usage = await full.page.evaluate(async () => (await navigator.storage.estimate()).usage ?? 0);
      await cdp.send("Storage.overrideQuotaForOrigin", { origin, quotaSize: usage + 30_000 });
      await full.page.getByRole("button", { name: "Activar la cámara" }).click();
      await full.page.locator("#failed").waitFor({ state: "visible", timeout: RECEIVE_TIMEOUT });
      const body = await full.page.locator("#failed-body").textContent();
      const detail = await full.page.locator("#failed-detail").textContent();
      if (!/no tiene espacio/.test(body)) throw new Error(`failure says: ${body} (${detail})`);
      await shot(full.page, "phone-failed-es.png");
      await full.context.close();

      const fr = await newPage(browser, origin, { width: 390, height: 844 }, { locale: "fr-FR" });
      await fr.page.goto(url);
      await fr.page.getByRole("button", { name: "Activer la caméra" }).waitFor();
      await shot(fr.page, "phone-intro-fr.png");
      await fr.context.close();

      const desk = await newPage(browser, origin, { width: 1280, height: 800 });
      await desk.page.goto(url);
      await shot(desk.page, "desktop-intro-en.png");
      await desk.page.getByRole("button", { name: "Start camera" }).click();
      await desk.page.waitForFunction(() => window.pollenwick.status()?.blocksDone >= 1, null, { timeout: RECEIVE_TIMEOUT });
      await shot(desk.page, "desktop-receiving-en.png");
      await desk.context.close();
    });
  } finally {
    await browser.close();
    rmSync(y4m, { force: true });
    rmSync(portraitY4m, { force: true });
  }
}

for (const f of figures) {
  const ms = (v) => (v / Math.max(1, f.frames)).toFixed(0);
  console.log(`# ${f.label}: ${f.frames} frames read of ${f.offered}, ${f.dropped} dropped, ${f.readers} readers, grey ${ms(f.greyMillis)} ms and reading ${ms(f.readMillis)} ms a frame, ${f.codes} codes`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
