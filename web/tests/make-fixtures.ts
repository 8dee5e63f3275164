// SPDX-License-Identifier: AGPL-3.0-or-later
// Makes the packet streams both receivers are tested on (tests/vectors),
// with the desktop's own export tool: every file of FIXTURES is exported as
// pictures of one code each, and the codes are read back in the order
// shown; then the crafted streams are made from those. Run once; the
// streams are committed.
//   node build-tests/make-fixtures.mjs [path/to/pollenwick-export]
//   node build-tests/make-fixtures.mjs --crafted   (the crafted ones only)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { prepareZXingModule, readBarcodes } from "zxing-wasm/reader";
import { crc32 } from "../src/core/crc32.js";
import { FIXTURES, contentOf, fixturePath, readPackets, writePackets } from "./support.js";

const craftedOnly = process.argv[2] === "--crafted";
const exporter = process.argv[2] ?? fileURLToPath(new URL("../../build/tools/export/pollenwick-export", import.meta.url));
const wasm = fileURLToPath(new URL("../node_modules/zxing-wasm/dist/reader/zxing_reader.wasm", import.meta.url));
if (!craftedOnly) {
  await prepareZXingModule({ overrides: { wasmBinary: readFileSync(wasm).buffer }, fireImmediately: true });
}

for (const f of craftedOnly ? [] : FIXTURES) {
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

// Every START of `packets` with its payload changed by `change`, its
// checksum made again.
function withStart(packets: Uint8Array[], change: (payload: DataView) => void): Uint8Array[] {
  return packets.map((p) => {
    if (p[3] !== 1) return p;
    const out = p.slice();
    const payload = out.subarray(20);
    change(new DataView(payload.buffer, payload.byteOffset, payload.length));
    new DataView(out.buffer).setUint32(16, crc32(payload));
    return out;
  });
}

// The automatic ZIP announcing 2^60 unpacked bytes: too large for any storage.
const absurd = withStart(readPackets("auto-zip"), (v) => v.setBigUint64(2 + v.getUint16(0), 2n ** 60n));
writeFileSync(fixturePath("absurd-unpacked.packets"), writePackets(absurd));
console.log(`absurd-unpacked: ${absurd.length} packets`);
