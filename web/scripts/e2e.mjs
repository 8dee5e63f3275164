// SPDX-License-Identifier: AGPL-3.0-or-later
// End to end in Debian's Chromium: the camera is faked with the playback of
// pollenwick-export, the page is served from 127.0.0.1 and used as a person
// would; the saved file must equal the original byte for byte. Then the page
// is reloaded with the network off and receives again, no request may
// leave the page, and Chromium must find it installable. Screenshots go to
// web/build-e2e/.
//   node scripts/e2e.mjs [--export PATH] [--only 1,2,4] [--no-screenshots]
//                        [--screen [--app PATH]]  (also films the application
//                        itself under Xvfb; needs xvfb, xdotool, ffmpeg)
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
const browserPath = arg("--browser", "/usr/bin/chromium");
const only = arg("--only", "2,1,4").split(",").map(Number);
const screenshots = !process.argv.includes("--no-screenshots");
const shots = join(web, "build-e2e");
const RECEIVE_TIMEOUT = 180_000;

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

// The export tool's 1080p video of `file`, scaled to the camera's size as
// the raw frames Chromium's fake camera plays in a loop.
function cameraVideo(work, name, bytes, codes, camera, fps) {
  const input = join(work, name);
  writeFileSync(input, bytes);
  const mkv = join(work, `${codes}.mkv`);
  // Slow playback, so that a busy worker still sees most positions.
  execFileSync(exporter, ["--quiet", "--codes", String(codes), "--fps", "4", "--size", "1920x1080", "--video-fps", String(fps), "--video", mkv, input]);
  const y4m = join(work, `${codes}.y4m`);
  const scale = `scale=${camera.replace("x", ":")}`;
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-i", mkv, "-vf", scale, "-pix_fmt", "yuv420p", y4m]);
  rmSync(mkv);
  return y4m;
}

// Pollenwick itself under Xvfb, sending `name` with 2 codes per frame at
// 6 frames per second, filmed off the screen as the camera's video. The
// clicks follow the layout of the home and transfer screens at 1280 x 720.
async function recordApp(work, name, bytes) {
  const input = join(work, name);
  writeFileSync(input, bytes);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  // Xvfb takes a free display and names it on descriptor 3.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let app = null;
  try {
    const display = ":" + (await new Promise((done, fail) => {
      xvfb.stdio[3].once("data", (d) => done(String(d).trim()));
      xvfb.once("exit", () => fail(new Error("Xvfb did not start")));
    }));
    const env = { ...process.env, DISPLAY: display, HOME: work, QT_QPA_PLATFORM: "xcb" };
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
    await sleep(2500);
    await click(width - 170, 384); // Codes per frame: 4, one up is 2
    x("key", "Up", "Return");
    await click(width - 170, 520); // Speed: 24 fps, six up is 6
    x("key", "Up", "Up", "Up", "Up", "Up", "Up", "Return");
    await sleep(500);
    await click(77, height - 65); // Start
    const y4m = join(work, "screen.y4m");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
      "-video_size", "1280x720", "-framerate", "6", "-i", display, "-t", "36", "-vf", "scale=960:540",
      "-pix_fmt", "yuv420p", y4m]);
    return y4m;
  } finally {
    app?.kill();
    xvfb.kill();
  }
}

