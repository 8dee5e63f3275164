#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the Debian package, checks it with lintian, installs it with apt in
# a fresh minimal Debian 12 root and runs every program from there: each
# tool's --version, then the application under Xvfb until its window shows.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The checkers and debootstrap serve this script only.
install_packages lintian appstream desktop-file-utils debootstrap

# The build makes the web receiver, which the package carries, with Node.js.
install_web_tools
# The test command's Release build: nothing to build again after it.
dir="$ROOT/build"
configure_and_build "$dir" Release
rm -f "$dir"/pollenwick_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb="$(ls "$dir"/pollenwick_*.deb)"
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB" >&2
dpkg-deb --field "$deb" Depends >&2

# Errors fail; the warnings left are listed with their reasons in the README.
lintian --fail-on error --suppress-tags-from-file "$ROOT/data/debian/lintian-accepted" "$deb"
desktop-file-validate "$ROOT/data/org.pollenwick.Pollenwick.desktop"
appstreamcli validate --no-net "$dir/org.pollenwick.Pollenwick.metainfo.xml"

# A throw-away Debian 12 with only what debootstrap's minbase brings.
root="$(mktemp -d "${TMPDIR:-/tmp}/pollenwick-root.XXXXXX")"
chmod 755 "$root"  # apt downloads as its own user
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
debootstrap --variant=minbase bookworm "$root" "${DEBIAN_MIRROR:-http://deb.debian.org/debian}" >/dev/null
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
for tool in pollenwick pollenwick-export pollenwick-receive; do
    in_root "$tool" --version
done
in_root man -w pollenwick-receive >/dev/null 2>&1 || test -f "$root/usr/share/man/man1/pollenwick-receive.1.gz"
for file in index.html app.js worker.js read-worker.js sw.js zxing_reader.wasm manifest.webmanifest; do
    test -f "$root/usr/share/pollenwick/web/$file" || { echo "web receiver: $file missing" >&2; exit 1; }
done

# The installed application shows its window on an X server.
in_root apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends xvfb xauth x11-utils >/dev/null
in_root xvfb-run -a sh -c '
    pollenwick & app=$!
    for i in $(seq 60); do
        if xwininfo -root -tree | grep -q "\"Pollenwick\""; then echo "window shown"; kill $app; exit 0; fi
        sleep 0.5
    done
    kill $app; echo "no window" >&2; exit 1'
