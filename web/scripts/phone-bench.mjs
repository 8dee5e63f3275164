// SPDX-License-Identifier: AGPL-3.0-or-later
// How the phone receiver does on a filmed screen, printed, not checked: a
// file is exported as pollenwick-export's video of the sender's playback
// (24 frames per second on a 1920 x 1080 screen of 60 Hz, or --screen), filmed by the camera
// simulation as a phone held before it would (seeded), and played to
// Debian's Chromium as its camera. For each layout and
// capture width: seconds from the first camera frame to the saved file,
// frames read per second, the share dropped, and the time each frame spent
// getting its grey levels and being read. Run it pinned to two cores, as a
// modest phone has for the page: taskset -c 0,1 node scripts/phone-bench.mjs
//   node scripts/phone-bench.mjs [--size BYTES] [--codes 2,4] [--capture 1280,1920]
//        [--fps 30] [--screen 1920x1080] [--seed N] [--dist DIR] [--export PATH] [--film PATH] [--work DIR]
//        [--timeout S]
// --dist serves another build of the page (an older one, for comparison).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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
const size = Number(arg("--size", "1500000"));
const layouts = arg("--codes", "2,4").split(",").map(Number);
const captures = arg("--capture", "1280,1920").split(",").map(Number);
const fps = Number(arg("--fps", "30"));
const screen = arg("--screen", "1920x1080");
const seed = arg("--seed", "1");
const dist = arg("--dist", join(web, "dist"));
const exporter = arg("--export", join(web, "../build/tools/export/pollenwick-export"));
const filmer = arg("--film", join(web, "../build/bench/pollenwick-camera-sim"));
const timeout = Number(arg("--timeout", "240")) * 1000;
const browserPath = arg("--browser", "/usr/bin/chromium");
const work = arg("--work", null) ?? mkdtempSync(join(tmpdir(), "pollenwick-phone-bench-"));
mkdirSync(work, { recursive: true });

// The same bytes on every run: the figures compare builds.
function payload() {
  const path = join(work, "phone-bench.bin");
  if (existsSync(path)) return path;
  const bytes = new Uint8Array(size);
  let x = 0x9e3779b9;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  writeFileSync(path, bytes);
  return path;
}

function filmed(codes, capture) {
  const mkv = join(work, `export-${screen}-${codes}.mkv`);
  if (!existsSync(mkv)) {
    execFileSync(exporter, ["--quiet", "--codes", String(codes), "--size", screen, "--video-fps", "60", "--video", mkv, payload()]);
  }
  const y4m = join(work, `filmed-${screen}-${codes}-${capture}-${seed}.y4m`);
  if (!existsSync(y4m)) {
    execFileSync(filmer, ["--film-video", mkv, "--out", y4m, "--capture", String(capture), "--seed", seed, "--fps", String(fps)]);
  }
  return y4m;
}

async function run(codes, capture) {
  const y4m = filmed(codes, capture);
  const { server, url } = await serve(dist);
  const browser = await chromium.launch({
    executablePath: browserPath,
    args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-video-capture=${y4m}`, "--no-sandbox"],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2 });
    await context.grantPermissions(["camera"], { origin: url.replace(/\/$/, "") });
    const page = await context.newPage();
    await page.goto(url);
    await page.locator("#start").click();
    const began = Date.now();
    let first = 0;
    let outcome = "fail";
    let last = null;
    while (Date.now() - began < timeout) {
      await page.waitForTimeout(100);
      last = await page.evaluate(() => ({ c: window.pollenwick.counters, s: window.pollenwick.status() }));
      const read = last.c.frames ?? 0;
      if (!first && (last.c.offered > 0 || read > 0)) first = Date.now();
      if (await page.locator("#done").isVisible()) {
        outcome = ((Date.now() - first) / 1000).toFixed(1);
        break;
      }
      if (await page.locator("#failed").isVisible()) {
        outcome = `failed: ${await page.locator("#failed-detail").textContent()}`;
        break;
      }
    }
    const c = last?.c ?? {};
    const s = last?.s ?? {};
    const seconds = (Date.now() - (first || began)) / 1000;
    const offered = c.offered ?? c.frames + c.dropped;
    return {
      codes,
      capture,
      outcome,
      blocks: `${s.blocksDone ?? 0}/${s.totalBlocks ?? "?"}`,
      fps: ((c.frames ?? 0) / seconds).toFixed(1),
      dropped: offered ? ((100 * (c.dropped ?? 0)) / offered).toFixed(1) : "–",
      grey: c.greyMillis !== undefined && c.frames ? (c.greyMillis / c.frames).toFixed(1) : "–",
      read: c.frames ? ((c.readMillis ?? 0) / c.frames).toFixed(1) : "–",
      readers: c.readers ?? 1,
      track: c.trackProcessor ? "yes" : "no",
    };
  } finally {
    await browser.close();
    server.close();
  }
}

const cores = execFileSync("nproc").toString().trim();
console.log(`# ${(size / 1e6).toFixed(2)} MB file, ${screen} screen, camera ${fps} fps, seed ${seed}, ${cores} cores for Chromium, page ${dist}`);
console.log("| codes | capture | seconds to done | blocks | frames read/s | dropped % | grey ms | read ms | readers | VideoFrames |");
console.log("|---|---|---|---|---|---|---|---|---|---|");
try {
  for (const codes of layouts) {
    for (const capture of captures) {
      const r = await run(codes, capture);
      console.log(`| ${r.codes} | ${r.capture} | ${r.outcome} | ${r.blocks} | ${r.fps} | ${r.dropped} | ${r.grey} | ${r.read} | ${r.readers} | ${r.track} |`);
    }
  }
} finally {
  if (!arg("--work", null)) rmSync(work, { recursive: true, force: true });
}
