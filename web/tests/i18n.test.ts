// SPDX-License-Identifier: AGPL-3.0-or-later
// The page's four catalogs and the language chosen from the browser's.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { CATALOGS, I18n, chooseLocale } from "../src/app/i18n.js";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("catalogs", () => {
  it("have the same keys in the same order, each filled, with the same placeholders", () => {
    const keys = Object.keys(CATALOGS.en);
    for (const [locale, catalog] of Object.entries(CATALOGS)) {
      assert.deepEqual(Object.keys(catalog), keys, locale);
      for (const key of keys) {
        const text = catalog[key as keyof typeof catalog];
        assert.ok(text.trim().length > 0, `${locale} ${key}`);
        assert.deepEqual(placeholders(text), placeholders(CATALOGS.en[key as keyof typeof CATALOGS.en]), `${locale} ${key}`);
      }
    }
  });

  it("choose the first language the page speaks", () => {
    const cases: [string[], string][] = [
      [["es-MX", "en"], "es"],
      [["pt-BR"], "pt"],
      [["de-DE", "fr-CA", "es"], "fr"],
      [["de", "it"], "en"],
      [[], "en"],
      [["", "FR"], "fr"],
    ];
    for (const [wanted, locale] of cases) assert.equal(chooseLocale(wanted), locale, wanted.join(","));
  });

  it("give sizes and durations as the desktop does", () => {
    const en = new I18n("en");
    const cases: [number, string][] = [
      [0, "0 B"],
      [1023, "1023 B"],
      [1024, "1.0 KB"],
      [40_000, "39 KB"],
      [5 * 1024 * 1024, "5.0 MB"],
      [3 * 1024 ** 3, "3.0 GB"],
    ];
    for (const [bytes, text] of cases) assert.equal(en.size(bytes), text);
    assert.equal(new I18n("fr").size(1536), "1,5 Ko");
    assert.equal(en.duration(42), "42 s");
    assert.equal(en.duration(125), "2 min 5 s");
    assert.equal(en.duration(7260), "2 h 1 min");
    assert.equal(en.t("receive.keepFilmingMany", { block: 7, count: 3 }), "Keep filming: block 7 needs 3 more codes");
  });
});
