#!/usr/bin/env bash
# Builds the threads test under ThreadSanitizer and runs it: several encoder
# instances on several threads at once, compared byte for byte with the same
# encodes one after another; any data race between the instances fails it.
# Then the command line's test of one file coded in segments on several
# threads, with the command built under ThreadSanitizer too.
# BUILD_DIR picks the build directory, JOBS the parallel build jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBOENC_TSAN=ON \
  -DNUBOENC_BUILD_CLI=ON -DNUBOENC_BUILD_BENCH=OFF -DNUBOENC_BUILD_GSTREAMER=OFF >/dev/null
cmake --build "$build" --target test_robustness_threads test_cli_parallel nuboenc_cli -j"${JOBS:-$(nproc)}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
"$build/tests/test_robustness_threads"
# The command line's segment threads (nuboenc -j N on one file): the test runs
# the instrumented command, which exits non-zero on a race.
"$build/tests/test_cli_parallel"
