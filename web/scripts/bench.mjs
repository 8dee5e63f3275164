// SPDX-License-Identifier: AGPL-3.0-or-later
// Figures of the web receiver, printed, not checked:
// - frames read per second by one reading worker in Debian's Chromium, each
//   frame a 4-code position of pollenwick-export at 1920 x 1080, scaled to
//   1280 x 720 as a camera would give it, and at 1920 x 1080;
// - the receiving core's MB/s of shard bytes and its memory for a 5 MiB and
//   a 50 MiB file, in a dedicated worker of the same Chromium with its spool
//   and file in the origin's private file system (bench/core-worker.ts).
//   node scripts/bench.mjs [--export PATH] [--frames N] [--reading-only | --core-only]
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const web = fileURLToPath(new URL("..", import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const exporter = arg("--export", join(web, "../build/tools/export/pollenwick-export"));
const frames = Number(arg("--frames", "60"));

// A position of a 1080p export showing 4 different codes.
function gridPicture(work) {
  const input = join(work, "bench.bin");
  writeFileSync(input, randomBytes(200_000));
  const out = join(work, "export");
  execFileSync(exporter, ["--quiet", "--codes", "4", "--size", "1920x1080", "--out", out, input]);
  const manifest = JSON.parse(readFileSync(join(out, "manifest.json"), "utf8"));
  const position = manifest.positions.find((p) => new Set((p.slots ?? []).map(String)).size === 4);
  return readFileSync(join(out, position.file));
}

const browserPath = arg("--browser", "/usr/bin/chromium");

async function readingSpeed(png) {
  const { server, url } = await serve(join(web, "dist"));
  const browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });
  try {
    console.log(`# Chromium ${browser.version()}, Node.js ${process.version}`);
    const page = await browser.newPage();
    await page.goto(url);
    for (const [width, height] of [[1280, 720], [1920, 1080]]) {
      const r = await page.evaluate(
        async ({ base64, width, height, frames }) => {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const picture = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
          const canvas = new OffscreenCanvas(width, height);
          canvas.getContext("2d").drawImage(picture, 0, 0, width, height);
          // One reading worker, as the page starts it; the packets it finds
          // go nowhere.
          const worker = new Worker("read-worker.js");
          const next = () => new Promise((done) => (worker.onmessage = (e) => done(e.data)));
          const wasm = await (await fetch("zxing_reader.wasm")).arrayBuffer();
          const channel = new MessageChannel();
          worker.postMessage({ type: "init", wasm, port: channel.port1 }, [channel.port1]);
          await next();
          let codes = 0;
          let millis = 0;
          let grey = 0;
          const read = async (i) => {
            const frame = await createImageBitmap(canvas);
            worker.postMessage({ type: "frame", id: i, frame, cells: 4, at: 0, budget: 10_000 }, [frame]);
            return next();
          };
          // The first frames warm the code up.
          for (let i = 0; i < 5; i++) await read(i);
          const began = performance.now();
          for (let i = 0; i < frames; i++) {
            const r = await read(i);
            codes += r.codes;
            millis += r.readMillis;
            grey += r.greyMillis;
          }
          const seconds = (performance.now() - began) / 1000;
          worker.terminate();
          return { perSecond: frames / seconds, codes: codes / frames, millis: millis / frames, grey: grey / frames };
        },
        { base64: png.toString("base64"), width, height, frames },
      );
      console.log(
        `reading: ${width}x${height} frames of a 4-code 1080p position: ${r.perSecond.toFixed(1)} frames/s in one worker ` +
          `(${r.grey.toFixed(1)} ms for the grey levels and ${r.millis.toFixed(0)} ms reading each, ${r.codes.toFixed(2)} codes found a frame)`,
      );
    }
  } finally {
    await browser.close();
    server.close();
  }
}

// The core's page: an empty page that starts bench/core-worker.ts.
async function buildCorePage() {
  const out = join(web, "build-bench");
  mkdirSync(out, { recursive: true });
  await esbuild.build({
    entryPoints: [join(web, "bench/core-worker.ts")],
    outfile: join(out, "core-worker.js"),
    bundle: true,
    format: "iife",
    target: "chrome100",
    logLevel: "warning",
  });
  writeFileSync(join(out, "index.html"), "<!doctype html><meta charset=utf-8><title>core bench</title>\n");
  return out;
}

