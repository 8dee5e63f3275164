// SPDX-License-Identifier: AGPL-3.0-or-later
// Names come from the sender: they are only ever used as the name a saved
// file is offered under, made safe first.

const MAX_NAME_BYTES = 255;
// Longer "extensions" are part of the name, not something to keep.
const MAX_EXTENSION = 32;
// As the desktop shows names: more marks on one character smear over the
// next ones.
const MAX_COMBINING_MARKS = 2;

function reorders(c: number): boolean {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c === 0x200e || c === 0x200f || c === 0x061c;
}

function isControl(c: number): boolean {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

const MARK = /^\p{M}$/u;
// Invisible characters: format controls (zero-width spaces and joiners, the
// byte order mark, soft hyphens) and line and paragraph separators, which
// hide what a name says or break it over lines.
const INVISIBLE = /^[\p{Cf}\p{Zl}\p{Zp}]$/u;
// Names Windows keeps for devices, whatever follows their first dot:
// "CON.txt" or "aux.tar.gz" cannot be a file there.
const DEVICE = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$)(\.|$)/iu;
// Characters that some file system of a phone or a computer refuses.
const RESERVED = new Set(['<', '>', ':', '"', "|", "?", "*"]);

function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

export interface SafeName {
  name: string;
  replaced: boolean;
}

export function safeFileName(announced: string, fallback: string): SafeName {
  const cut = Math.max(announced.lastIndexOf("/"), announced.lastIndexOf("\\"));
  const base = announced.slice(cut + 1);
  // Without the bidirectional controls that make "invoice_\u202Efdp.exe"
  // look like a PDF; control and undecodable characters become "_".
  let name = "";
  let marks = 0;
  for (const ch of base) {
    const c = ch.codePointAt(0)!;
    if (reorders(c)) continue;
    if (isControl(c) || c === 0xfffd || RESERVED.has(ch) || INVISIBLE.test(ch)) {
      name += "_";
      marks = 0;
      continue;
    }
    if (MARK.test(ch)) {
      if (++marks > MAX_COMBINING_MARKS) continue;
    } else {
      marks = 0;
    }
    name += ch;
  }
  // Trailing dots and blanks vanish on some systems and change the type.
  name = name.replace(/[. ]+$/u, "");
  if (name === "") return { name: fallback, replaced: true };
  // A leading dot would hide the file from a folder listing.
  if (name.startsWith(".")) name = "_" + name.slice(1);
  if (DEVICE.test(name)) name = "_" + name;

  let dot = name.lastIndexOf(".");
  if (dot <= 0 || name.length - dot > MAX_EXTENSION) dot = name.length;
  const stem = Array.from(name.slice(0, dot));
  const tail = name.slice(dot);
  let bytes = utf8Length(name);
  while (stem.length > 0 && bytes > MAX_NAME_BYTES) bytes -= utf8Length(stem.pop()!);
  name = stem.join("") + tail;
  if (bytes > MAX_NAME_BYTES || stem.length === 0) name = fallback;
  return { name, replaced: name !== announced };
}
