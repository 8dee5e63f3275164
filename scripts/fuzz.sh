#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the fuzz targets with clang and libFuzzer into build-fuzz and runs
# each for SECONDS (default 300). Findings go to build-fuzz/findings; new
# interesting inputs grow build-fuzz/corpus, seeded from fuzz/corpus. Not run
# by .ci/run: fuzzing time is open-ended by nature.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# clang and libFuzzer only serve this script, so they stay off the list the
# build and the tests install.
install_packages clang libclang-rt-14-dev

seconds="${1:-300}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_packet_reader fuzz_receiver)

dir="$ROOT/build-fuzz"
cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPOLLENWICK_FUZZ=ON -DPOLLENWICK_BUILD_TESTS=OFF -DPOLLENWICK_BUILD_BENCH=OFF -DPOLLENWICK_WEB_RECEIVER=OFF
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"

# The receiver's spool files are many and small: keep them in memory.
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tarnfold_fuzz_XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
for target in "${targets[@]}"; do
    corpus="$dir/corpus/$target"
    findings="$dir/findings/$target"
    mkdir -p "$corpus" "$findings"
    echo "== $target: $seconds s" >&2
    if ! "$dir/fuzz/$target" -max_total_time="$seconds" -max_len=65600 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$ROOT/fuzz/corpus/$target"; then
        echo "== $target found a failure; see $findings" >&2
        status=1
    fi
done
exit "$status"
