#!/usr/bin/env bash
# Fails when a function of the library, the host layer, the command line or
# the GStreamer element is longer than 80 lines: a longer one is split into
# named steps. Configures a scratch build for the compile commands and runs
# clang-tidy's function-size check over every source file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tidy}
cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DNUBOENC_BUILD_BENCH=OFF >/dev/null
cd "$root"
dirs=$(for d in src host cli gst; do [ -d "$d" ] && echo "$d"; done)
# shellcheck disable=SC2086
files=$(find $dirs -name '*.cpp' | sort)
report=$(echo "$files" | xargs -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet \
    --checks='-*,readability-function-size' \
    --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}' \
    2>/dev/null | grep 'warning: function' | sort -u || true)
if [ -n "$report" ]; then
    echo "$report" >&2
    echo "check-function-size: the functions above are over 80 lines" >&2
    exit 1
fi
echo "check-function-size: every function is at most 80 lines"
