#!/usr/bin/env bash
# gst-inspect-1.0 finds the element on GST_PLUGIN_PATH and describes its pads
# and properties.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$(realpath "$1")
export GST_PLUGIN_PATH=$dir GST_REGISTRY=$work/registry.bin
text=$(gst-inspect-1.0 nuboenc)
for want in "Codec/Encoder/Audio" "GstAudioEncoder" "S16LE" "S32LE" "F32LE" "audio/mpeg" \
            "stream-format: { (string)raw, (string)adts }" \
            "bitrate" "quality" "profile" "bandwidth" "tns" "midside" "engine" \
            "(2): lc" "(1): main" "(4): ltp" "(1): perceptual" "(0): classic"; do
  grep -qF -- "$want" <<<"$text" || { echo "FAIL: gst-inspect-1.0 nuboenc does not mention '$want'" >&2; exit 1; }
done
# It is the plugin of this build that was found.
grep -qE "Filename +$dir/libgstnuboenc.so" <<<"$text" ||
  { echo "FAIL: gst-inspect-1.0 did not load the plugin in $dir" >&2; exit 1; }
echo "ok: gst-inspect-1.0 nuboenc"
