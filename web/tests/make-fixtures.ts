// SPDX-License-Identifier: AGPL-3.0-or-later
// Makes the packet fixtures with the desktop's own export tool: every file
// of FIXTURES is exported as pictures of one code each, and the codes are
// read back in the order shown. Run once; the fixtures are committed.
//   node build-tests/make-fixtures.mjs [path/to/pollenwick-export]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { prepareZXingModule, readBarcodes } from "zxing-wasm/reader";
import { FIXTURES, contentOf, fixturePath, writePackets } from "./support.js";

const exporter = process.argv[2] ?? fileURLToPath(new URL("../../build/tools/export/pollenwick-export", import.meta.url));
const wasm = fileURLToPath(new URL("../node_modules/zxing-wasm/dist/reader/zxing_reader.wasm", import.meta.url));
await prepareZXingModule({ overrides: { wasmBinary: readFileSync(wasm).buffer }, fireImmediately: true });

for (const f of FIXTURES) {
  const work = mkdtempSync(join(tmpdir(), "pollenwick-fixture-"));
  try {
    const input = join(work, f.file);
    writeFileSync(input, contentOf(f));
    const out = join(work, "export");
    execFileSync(exporter, ["--quiet", "--codes", "1", "--size", "330x330", "--out", out, input]);
    const manifest = JSON.parse(readFileSync(join(out, "manifest.json"), "utf8"));
    const packets: Uint8Array[] = [];
    for (const position of manifest.positions) {
      const found = await readBarcodes(new Uint8Array(readFileSync(join(out, position.file))), {
        formats: ["QRCode"],
        tryHarder: true,
      });
      const valid = found.filter((r) => r.isValid);
      if (valid.length !== 1) throw new Error(`${f.name}: picture ${position.file} gives ${valid.length} codes`);
      packets.push(valid[0].bytes);
    }
    writeFileSync(fixturePath(`${f.name}.packets`), writePackets(packets));
    console.log(`${f.name}: ${packets.length} packets, ${manifest.total_blocks} blocks, id ${manifest.short_id}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
