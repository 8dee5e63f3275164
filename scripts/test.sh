#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs the dependencies, builds Pollenwick and runs every test.
# SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan and runs
# the suite but for the round trips through the command-line tools, which
# the plain run covers and which would take most of the time there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
skip=()
if [ "${SANITIZE:-0}" = 1 ]; then
    dir="$ROOT/build-asan"
    # The web receiver's build and tests belong to the plain run.
    configure_and_build "$dir" Debug -DPOLLENWICK_SANITIZE=ON -DPOLLENWICK_BUILD_BENCH=OFF \
        -DPOLLENWICK_WEB_RECEIVER=OFF
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
    skip=(-E '^test_(export|receive)_')
else
    dir="$ROOT/build"
    # The build makes the web receiver too, with Node.js and npm.
    install_web_tools
    configure_and_build "$dir" Release
fi
export QT_QPA_PLATFORM=offscreen
(cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "${skip[@]}")
if [ "${SANITIZE:-0}" != 1 ]; then
    # The web receiver, built above: its unit tests, then the page in
    # Debian's Chromium with the camera faked by pollenwick-export's playback
    # and by screen recordings of the application under Xvfb, clean and
    # filmed by the camera simulation.
    install_web_tools chromium ffmpeg xdotool
    (cd "$ROOT/web" && npm test)
    node "$ROOT/web/scripts/e2e.mjs" --export "$dir/tools/export/pollenwick-export" \
        --film "$dir/bench/pollenwick-camera-sim" --screen --app "$dir/src/pollenwick"
fi
