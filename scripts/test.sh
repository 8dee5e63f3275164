#!/usr/bin/env bash
# Installs the dependencies, builds Pollenwick and runs every test.
# SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
if [ "${SANITIZE:-0}" = 1 ]; then
    dir="$ROOT/build-asan"
    configure_and_build "$dir" Debug -DPOLLENWICK_SANITIZE=ON
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
else
    dir="$ROOT/build"
    configure_and_build "$dir" Release
fi
export QT_QPA_PLATFORM=offscreen
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
