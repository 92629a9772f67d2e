#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then compiles and runs a
# small C host against the installed copy using only pkg-config, and checks the
# CMake package configuration as well.
set -euo pipefail
build_dir=$1
host_source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name nuboenc.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir"

soname=$(objdump -p "$prefix"/lib*/libnuboenc.so | awk '/SONAME/ {print $2}')
[ "$soname" = "libnuboenc.so.1" ] || { echo "unexpected SONAME: $soname"; exit 1; }
ls "$prefix"/lib*/libnuboenc.so.1.28.0 >/dev/null
[ -f "$prefix/include/nuboenc.h" ]
ls "$prefix"/lib*/cmake/nuboenc/nuboencConfig.cmake >/dev/null

cc -std=c99 -Wall -Wextra -Werror -o "$prefix/host" "$host_source" $(pkg-config --cflags --libs nuboenc)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir nuboenc)" "$prefix/host"

# The installed command writes MP4 through its module, found from the
# installed layout (not beside the executable).
if [ -x "$prefix/bin/nuboenc" ]; then
  "$prefix/bin/nuboenc" -Q -y --demo -o "$prefix/demo.m4a"
  [ -s "$prefix/demo.m4a" ]
  ! ls "$prefix/bin"/nuboenc-mp4.so >/dev/null 2>&1
fi
