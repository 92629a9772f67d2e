#!/usr/bin/env bash
# Checks that every part of the tree includes only what lies below it.
#
# The library, bottom up (a part may include its own headers and those of
# any part of a lower rank):
#   0 src/core        records and constants every part shares
#   1 src/dsp         the hot kernels behind one dispatch table
#   2 src/analysis, src/tools, src/coding, src/bitstream   the stages
#   3 src/ps          parametric stereo
#   4 src/sbr         band replication (which carries parametric stereo)
#   5 src/engine      the coding engines: engine/classic and
#                     engine/perceptual include the shared engine headers in
#                     src/engine and never each other
#   6 src/encoder     the public entry points and the frame pipeline
# Above the library: host/ includes only the public header; cli/ and gst/
# include the public header, host/ and their own headers, never src/.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
fail() {
    echo "check-layering: $1" >&2
    status=1
}

rank() {
    case "$1" in
    core) echo 0 ;;
    dsp) echo 1 ;;
    analysis | tools | coding | bitstream) echo 2 ;;
    ps) echo 3 ;;
    sbr) echo 4 ;;
    engine) echo 5 ;;
    encoder) echo 6 ;;
    *) echo 99 ;;
    esac
}

# Library files: every quoted include names a part of src/ (or the public
# header) of a lower rank, or of the file's own part.
while IFS= read -r file; do
    rel=${file#src/}
    part=${rel%%/*}
    sub=""
    if [ "$part" = engine ]; then
        rest=${rel#engine/}
        case "$rest" in */*) sub=${rest%%/*} ;; esac
    fi
    own=$(rank "$part")
    [ "$own" = 99 ] && fail "$file lies in a folder the layering does not know"
    while IFS= read -r line; do
        inc=${line#*\"}
        inc=${inc%%\"*}
        [ "$inc" = nuboenc.h ] && continue
        case "$inc" in hwy/*) continue ;; esac # Highway, a system library
        target=${inc%%/*}
        if [ "$target" = "$inc" ]; then
            fail "$file: #include \"$inc\" names no part of src/"
            continue
        fi
        theirs=$(rank "$target")
        if [ "$theirs" = 99 ]; then
            fail "$file: #include \"$inc\" names no part of src/"
        elif [ "$theirs" -gt "$own" ]; then
            fail "$file: src/$part includes a header of src/$target, which lies above it"
        elif [ "$target" = engine ] && [ -n "$sub" ]; then
            rest=${inc#engine/}
            case "$rest" in
            */*)
                [ "${rest%%/*}" = "$sub" ] ||
                    fail "$file: engine/$sub includes a header of engine/${rest%%/*}"
                ;;
            esac
        fi
    done < <(grep -h '^#include "' "$file" || true)
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

# The hosts: never a library-internal header.
for dir in host cli gst; do
    [ -d "$dir" ] || continue
    while IFS= read -r hit; do
        fail "$hit: $dir/ includes a header of the library's internals"
    done < <(grep -Hn '^#include "\(core\|dsp\|analysis\|tools\|coding\|bitstream\|ps\|sbr\|engine\|encoder\)/' \
        $(find "$dir" -name '*.h' -o -name '*.cpp' -o -name '*.c') 2>/dev/null || true)
done
if [ -d host ]; then
    while IFS= read -r hit; do
        fail "$hit: host/ includes a header of cli/ or gst/"
    done < <(grep -Hn '^#include "\(cli\|gst\)/' $(find host -name '*.h' -o -name '*.cpp') 2>/dev/null || true)
fi
exit $status
