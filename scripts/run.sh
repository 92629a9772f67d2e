#!/usr/bin/env bash
# Builds the command-line encoder and encodes the given file (or, without
# one, a demo signal it makes itself) to an .m4a file beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DNUBOENC_BUILD_TESTS=OFF -DNUBOENC_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" >/dev/null
if [ -x "$root/build/cli/nuboenc" ]; then
  # The command needs an input; without one the script asks for its demo.
  if [ $# -eq 0 ]; then set -- --demo; fi
  "$root/build/cli/nuboenc" "$@"
else
  "$root/build/nuboenc_example"
fi
