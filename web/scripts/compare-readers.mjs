// SPDX-License-Identifier: AGPL-3.0-or-later
// The web reader and the desktop's on the same filmed pictures, case by
// case (bench/compare-readers.ts):
//   build/bench/pollenwick-camera-sim --no-sweep --keep DIR
//   node scripts/compare-readers.mjs DIR [--only TEXT] [--verbose]
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";

const web = fileURLToPath(new URL("..", import.meta.url));
const out = join(web, "build-bench", "compare-readers.mjs");
await esbuild.build({
  entryPoints: [join(web, "bench", "compare-readers.ts")],
  outfile: out,
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node18",
  packages: "external",
  logLevel: "warning",
});
const { main } = await import(pathToFileURL(out).href);
process.exitCode = await main(process.argv.slice(2));
