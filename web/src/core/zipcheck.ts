// SPDX-License-Identifier: AGPL-3.0-or-later
// Checks that a received automatic ZIP holds exactly the announced file with
// its size and SHA-256, unpacking it piece by piece into `target`.
import { Inflate } from "fflate";
import { crc32 } from "./crc32.js";
import type { RandomAccessFile } from "./storage.js";
import { Sha256 } from "./sha256.js";

export class ZipCheckError extends Error {
  override name = "ZipCheckError";
}

const EOCD_SIGNATURE = 0x06054b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const EOCD_SIZE = 22;
const MAX_COMMENT = 0xffff;
const READ_SIZE = 64 * 1024;

function read(file: RandomAccessFile, offset: number, length: number, size: number): DataView {
  if (offset < 0 || offset + length > size) throw new ZipCheckError("el ZIP recibido no se puede abrir");
  const bytes = new Uint8Array(length);
  file.read(offset, bytes);
  return new DataView(bytes.buffer);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export interface ZipExpectation {
  nameBytes: Uint8Array;
  size: number;
  sha256: string;
}

export async function checkZip(
  file: RandomAccessFile,
  size: number,
  expected: ZipExpectation,
  target: RandomAccessFile | null,
  onProgress?: (done: number) => void,
): Promise<void> {
  // The end record, found from the end past a comment of any length.
  const tailLength = Math.min(size, EOCD_SIZE + MAX_COMMENT);
  const tail = read(file, size - tailLength, tailLength, size);
  let eocd = -1;
  for (let i = tailLength - EOCD_SIZE; i >= 0; i--) {
    if (tail.getUint32(i, true) === EOCD_SIGNATURE) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new ZipCheckError("el ZIP recibido no se puede abrir");
  const entries = tail.getUint16(eocd + 10, true);
  const centralOffset = tail.getUint32(eocd + 16, true);
  if (entries !== 1) throw new ZipCheckError("el ZIP debe contener exactamente un archivo");

  const central = read(file, centralOffset, 46, size);
  if (central.getUint32(0, true) !== CENTRAL_SIGNATURE) throw new ZipCheckError("el ZIP recibido no se puede abrir");
  const method = central.getUint16(10, true);
  const entryCrc = central.getUint32(16, true);
  const packedSize = central.getUint32(20, true);
  const nameLength = central.getUint16(28, true);
  const localOffset = central.getUint32(42, true);
  const name = new Uint8Array(read(file, centralOffset + 46, nameLength, size).buffer);
  if (!sameBytes(name, expected.nameBytes)) throw new ZipCheckError("el ZIP no contiene el archivo anunciado");

  const local = read(file, localOffset, 30, size);
  if (local.getUint32(0, true) !== LOCAL_SIGNATURE) throw new ZipCheckError("error al leer el ZIP");
  const dataOffset = localOffset + 30 + local.getUint16(26, true) + local.getUint16(28, true);
  if (dataOffset + packedSize > size) throw new ZipCheckError("error al leer el ZIP");
  if (method !== 0 && method !== 8) throw new ZipCheckError("error al leer el ZIP");

  const tooLarge = "el tamaño del archivo extraído no coincide con el anunciado";
  const digest = new Sha256();
  let total = 0;
  let crc = 0;
  let failure: Error | null = null;
  const take = (chunk: Uint8Array) => {
    if (failure) return;
    total += chunk.length;
    // Stops an archive that inflates beyond what was announced.
    if (total > expected.size) {
      failure = new ZipCheckError(tooLarge);
      return;
    }
    digest.update(chunk);
    crc = crc32(chunk, crc);
    target?.write(total - chunk.length, chunk);
  };
  const inflate = method === 8 ? new Inflate((chunk) => take(chunk)) : null;
  const piece = new Uint8Array(READ_SIZE);
  for (let done = 0; done < packedSize && !failure; ) {
    const n = Math.min(READ_SIZE, packedSize - done);
    const view = piece.subarray(0, n);
    file.read(dataOffset + done, view);
    done += n;
    try {
      if (inflate) inflate.push(view.slice(), done === packedSize);
      else take(view.slice());
    } catch {
      throw new ZipCheckError("error al leer el ZIP");
    }
    onProgress?.(done);
    if ((done / READ_SIZE) % 16 === 0) await new Promise((r) => setTimeout(r, 0));
  }
  if (inflate && packedSize === 0) throw new ZipCheckError("error al leer el ZIP");
  if (failure) throw failure;
  if (total !== expected.size) throw new ZipCheckError(tooLarge);
  if (crc !== entryCrc) throw new ZipCheckError("error al leer el ZIP");
  if (digest.hex() !== expected.sha256) {
    throw new ZipCheckError("el SHA-256 del archivo extraído no coincide con el anunciado");
  }
  target?.flush();
}
