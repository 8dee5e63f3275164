#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Syntax-checks every source of the libraries under src/ with the MinGW
# cross-compiler against the installed Qt and library headers, so that the
# Windows branches keep compiling.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The posix thread model: std::thread and std::mutex, as a Windows build uses.
CXX=x86_64-w64-mingw32-g++-posix
ARCH=/usr/include/x86_64-linux-gnu
QT="$ARCH/qt6"

# Only the third-party headers are offered, never the Linux C library's, so
# a POSIX header that Windows lacks cannot be found by mistake.
shim="$(mktemp -d)"
trap 'rm -rf "$shim"' EXIT
mkdir -p "$shim/openssl"
for header in /usr/include/openssl/*.h "$ARCH"/openssl/*.h; do
    ln -sf "$header" "$shim/openssl/"
done
ln -s /usr/include/nlohmann /usr/include/isa-l /usr/include/mupdf "$ARCH/libswscale" "$ARCH/libavutil" \
      "$ARCH/libavformat" "$ARCH/libavcodec" "$shim/"
ln -s /usr/include/zip.h /usr/include/zipconf.h /usr/include/zlib.h /usr/include/zconf.h \
      /usr/include/qrencode.h /usr/include/pugixml.hpp /usr/include/pugiconfig.hpp "$shim/"

flags=(-std=c++20 -fsyntax-only -DQT_NO_KEYWORDS -DUNICODE -D_UNICODE
       '-DTARNFOLD_SOURCE_PACKAGE_DIR=\"tarnfold\"' '-DTARNFOLD_VERSION=\"0\"' '-DTARNFOLD_SOURCE_URL=\"x\"'
       '-DTARNFOLD_RECEIVER_URL=\"x\"'
       -I"$ROOT/src" -isystem "$QT" -isystem "$QT/QtCore" -isystem "$QT/QtGui"
       -isystem "$QT/QtWidgets" -isystem "$QT/QtSvg" -isystem "$shim")

printf '%s\n' "${flags[@]}" >"$shim/flags"

# The sources given, or every one of both libraries, on every core.
sources=("$@")
[ "${#sources[@]}" -gt 0 ] || mapfile -t sources < <(find "$ROOT/src/tarnfold" -name '*.cpp' | sort)
export CXX shim ROOT
if printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
        "$CXX" @"$shim/flags" "$1" || { echo "mingw-check: ${1#"$ROOT"/} does not compile for Windows" >&2; exit 1; }
    ' check; then
    echo "mingw-check: ${#sources[@]} sources compile for Windows"
else
    exit 1
fi
