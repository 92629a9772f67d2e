#!/usr/bin/env bash
# A layout without a standard channel configuration (7.1 here) needs a program
# config element, which ADTS output cannot carry: the element refuses it with
# a message that says so, instead of writing frames decoders place wrongly.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$1 GST_REGISTRY=$work/registry.bin
ffmpeg -v error -f lavfi -i "sine=d=1" -af "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" \
  -c:a pcm_s16le "$work/in.wav"
if gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert ! nuboenc ! \
  audio/mpeg,stream-format=adts ! filesink location="$work/out.aac" >"$work/log" 2>&1; then
  echo "FAIL: 7.1 was accepted for ADTS output" >&2; exit 1
fi
grep -q "program config element, which ADTS output cannot carry" "$work/log" ||
  { echo "FAIL: no reason given:" >&2; cat "$work/log" >&2; exit 1; }
echo "ok: 7.1 refused for ADTS"