async function launch(y4m) {
  return chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: [
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-video-capture=${y4m}`,
      "--no-sandbox",
    ],
  });
}

async function newPage(browser, origin, viewport = { width: 390, height: 844 }, extra = {}) {
  const context = await browser.newContext({
    viewport,
    deviceScaleFactor: viewport.width < 600 ? 2 : 1,
    acceptDownloads: true,
    locale: "en-US",
    ...extra,
  });
  await context.grantPermissions(["camera"], { origin });
  // Nothing may be asked of any other address.
  const outside = [];
  context.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith(origin) && !url.startsWith("blob:") && !url.startsWith("data:")) outside.push(url);
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // A failure screen nobody expected says why in the log.
  page.on("console", (m) => m.type() === "error" && console.log(`# page: ${m.text()}`));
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

async function receiveAndSave(page, original, name, shotName) {
  await page.getByRole("button", { name: "Start camera" }).click();
  await page.locator("#receive").waitFor({ state: "visible" });
  if (shotName) {
    await page.waitForFunction(() => window.pollenwick.status()?.blocksDone >= 1, null, { timeout: RECEIVE_TIMEOUT });
    await page.screenshot({ path: join(shots, shotName) });
  }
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

const work = mkdtempSync(join(tmpdir(), "pollenwick-e2e-"));
const { server, requests, url } = await serve(join(web, "dist"));
const origin = url.replace(/\/$/, "");
if (screenshots) mkdirSync(shots, { recursive: true });
const counts = {};
try {
  // codes per frame, the file, the camera's picture and frame rate
  const runs = [
    { codes: 2, name: "two codes.bin", size: 40_000, video: "960x540", fps: 8 },
    { codes: 1, name: "one.bin", size: 3_000, video: "640x360", fps: 8 },
    { codes: 4, name: "four.bin", size: 90_000, video: "1280x720", fps: 8 },
  ].filter((r) => only.includes(r.codes));
  for (const run of runs) {
    const original = new Uint8Array(randomBytes(run.size));
    const y4m = cameraVideo(work, run.name, original, run.codes, run.video, run.fps);
    const browser = await launch(y4m);
    try {
      const first = run === runs[0];
      const { context, page, outside, errors } = await newPage(browser, origin);
      await check(`${run.codes} code(s) per frame: the saved file is the sent one`, async () => {
        await page.goto(url);
        await waitForServiceWorker(page);
        const loaded = requests.length;
        await receiveAndSave(page, original, run.name, first && screenshots ? "phone-receiving-en.png" : null);
        if (first && screenshots) await page.screenshot({ path: join(shots, "phone-done-en.png") });
        const later = pageRequests(requests.slice(loaded));
        if (later.length) throw new Error(`requests after loading: ${later.join(", ")}`);
        counts[run.codes] = await page.evaluate(() => ({ ...window.pollenwick.counters, ...window.pollenwick.status() }));
      });
      if (first) {
        await check("offline: the reloaded page receives again with the network off", async () => {
          await context.setOffline(true);
          const before = requests.length;
          await page.reload();
          await page.getByRole("button", { name: "Receive another file" }).waitFor({ state: "hidden" });
          await receiveAndSave(page, original, run.name, null);
          const asked = pageRequests(requests.slice(before));
          if (asked.length) throw new Error(`the server was asked ${asked.join(", ")}`);
          await context.setOffline(false);
        });
        await check("no request leaves the page", async () => {
          if (outside.length) throw new Error(outside.join(", "));
          if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
        });
        if (screenshots) await lookAtIt(browser, original, run);
      }
      await context.close();
    } finally {
      await browser.close();
      rmSync(y4m, { force: true });
    }
  }
  // Chromium says why a page cannot be added to the home screen; it never
  // says so in a private window, hence a profile on disk.
  await check("installable: nothing stops Add to home screen", async () => {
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
  });
  if (process.argv.includes("--screen")) {
    const original = new Uint8Array(randomBytes(30_000));
    const y4m = await recordApp(work, "screen.bin", original);
    const browser = await launch(y4m);
    try {
      const { page, outside } = await newPage(browser, origin);
      await check("a screen recording of Pollenwick, 2 codes per frame: the saved file is the sent one", async () => {
        await page.goto(url);
        await receiveAndSave(page, original, "screen.bin", null);
        if (outside.length) throw new Error(outside.join(", "));
        counts.screen = await page.evaluate(() => ({ ...window.pollenwick.counters, ...window.pollenwick.status() }));
      });
    } finally {
      await browser.close();
    }
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}

// Screenshots of the other states, in Spanish and on a desktop window.
async function lookAtIt(browser) {
  await check("screenshots: stopped short and failed in Spanish, 360 px in Portuguese, French start, desktop window", async () => {
    const es = await newPage(browser, origin, { width: 390, height: 844 }, { locale: "es-ES" });
    await es.page.goto(url);
    await es.page.getByRole("button", { name: "Activar la cámara" }).click();
    // Stopped early, the file is short; filming again goes on from there.
    await es.page.waitForFunction(() => window.pollenwick.status()?.newShards >= 2, null, { timeout: RECEIVE_TIMEOUT });
    await es.page.getByRole("button", { name: "Detener" }).click();
    await es.page.locator("#stopped").waitFor({ state: "visible" });
    await es.page.screenshot({ path: join(shots, "phone-stopped-es.png") });
    const before = await es.page.evaluate(() => window.pollenwick.status().newShards);
    await es.page.getByRole("button", { name: "Seguir grabando" }).click();
    await es.page.waitForFunction((n) => window.pollenwick.status().newShards >= n + 8, before, { timeout: RECEIVE_TIMEOUT });
    await es.page.screenshot({ path: join(shots, "phone-receiving-es.png") });
    await es.page.locator("#done").waitFor({ state: "visible", timeout: RECEIVE_TIMEOUT });
    await es.context.close();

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
    await full.page.screenshot({ path: join(shots, "phone-failed-es.png") });
    await full.context.close();

    // The narrowest phones, in Portuguese.
    const pt = await newPage(browser, origin, { width: 360, height: 740 }, { locale: "pt-BR" });
    await pt.page.goto(url);
    await pt.page.getByRole("button", { name: "Ligar a câmera" }).click();
    await pt.page.waitForFunction(() => window.pollenwick.status()?.newShards >= 4, null, { timeout: RECEIVE_TIMEOUT });
    await pt.page.screenshot({ path: join(shots, "phone360-receiving-pt.png") });
    await pt.page.locator("#done").waitFor({ state: "visible", timeout: RECEIVE_TIMEOUT });
    await pt.page.screenshot({ path: join(shots, "phone360-done-pt.png") });
    await pt.context.close();

    const fr = await newPage(browser, origin, { width: 390, height: 844 }, { locale: "fr-FR" });
    await fr.page.goto(url);
    await fr.page.getByRole("button", { name: "Activer la caméra" }).waitFor();
    await fr.page.screenshot({ path: join(shots, "phone-intro-fr.png") });
    await fr.context.close();

    const desk = await newPage(browser, origin, { width: 1280, height: 800 });
    await desk.page.goto(url);
    await desk.page.screenshot({ path: join(shots, "desktop-intro-en.png") });
    await desk.page.getByRole("button", { name: "Start camera" }).click();
    await desk.page.waitForFunction(() => window.pollenwick.status()?.blocksDone >= 1, null, { timeout: RECEIVE_TIMEOUT });
    await desk.page.screenshot({ path: join(shots, "desktop-receiving-en.png") });
    await desk.context.close();
  });
}

for (const [codes, c] of Object.entries(counts)) {
  console.log(`# ${codes === "screen" ? "screen recording" : codes + " code(s) per frame"}: ${c.frames} frames read, ${c.dropped} dropped, ${(c.readMillis / Math.max(1, c.frames)).toFixed(0)} ms a frame, ${c.codes} codes`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
