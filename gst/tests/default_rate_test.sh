#!/usr/bin/env bash
# Without a bitrate, high efficiency codes the host layer's default rate, as
# the command line does without -b: the same ADTS bytes as the command
# line's, at the default's rate (HE 24 kbit/s per channel, HE v2 32 kbit/s
# for the pair). With quality set, it codes the variable rate of the quality
# instead.
#
# default_rate_test.sh PLUGIN_DIR NUBOENC_CLI PROFILE KBPS
set -euo pipefail
plugin_dir=$1 cli=$2 profile=$3 kbps=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
fail() { echo "FAIL: $*" >&2; exit 1; }
seconds=4
ffmpeg -v error -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=44100:a=0.2" \
  -af "pan=stereo|c0=c0|c1=0.5*c0" -c:a pcm_s16le "$work/in.wav"
encode() {
  # shellcheck disable=SC2086 # the properties are words
  timeout -k 5 120 gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert ! nuboenc $1 ! \
    audio/mpeg,stream-format=adts ! filesink location="$2"
}
rate() { awk -v s="$(stat -c %s "$1")" -v t="$seconds" 'BEGIN { printf "%.1f", s * 8 / t / 1000 }'; }
"$cli" -Q -y --profile "$profile" -o "$work/cli.aac" "$work/in.wav"
encode "profile=$profile" "$work/element.aac"
cmp -s "$work/cli.aac" "$work/element.aac" ||
  fail "$profile without a bitrate: the element's stream ($(rate "$work/element.aac") kbit/s) differs from the command line's ($(rate "$work/cli.aac") kbit/s)"
awk -v r="$(rate "$work/element.aac")" -v k="$kbps" 'BEGIN { exit !(r > k * 0.9 && r < k * 1.1) }' ||
  fail "$profile codes $(rate "$work/element.aac") kbit/s, expected about $kbps"
encode "profile=$profile quality=300" "$work/quality.aac"
awk -v r="$(rate "$work/quality.aac")" -v k="$kbps" 'BEGIN { exit !(r > k * 1.3) }' ||
  fail "$profile quality=300 codes $(rate "$work/quality.aac") kbit/s, not a rate of its own"
echo "ok: $profile at $(rate "$work/element.aac") kbit/s by default, $(rate "$work/quality.aac") at quality 300"
