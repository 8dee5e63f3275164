// SPDX-License-Identifier: AGPL-3.0-or-later
// The web reader against the desktop's on the very same pictures: the
// folders `pollenwick-camera-sim --keep DIR` writes, each a case's filmed
// pictures (PGM, exactly as the desktop reader read them) and case.json
// (the SHA-256 of every packet it read from each, and its time). Prints per
// case the codes each reader got, the pictures where the web reader got
// fewer, whether each one's packets rebuild the file, and the read times.
// Run through scripts/compare-readers.mjs.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { prepareZXingModule } from "zxing-wasm/reader";
import { CodeReader, type Grey } from "../src/app/reader.js";
import { QR_PER_FRAME } from "../src/core/constants.js";
import { Receiver } from "../src/core/receiver.js";
import { memoryFiles } from "../src/core/storage.js";

interface Picture {
  file: string;
  expected: number;
  packets: string[]; // upper-case hex SHA-256
  ms: number;
}

interface Case {
  codes: number;
  screen: [number, number];
  capture: number;
  rotation: number | null;
  rebuilt: boolean;
  pictures: Picture[];
}

// A binary PGM (P5, 8-bit), as OpenCV writes it.
export function readPgm(bytes: Uint8Array): Grey {
  const fields: string[] = [];
  let at = 0;
  while (fields.length < 4) {
    while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (bytes[at] === 0x23) {
      while (at < bytes.length && bytes[at] !== 0x0a) at++;
      continue;
    }
    let field = "";
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) field += String.fromCharCode(bytes[at++]);
    fields.push(field);
  }
  const [magic, w, h, max] = fields;
  if (magic !== "P5" || max !== "255") throw new Error(`not an 8-bit binary PGM: ${magic} ${max}`);
  const width = Number(w);
  const height = Number(h);
  const start = at + 1;
  return { data: bytes.subarray(start, start + width * height), width, height };
}

function digest(packet: Uint8Array): string {
  return createHash("sha256").update(packet).digest("hex").toUpperCase();
}

function quantile(values: number[], q: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function rebuilds(packets: Uint8Array[]): Promise<boolean> {
  const receiver = new Receiver(memoryFiles());
  for (const p of packets) receiver.push(p);
  if (!receiver.complete || receiver.failed) return false;
  try {
    await receiver.finish();
    return true;
  } catch {
    return false;
  }
}

export interface Row {
  name: string;
  codes: number;
  screen: string;
  capture: number;
  pictures: number;
  expected: number;
  desktopRead: number;
  webRead: number;
  fewer: string[]; // pictures where the web reader read less
  desktopRebuilt: boolean;
  webRebuilt: boolean;
  desktopMs: number[];
  webMs: number[];
  webWholeMs: number[]; // of the pictures where the web reader read every code
}

export async function compareCase(folder: string, name: string, reader: CodeReader): Promise<Row> {
  const c = JSON.parse(readFileSync(join(folder, "case.json"), "utf8")) as Case;
  const row: Row = {
    name,
    codes: c.codes,
    screen: `${c.screen[0]}x${c.screen[1]}`,
    capture: c.capture,
    pictures: c.pictures.length,
    expected: 0,
    desktopRead: 0,
    webRead: 0,
    fewer: [],
    desktopRebuilt: c.rebuilt,
    webRebuilt: false,
    desktopMs: [],
    webMs: [],
    webWholeMs: [],
  };
  const packets: Uint8Array[] = [];
  for (const p of c.pictures) {
    const grey = readPgm(new Uint8Array(readFileSync(join(folder, p.file))));
    const began = performance.now();
    const found = await reader.read(grey, QR_PER_FRAME);
    const took = performance.now() - began;
    row.webMs.push(took);
    row.desktopMs.push(p.ms);
    const web = found.codes.map((f) => f.packet);
    packets.push(...web);
    const desktop = Math.min(p.expected, p.packets.length);
    const got = Math.min(p.expected, web.length);
    row.expected += p.expected;
    row.desktopRead += desktop;
    row.webRead += got;
    if (got === p.expected) row.webWholeMs.push(took);
    const webDigests = new Set(web.map(digest));
    if (got < desktop || p.packets.some((d) => !webDigests.has(d))) {
      row.fewer.push(`${p.file} (desktop ${desktop}, web ${got})`);
    }
  }
  row.webRebuilt = await rebuilds(packets);
  return row;
}

function ms(values: number[]): string {
  return `${quantile(values, 0.5).toFixed(0)} / ${quantile(values, 0.9).toFixed(0)}`;
}

export function printRow(r: Row): void {
  const yes = (b: boolean) => (b ? "yes" : "no");
  console.log(
    `| ${r.codes} | ${r.screen} | ${r.capture} | ${r.desktopRead}/${r.expected} | ${r.webRead}/${r.expected} | ` +
      `${r.fewer.length} | ${yes(r.desktopRebuilt)} | ${yes(r.webRebuilt)} | ${ms(r.desktopMs)} | ${ms(r.webMs)} |`,
  );
}

export async function main(args: string[]): Promise<number> {
  const keep = args.find((a) => !a.startsWith("--"));
  if (!keep || args.includes("--help")) {
    console.log(
      "Usage: node scripts/compare-readers.mjs DIR [--only TEXT] [--verbose]\n" +
        "  DIR        what pollenwick-camera-sim --keep DIR wrote\n" +
        "  --only T   only the cases whose folder name contains T\n" +
        "  --verbose  name the pictures where the web reader read less or other codes",
    );
    return keep ? 0 : 2;
  }
  const only = args.includes("--only") ? args[args.indexOf("--only") + 1] : "";
  const wasm = new URL("../node_modules/zxing-wasm/dist/reader/zxing_reader.wasm", import.meta.url);
  await prepareZXingModule({ overrides: { wasmBinary: readFileSync(wasm) }, fireImmediately: true });
  const reader = new CodeReader();
  const names = readdirSync(keep)
    .filter((n) => n.includes(only) && existsSync(join(keep, n, "case.json")))
    .sort();
  console.log("Codes read (each picture counts at most the distinct codes it shows), pictures where the web");
  console.log("reader read fewer or other codes than the desktop's, whether one cycle rebuilds, ms per read");
  console.log("(median / p90; the desktop's measured by pollenwick-camera-sim with its threads).");
  console.log("| codes | screen | capture | desktop | web | fewer | rebuilt desktop | rebuilt web | ms desktop | ms web |");
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  const rows: Row[] = [];
  for (const name of names) {
    const row = await compareCase(join(keep, name), name, reader);
    rows.push(row);
    printRow(row);
    if (args.includes("--verbose")) for (const f of row.fewer) console.log(`    ${name}/${f}`);
  }
  console.log("\nWeb reader, ms per picture (median / p90), by capture:");
  console.log("| capture | pictures | all | every code read |");
  console.log("|---|---|---|---|");
  for (const capture of [...new Set(rows.map((r) => r.capture))].sort((a, b) => a - b)) {
    const of = rows.filter((r) => r.capture === capture);
    const all = of.flatMap((r) => r.webMs);
    console.log(`| ${capture} | ${all.length} | ${ms(all)} | ${ms(of.flatMap((r) => r.webWholeMs))} |`);
  }
  const short = rows.filter((r) => r.webRead < r.desktopRead || r.fewer.length > 0).map((r) => r.name);
  console.log(short.length ? `\nThe web reader read less in: ${short.join(", ")}` : "\nThe web reader read at least what the desktop's read in every case.");
  return short.length ? 1 : 0;
}
