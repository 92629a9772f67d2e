#!/usr/bin/env bash
# The same stream on every architecture: builds the stream table
# (tests/cross/stream_table.cpp: a table of configurations on synthetic
# signals, one hash per stream) for x86-64 with every kernel variant this
# processor runs (the Highway build forced to each of its targets, and the
# portable build, once more with the C library's math functions in their
# variants without FMA, as on a processor without it), and cross-compiled
# with the portable kernels for aarch64 and big-endian s390x, run under
# qemu (with their own C library's math, linked statically). Fails, with a diff, when any list
# differs from the one of the variant the library picks here by default:
# no stream may differ anywhere.
#
# BUILD_DIR picks the build folder (default build-cross), JOBS the parallel
# jobs, CROSS_SECONDS the signal length (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-cross}
jobs=${JOBS:-$(nproc)}
seconds=${CROSS_SECONDS:-2}
start=$SECONDS

# The cross compilers and the emulator, only for this check.
"$root/scripts/install-deps.sh" g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user-static

# The library's optimisation as it ships (RelWithDebInfo), without the debug
# information, which only costs build time.
build_table() {
    local name=$1
    shift
    if ! cmake -S "$root/tests/cross" -B "$build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" "$@" >"$build/$name.log" 2>&1 ||
        ! cmake --build "$build/$name" --target stream_table -j"$jobs" >>"$build/$name.log" 2>&1; then
        tail -40 "$build/$name.log" >&2
        echo "cross-check: the $name build failed (log: $build/$name.log)" >&2
        exit 1
    fi
}
mkdir -p "$build"
build_table native-simd
build_table native-portable -DNUBOENC_SIMD=OFF
build_table aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" -DNUBOENC_SIMD=OFF
build_table s390x -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-s390x.cmake" -DNUBOENC_SIMD=OFF
built=$SECONDS
echo "cross-check: four builds in $((built - start)) s"

# The runs: a label, the number of shards, the command (which checks that
# the variant named is the one in use).
runs=()
add_run() { runs+=("$1|$2|$3"); }
add_run s390x/portable 8 "qemu-s390x-static $build/s390x/stream_table --variant portable"
add_run aarch64/portable 8 "qemu-aarch64-static $build/aarch64/stream_table --variant portable"
variants=$("$build/native-simd/stream_table" --variants)
[ -n "$variants" ] || {
    echo "cross-check: the native build reports no kernel variant" >&2
    exit 1
}
for v in $variants; do
    add_run "x86-64/$v" 2 "$build/native-simd/stream_table --variant $v"
done
add_run x86-64/portable 2 "$build/native-portable/stream_table --variant portable"
# glibc picks its math functions' FMA variants (sin, exp, log, pow, ...) on
# processors with FMA and AVX2; the per-frame calls that remain must round
# the same without them. The tunable must visibly turn the features off.
ldso=/lib64/ld-linux-x86-64.so.2
no_fma=glibc.cpu.hwcaps=-AVX2,-FMA
if [ -x "$ldso" ]; then
    if [ "$("$ldso" --list-diagnostics | grep 'cpu_features.*active')" = \
        "$(GLIBC_TUNABLES=$no_fma "$ldso" --list-diagnostics | grep 'cpu_features.*active')" ]; then
        echo "cross-check: no FMA to turn off here: the runs above use glibc's plain variants"
    else
        add_run x86-64/portable/libm-without-fma 2 \
            "env GLIBC_TUNABLES=$no_fma $build/native-portable/stream_table --variant portable"
    fi
fi
reference="x86-64/$(echo "$variants" | head -n 1)"

out=$build/lists
rm -rf "$out"
units=()
for run in "${runs[@]}"; do
    IFS='|' read -r label shards command <<<"$run"
    dir=$out/${label//\//_}
    mkdir -p "$dir"
    for ((k = 0; k < shards; k++)); do
        units+=("$command --seconds $seconds --shard $k/$shards >$dir/$k.txt 2>$dir/$k.err || echo \$? >$dir/$k.failed")
    done
done
# In this order, the emulated runs (the longest) first.
# shellcheck disable=SC2016 # the unit expands in the inner shell
printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'eval "$1"' unit
for f in "$out"/*/*.failed; do
    [ -e "$f" ] || continue
    cat "${f%.failed}.err" >&2
    echo "cross-check: shard ${f#"$out"/} exited with status $(cat "$f")" >&2
    exit 1
done
ran=$SECONDS
echo "cross-check: ${#runs[@]} runs of the table ($seconds s signals) in $((ran - built)) s"

# One sorted list per run.
labels=()
for run in "${runs[@]}"; do
    label=${run%%|*}
    labels+=("$label")
    cat "$out/${label//\//_}"/*.txt | LC_ALL=C sort >"$out/${label//\//_}.txt"
done
file_of() { echo "$out/${1//\//_}.txt"; }
count=$(wc -l <"$(file_of "$reference")")
[ "$count" -gt 0 ] || {
    echo "cross-check: $reference coded no stream" >&2
    exit 1
}

status=0
for label in "${labels[@]}"; do
    [ "$label" = "$reference" ] && continue
    if ! diff -q "$(file_of "$reference")" "$(file_of "$label")" >/dev/null; then
        echo "cross-check: $label gives other streams than $reference:" >&2
        diff -u --label "$reference" --label "$label" "$(file_of "$reference")" "$(file_of "$label")" >&2 || true
        status=1
    fi
done

if [ $status -ne 0 ]; then
    echo "cross-check: FAILED: the same input and settings gave other bytes (lists in $out)" >&2
    exit 1
fi
echo "cross-check: $count streams, the same on ${labels[*]}; $((SECONDS - start)) s"
