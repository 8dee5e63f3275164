// SPDX-License-Identifier: AGPL-3.0-or-later
// Figures of the web receiver, printed, not checked:
// - frames read per second by one reading worker in Debian's Chromium, each
//   frame a 4-code position of pollenwick-export at 1920 x 1080, scaled to
//   1280 x 720 as a camera would give it, and at 1920 x 1080;
// - the receiving core's MB/s of shard bytes and its memory for a 5 MiB and
//   a 50 MiB file (bench/core.ts, in Node with the spool and file on disk).
//   node scripts/bench.mjs [--export PATH] [--frames N]
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

async function readingSpeed(png) {
  const { server, url } = await serve(join(web, "dist"));
  const browser = await chromium.launch({ executablePath: arg("--browser", "/usr/bin/chromium"), args: ["--no-sandbox"] });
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
          const worker = new Worker("worker.js");
          const next = () => new Promise((done) => (worker.onmessage = (e) => done(e.data)));
          const wasm = await (await fetch("zxing_reader.wasm")).arrayBuffer();
          worker.postMessage({ type: "start", session: `bench-${width}`, wasm });
          await next();
          let codes = 0;
          let millis = 0;
          // The first frames warm the code up.
          for (let i = 0; i < 5; i++) {
            const bitmap = await createImageBitmap(canvas);
            worker.postMessage({ type: "frame", bitmap }, [bitmap]);
            await next();
          }
          const began = performance.now();
          for (let i = 0; i < frames; i++) {
            const bitmap = await createImageBitmap(canvas);
            worker.postMessage({ type: "frame", bitmap }, [bitmap]);
            const read = await next();
            codes += read.outlines.length;
            millis += read.millis;
          }
          const seconds = (performance.now() - began) / 1000;
          worker.terminate();
          return { perSecond: frames / seconds, codes: codes / frames, millis: millis / frames };
        },
        { base64: png.toString("base64"), width, height, frames },
      );
      console.log(
        `reading: ${width}x${height} frames of a 4-code 1080p position: ${r.perSecond.toFixed(1)} frames/s in one worker ` +
          `(${r.millis.toFixed(0)} ms reading each, ${r.codes.toFixed(2)} codes found a frame)`,
      );
    }
  } finally {
    await browser.close();
    server.close();
  }
}

const work = mkdtempSync(join(tmpdir(), "pollenwick-bench-"));
try {
  await readingSpeed(gridPicture(work));
  // Beside node_modules, where Node finds the packages it imports.
  const core = join(web, "build-bench", "core.mjs");
  await esbuild.build({
    entryPoints: [join(web, "bench/core.ts")],
    outfile: core,
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node18",
    packages: "external",
    logLevel: "warning",
  });
  execFileSync(process.execPath, ["--expose-gc", core], { stdio: "inherit", cwd: web });
} finally {
  rmSync(work, { recursive: true, force: true });
}
