#!/usr/bin/env bash
# Inputs shorter than the frames the library holds back (one sample, and
# 2000, under two blocks) still give every frame at the end of the stream:
# ADTS with the frames FFmpeg decodes, and an MP4 file that opens.
#
# short_input_test.sh PLUGIN_DIR PROFILE FRAMES
#   FRAMES: the frames an input of 2000 samples at 48 kHz needs
#   (ceil((2000 + delay) / frame length)).
set -euo pipefail
plugin_dir=$1 profile=$2 frames=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
fail() { echo "FAIL: $*" >&2; exit 1; }
src="audiotestsrc num-buffers=1 samplesperbuffer=2000 ! audio/x-raw,rate=48000,channels=2"
# shellcheck disable=SC2086 # the pipeline is words
timeout -k 5 120 gst-launch-1.0 -q $src ! nuboenc profile=$profile ! audio/mpeg,stream-format=adts ! \
  filesink location="$work/s.aac"
[ -s "$work/s.aac" ] || fail "no ADTS output for 2000 samples"
got=$(ffprobe -v error -f aac -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/s.aac")
[ "$got" = "$frames" ] || fail "$got ADTS frames for 2000 samples, expected $frames"
errors=$(ffmpeg -v error -f aac -i "$work/s.aac" -f null - 2>&1) || fail "ffmpeg cannot decode the ADTS output"
[ -z "$errors" ] || fail "decoding the ADTS output: $errors"
for n in 1 2000; do
  # shellcheck disable=SC2086
  timeout -k 5 120 gst-launch-1.0 -q audiotestsrc num-buffers=1 samplesperbuffer=$n ! audio/x-raw,rate=48000,channels=2 ! \
    nuboenc profile=$profile ! mp4mux ! filesink location="$work/s.m4a"
  errors=$(ffmpeg -v error -i "$work/s.m4a" -f null - 2>&1) || fail "the MP4 file of $n samples does not open"
  [ -z "$errors" ] || fail "decoding the MP4 file of $n samples: $errors"
done
echo "ok: short inputs, $profile"