// Talks to the page's worker through the browser's debugging protocol: its
// heap, ArrayBuffers included, and the renderer process it runs in.
async function attachToWorker(browser) {
  const cdp = await browser.newBrowserCDPSession();
  let worker;
  while (!(worker = (await cdp.send("Target.getTargets")).targetInfos.find((t) => t.type === "worker")))
    await new Promise((r) => setTimeout(r, 20));
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId: worker.targetId, flatten: false });
  let id = 0;
  const waiting = new Map();
  cdp.on("Target.receivedMessageFromTarget", (m) => {
    if (m.sessionId !== sessionId) return;
    const reply = JSON.parse(m.message);
    waiting.get(reply.id)?.(reply.result);
  });
  const call = (method, params = {}) =>
    new Promise((done) => {
      waiting.set(++id, done);
      cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id, method, params }) });
    });
  const renderers = (await cdp.send("SystemInfo.getProcessInfo")).processInfo.filter((p) => p.type === "renderer");
  return {
    heap: async () => {
      const h = await call("Runtime.getHeapUsage");
      return h.usedSize + h.backingStorageSize;
    },
    // The highest resident size of any renderer process so far.
    rendererPeak: () =>
      Math.max(
        0,
        ...renderers.map((p) => {
          const status = `/proc/${p.id}/status`;
          return existsSync(status) ? Number(/VmHWM:\s+(\d+)/.exec(readFileSync(status, "utf8"))?.[1] ?? 0) * 1024 : 0;
        }),
      ),
  };
}

// One run of the core in a fresh browser whose profile is on disk, so the
// private file system is too.
async function coreRun(root, mode, size) {
  const { server, url } = await serve(root);
  const profile = mkdtempSync(join(tmpdir(), "pollenwick-bench-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath,
    args: ["--no-sandbox", "--js-flags=--expose-gc"],
  });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.evaluate(() => (window.worker = new Worker("core-worker.js")));
    const worker = await attachToWorker(context.browser());
    const heaps = [];
    await page.exposeFunction("sample", async () => heaps.push(await worker.heap()));
    const r = await page.evaluate(
      ({ mode, size }) =>
        new Promise((done, fail) => {
          window.worker.onmessage = async ({ data }) => {
            if (data.type === "sample") {
              await window.sample();
              window.worker.postMessage({ type: "continue" });
            } else if (data.type === "done") done(data);
            else fail(new Error(data.message));
          };
          window.worker.postMessage({ type: "run", mode, size });
        }),
      { mode, size },
    );
    return { ...r, heaps, rendererPeak: worker.rendererPeak() };
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

async function coreFigures() {
  const root = await buildCorePage();
  const MiB = 1024 * 1024;
  const runs = [];
  for (let i = 0; i < 3; i++) runs.push(await coreRun(root, "speed", 20 * MiB));
  const mbs = runs.map((s) => s.shardBytes / 1e6 / s.pushing).sort((a, b) => a - b);
  console.log(
    `core: ${mbs[1].toFixed(1)} MB/s of shard bytes in one worker (median of ${mbs.map((m) => m.toFixed(1)).join(", ")}), ` +
      `in the private file system; 20 MiB file, every block rebuilt from 12 data + 12 parity shards; ` +
      `checking the file ${runs[1].checking.toFixed(2)} s`,
  );
  for (const size of [5 * MiB, 50 * MiB]) {
    const m = await coreRun(root, "memory", size);
    const base = m.heaps[0];
    const peak = Math.max(...m.heaps) - base;
    const held = m.heaps[m.heaps.length - 1] - base;
    console.log(
      `core memory: ${size / MiB} MiB file: worker heap (ArrayBuffers included) at most ${(peak / 1024).toFixed(0)} KiB above the start ` +
        `over ${m.heaps.length} samples, ${(held / 1024).toFixed(0)} KiB at the end; renderer process peak ${(m.rendererPeak / MiB).toFixed(0)} MiB; ` +
        `${(m.onDisk / MiB).toFixed(1)} MiB in the private file system`,
    );
  }
}

const work = mkdtempSync(join(tmpdir(), "pollenwick-bench-"));
try {
  if (!process.argv.includes("--core-only")) await readingSpeed(gridPicture(work));
  if (!process.argv.includes("--reading-only")) await coreFigures();
} finally {
  rmSync(work, { recursive: true, force: true });
}
