#!/usr/bin/env bash
# gst-inspect-1.0 finds the element on GST_PLUGIN_PATH and describes its pads
# (raw, ADTS and LOAS output) and properties, and its description names every
# profile it codes.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$(realpath "$1")
export GST_PLUGIN_PATH=$dir GST_REGISTRY=$work/registry.bin
text=$(gst-inspect-1.0 nuboenc)
for want in "Codec/Encoder/Audio" "GstAudioEncoder" "S16LE" "S32LE" "F32LE" "audio/mpeg" \
            "stream-format: { (string)raw, (string)adts, (string)loas }" \
            "profile: { (string)lc, (string)main, (string)ltp, (string)he-aac-v1, (string)he-aac-v2 }" \
            "when not set, the one downstream caps ask for" \
            "bitrate" "quality" "profile" "bandwidth" "tns" "midside" "engine" \
            "loas-config-interval" "Range: 1 - 100000 Default: 1" \
            "(2): lc" "(1): main" "(4): ltp" "(5): he" "(29): hev2" \
            "(1): perceptual" "(0): classic"; do
  grep -qF -- "$want" <<<"$text" || { echo "FAIL: gst-inspect-1.0 nuboenc does not mention '$want'" >&2; exit 1; }
done
# The element's description (the first Description line, the factory's)
# lists the profiles: as many as the profile property offers, each by name.
description=$(grep -m1 -E '^ +Description ' <<<"$text" | sed -E 's/^ +Description +//')
for label in "LC" "Main" "LTP" "HE-AAC" "HE-AAC v2"; do
  grep -qE "[(, ]$label[,)]" <<<"$description" ||
    { echo "FAIL: the description '$description' does not list $label" >&2; exit 1; }
done
listed=$(sed -E 's/.*\(([^)]*)\).*/\1/' <<<"$description" | tr ',' '\n' | grep -c .)
offered=$(grep -cE '^ +\([0-9]+\): [a-z0-9]+ +- ' <<<"$(sed -n '/Enum "GstNuboEncProfile"/,/^  [a-z]/p' <<<"$text")")
[ "$listed" -eq "$offered" ] ||
  { echo "FAIL: the description lists $listed profiles, the profile property offers $offered" >&2; exit 1; }
# It is the plugin of this build that was found.
grep -qE "Filename +$dir/libgstnuboenc.so" <<<"$text" ||
  { echo "FAIL: gst-inspect-1.0 did not load the plugin in $dir" >&2; exit 1; }
echo "ok: gst-inspect-1.0 nuboenc"
