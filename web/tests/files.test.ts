// SPDX-License-Identifier: AGPL-3.0-or-later
// The checks of a rebuilt file: SHA-256 fed in pieces, the automatic ZIP,
// and the names a file is offered under.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { zipSync } from "fflate";
import { Sha256, sha256File } from "../src/core/sha256.js";
import { safeFileName } from "../src/core/safename.js";
import { MemoryFile } from "../src/core/storage.js";
import { checkZip } from "../src/core/zipcheck.js";
import "./support.js";

const digest = (b: Uint8Array) => createHash("sha256").update(b).digest("hex").toUpperCase();
const text = (s: string) => new TextEncoder().encode(s);

function memory(bytes: Uint8Array): MemoryFile {
  const f = new MemoryFile();
  f.write(0, bytes);
  return f;
}

describe("SHA-256", () => {
  it("gives the digest of any length, fed in any pieces", async () => {
    for (const length of [0, 1, 55, 56, 63, 64, 65, 119, 1000, 100_000]) {
      const data = new Uint8Array(length).map((_, i) => (i * 31 + 7) & 0xff);
      const pieces = new Sha256();
      for (let at = 0; at < length; at += 37) pieces.update(data.subarray(at, at + 37));
      assert.equal(pieces.hex(), digest(data), `${length} bytes`);
      assert.equal(await sha256File(memory(data), length), digest(data));
    }
  });

  it("reads a file beyond what Web Crypto is given whole", async () => {
    const data = new Uint8Array(17 * 1024 * 1024).map((_, i) => i >> 10);
    assert.equal(await sha256File(memory(data), data.length), digest(data));
  });
});

describe("the automatic ZIP", () => {
  const content = text("pollen ".repeat(5000));
  const expected = { nameBytes: text("notes.txt"), size: content.length, sha256: digest(content) };
  const check = (zip: Uint8Array, target: MemoryFile | null = null, want = expected) =>
    checkZip(memory(zip), zip.length, want, target);

  it("unpacks the announced file, stored or deflated", async () => {
    for (const level of [0, 6] as const) {
      const target = new MemoryFile();
      await check(zipSync({ "notes.txt": content }, { level }), target);
      assert.deepEqual(target.contents(), content);
    }
  });

  const refusals: [string, () => Uint8Array, Partial<typeof expected>, RegExp][] = [
    ["not a ZIP", () => content, {}, /el ZIP recibido no se puede abrir/],
    ["two files", () => zipSync({ "notes.txt": content, "b.txt": content }), {}, /exactamente un archivo/],
    ["another name", () => zipSync({ "other.txt": content }), {}, /no contiene el archivo anunciado/],
    ["a longer file", () => zipSync({ "notes.txt": content }), { size: content.length - 1 }, /tamaño del archivo extraído/],
    ["a shorter file", () => zipSync({ "notes.txt": content }), { size: content.length + 1 }, /tamaño del archivo extraído/],
    ["another digest", () => zipSync({ "notes.txt": content }), { sha256: "0".repeat(64) }, /SHA-256 del archivo extraído/],
    [
      "a damaged stream",
      () => {
        const zip = zipSync({ "notes.txt": content }).slice();
        zip[60] ^= 0xff;
        return zip;
      },
      {},
      /error al leer el ZIP|tamaño del archivo extraído/,
    ],
  ];
  for (const [label, zip, change, message] of refusals) {
    it(`refuses ${label}`, async () => {
      await assert.rejects(check(zip(), null, { ...expected, ...change }), message);
    });
  }
});

// The names both receivers are held to, with the desktop's.
const names = JSON.parse(readFileSync(new URL("../../tests/vectors/names.json", import.meta.url), "utf8")) as {
  names: { announced: string; saved: string }[];
};

describe("names from the sender", () => {
  for (const { announced, saved } of names.names) {
    it(JSON.stringify(announced.slice(0, 40)), () => {
      const result = safeFileName(announced, "received.bin");
      const expected = saved === "" ? "received.bin" : saved;
      assert.equal(result.name, expected);
      assert.equal(result.replaced, expected !== announced);
    });
  }
});
