#!/usr/bin/env bash
# Builds everything and runs every test. Extra CMake options may be given,
# e.g. scripts/test.sh -DNUBOENC_SANITIZE=ON (then set BUILD_DIR too).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-test}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
