#!/usr/bin/env bash
# Fails when a stage folder includes a frontend header: the stages and the
# shared records in src/core depend only downward, and src/core includes
# nothing from the stage folders.
set -euo pipefail
cd "$(dirname "$0")/../src"
status=0
stages="analysis bitstream coding tools core dsp"
for dir in $stages; do
    [ -d "$dir" ] || continue
    if grep -Hn '#include "frontend/' "$dir"/*.h "$dir"/*.cpp 2>/dev/null; then
        echo "check-layering: src/$dir includes a frontend header" >&2
        status=1
    fi
done
for stage in $stages; do
    [ "$stage" = core ] && continue
    if grep -Hn "#include \"$stage/" core/*.h core/*.cpp 2>/dev/null; then
        echo "check-layering: src/core includes a header of src/$stage" >&2
        status=1
    fi
done
exit $status
