#!/usr/bin/env bash
# Fuzzes the host interface for [seconds] (default 60): builds the libFuzzer
# target with clang, AddressSanitizer and UBSan, replays the committed seed
# corpus (tests/fuzz/corpus) and then mutates it. New inputs collect in
# $BUILD_DIR/fuzz-corpus; an input that breaches the contract stops the run
# and is kept as $BUILD_DIR/fuzz-artifacts/crash-*. Replay one with
#   build-fuzz/tests/fuzz/fuzz_encoder FILE
# FUZZ_WORKERS=N runs N fuzzing processes at once; JOBS sets the build jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBOENC_FUZZ=ON -DNUBOENC_BUILD_CLI=OFF \
  -DNUBOENC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_encoder -j"${JOBS:-$(nproc)}"
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
workers=${FUZZ_WORKERS:-1}
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers" -ignore_crashes=0)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/tests/fuzz/fuzz_encoder" "${fork[@]}" -max_total_time="$seconds" -timeout=60 \
  -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" "$build/fuzz-corpus" "$root/tests/fuzz/corpus"
