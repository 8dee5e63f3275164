// SPDX-License-Identifier: AGPL-3.0-or-later
// Builds the web receiver into dist/ (and, with --tests, the unit tests and
// the fixture maker into build-tests/). Everything the page needs is copied
// in: it loads nothing from anywhere else.
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const root = join(web, "..");
// --out DIR builds the page elsewhere (a variant to compare, say).
const outAt = process.argv.indexOf("--out");
const dist = outAt > 0 ? resolve(process.argv[outAt + 1]) : join(web, "dist");
const target = ["chrome100", "firefox110", "safari15.4"];

async function buildTests() {
  const out = join(web, "build-tests");
  rmSync(out, { recursive: true, force: true });
  const entries = readdirSync(join(web, "tests"))
    .filter((f) => f.endsWith(".ts"))
    .map((f) => join(web, "tests", f));
  await esbuild.build({
    entryPoints: entries,
    outdir: out,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node18",
    packages: "external",
    logLevel: "warning",
  });
}

function listFiles(dir) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) files.push(...listFiles(path));
    else files.push(path);
  }
  return files;
}

async function buildPage() {
  rmSync(dist, { recursive: true, force: true });
  mkdirSync(join(dist, "icons"), { recursive: true });
  const common = {
    bundle: true,
    minify: true,
    sourcemap: false,
    target,
    legalComments: "none",
    logLevel: "warning",
  };
  await esbuild.build({ ...common, entryPoints: [join(web, "src/app/main.ts")], outfile: join(dist, "app.js"), format: "iife" });
  await esbuild.build({ ...common, entryPoints: [join(web, "src/app/worker.ts")], outfile: join(dist, "worker.js"), format: "iife" });
  await esbuild.build({
    ...common,
    entryPoints: [join(web, "src/app/read-worker.ts")],
    outfile: join(dist, "read-worker.js"),
    format: "iife",
    // The wasm file's address is given at run time; zxing-wasm's default
    // would fetch it from a CDN.
    define: { "import.meta.url": '""' },
  });
  await esbuild.build({ ...common, entryPoints: [join(web, "src/app/style.css")], outfile: join(dist, "style.css") });
  copyFileSync(join(web, "src/app/index.html"), join(dist, "index.html"));
  copyFileSync(join(web, "src/app/manifest.webmanifest"), join(dist, "manifest.webmanifest"));
  copyFileSync(join(web, "node_modules/zxing-wasm/dist/reader/zxing_reader.wasm"), join(dist, "zxing_reader.wasm"));
  for (const size of [48, 128, 256, 512]) {
    copyFileSync(
      join(root, `data/icons/hicolor/${size}x${size}/apps/pollenwick.png`),
      join(dist, `icons/pollenwick-${size}.png`),
    );
  }
  // The notices of what is bundled, with the full licence texts.
  const licences = [
    ["MIT (zxing-wasm)", join(web, "node_modules/zxing-wasm/LICENSE")],
    ["MIT (fflate)", join(web, "node_modules/fflate/LICENSE")],
    // Debian's base-files has the text; every Debian system has it.
    ["Apache-2.0 (zxing-cpp)", "/usr/share/common-licenses/Apache-2.0"],
  ];
  writeFileSync(
    join(dist, "NOTICES.txt"),
    readFileSync(join(web, "NOTICES.txt"), "utf8").replace(/^SPDX-License-Identifier.*\n\n/, "") +
      licences.map(([title, file]) => `\n\n---- ${title} ----\n\n${readFileSync(file, "utf8").trim()}\n`).join(""),
  );

  // The service worker caches exactly these files; their digest names the
  // cache, so a new build replaces the old one.
  const files = listFiles(dist).map((f) => relative(dist, f).split("\\").join("/")).sort();
  const digest = createHash("sha256");
  for (const f of files) digest.update(f).update(readFileSync(join(dist, f)));
  const version = digest.digest("hex").slice(0, 16);
  await esbuild.build({
    ...common,
    entryPoints: [join(web, "src/app/sw.ts")],
    outfile: join(dist, "sw.js"),
    format: "iife",
    define: { __APP_FILES__: JSON.stringify(["./", ...files.map((f) => "./" + f)]), __APP_VERSION__: JSON.stringify(version) },
  });
}

if (process.argv.includes("--tests")) await buildTests();
else await buildPage();
