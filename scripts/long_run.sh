#!/usr/bin/env bash
# Long run: encodes [minutes] (default 60) of stereo music through one
# encoder instance, decodes it as it goes, and checks that memory stays flat
# and that the last minute sounds as good as the first. Prints the figures.
# NUBOENC_LONG_RUN_OBJECT_TYPE=1|2|4 picks Main, Low Complexity (default) or
# LTP; BUILD_DIR picks the build directory, JOBS the parallel build jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-long-run}
minutes=${1:-60}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBOENC_BUILD_CLI=OFF \
  -DNUBOENC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target test_robustness_long_run -j"${JOBS:-$(nproc)}" >/dev/null
NUBOENC_LONG_RUN_MINUTES="$minutes" "$build/tests/test_robustness_long_run" \
  --gtest_also_run_disabled_tests --gtest_filter='RobustnessLongRun.*'
