#!/usr/bin/env bash
# Layouts without a standard channel configuration (2.1, quad, 7.1) need a
# program config element, which ADTS frames carry in front of each raw data
# block: the element frames them so, byte for byte as the command line does
# at the same rate, and FFmpeg decodes them with the speakers they have.
# Under high efficiency the element refuses such a layout in ADTS, as the
# command line does, and says why.
#
# adts_program_config_test.sh PLUGIN_DIR NUBOENC_CLI
#
# Every pipeline runs under a timeout: gst-launch has been seen, rarely and
# on a loaded machine, to stay after the element refused its caps and
# posted the error; a refusal that hangs still counts as a refusal here if
# its reason was posted.
set -euo pipefail
plugin_dir=$1 cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
fail() { echo "FAIL: $*" >&2; exit 1; }
# layout | channels | kbit/s | the layout FFmpeg reports
for entry in "2.1|3|192|2.1" "quad|4|256|quad" "7.1|8|512|7.1"; do
  IFS='|' read -r layout channels kbps reported <<<"$entry"
  map="c0=c0"
  for ((i = 1; i < channels; i++)); do map+="|c$i=$((i + 1))*c0"; done
  ffmpeg -v error -f lavfi -i "sine=f=440:d=1:r=48000" -af "pan=$layout|$map" \
    -c:a pcm_s16le "$work/in.wav"
  "$cli" -Q -y -b "$kbps" -o "$work/cli.aac" "$work/in.wav"
  timeout -k 5 120 gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert ! \
    nuboenc bitrate=$((kbps * 1000)) ! audio/mpeg,stream-format=adts ! \
    filesink location="$work/element.aac" || fail "$layout refused for ADTS output"
  cmp -s "$work/cli.aac" "$work/element.aac" ||
    fail "$layout: the element's ADTS differs from the command line's"
  errors=$(ffmpeg -v error -i "$work/element.aac" -f null - 2>&1) || fail "ffmpeg cannot decode $layout"
  [ -z "$errors" ] || fail "decoding $layout: $errors"
  got=$(ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 "$work/element.aac")
  [ "$got" = "$reported" ] || fail "$layout decodes as $got"
  rm -f "$work/in.wav"
done
ffmpeg -v error -f lavfi -i "sine=d=1:r=48000" -af "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" \
  -c:a pcm_s16le "$work/in.wav"
if timeout -k 5 120 gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert ! nuboenc profile=he ! \
  audio/mpeg,stream-format=adts ! filesink location="$work/out.aac" >"$work/log" 2>&1; then
  fail "7.1 was accepted for HE in ADTS"
fi
grep -q "has no standard channel configuration, which ADTS needs for the he profile" "$work/log" ||
  { echo "FAIL: no reason given:" >&2; cat "$work/log" >&2; exit 1; }
echo "ok: program config elements in ADTS, HE refused"
