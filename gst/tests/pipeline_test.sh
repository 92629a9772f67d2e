#!/usr/bin/env bash
# Encodes a generated WAV through the nuboenc element in a gst-launch-1.0
# pipeline and checks the result with FFmpeg: it decodes without error, with
# the profile, rate, channel count and length asked for, and each channel at
# the level of the channel it was made from.
#
# pipeline_test.sh PLUGIN_DIR CHANNELS FORMAT RATE CONTAINER PROFILE [PROPERTIES [KBPS]]
#   FORMAT: S16LE, S32LE or F32LE; CONTAINER: mp4, aacparse-mp4 (through
#   aacparse), matroska, adts, loas (stream-format=loas through aacparse into
#   a file, which decodes at exactly the frames' length), loas-mpegts (then
#   into mpegtsmux) or loas-avdec (then decoded by GStreamer's avdec_aac_latm
#   into a WAV file, which holds exactly the input: the decoder applies the
#   element's clipping);
#   PROFILE: what ffprobe should report (LC, Main, LTP, HE-AAC, HE-AACv2); PROPERTIES: element
#   properties, e.g. "bitrate=96000"; KBPS: the expected bit rate (+-20 %).
# Exits 77 (skipped) when a GStreamer element the container needs is missing.
set -euo pipefail
plugin_dir=$1 channels=$2 format=$3 rate=$4 container=$5 profile=$6
properties=${7:-} kbps=${8:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
fail() { echo "FAIL: $*" >&2; exit 1; }

# Two seconds; channel i at 0.5 / 2^(i/2), i.e. 3 dB below the one before, so
# that a channel coded in another's place shows. The LFE (of 5.1, 7.1) gets
# 100 Hz.
case $channels in
  1) layout=mono ;; 2) layout=stereo ;; 6) layout=5.1 ;; 8) layout=7.1 ;;
  *) fail "no layout for $channels channels" ;;
esac
exprs=""
for ((i = 0; i < channels; i++)); do
  freq=440
  [ "$channels" -ge 6 ] && [ "$i" -eq 3 ] && freq=100
  amp=$(awk -v i="$i" 'BEGIN { printf "%.6f", 0.5 / 2 ^ (i / 2) }')
  exprs+="${exprs:+|}$amp*sin(2*PI*$freq*t)"
done
case $format in
  S16LE) codec=pcm_s16le ;; S32LE) codec=pcm_s32le ;; F32LE) codec=pcm_f32le ;;
  *) fail "unknown format $format" ;;
esac
ffmpeg -v error -f lavfi -i "aevalsrc=exprs=$exprs:c=$layout:s=$rate:d=2" -c:a "$codec" "$work/in.wav"
in_samples=$((rate * 2))

case $container in
  mp4) out=$work/out.m4a; tail="mp4mux ! filesink location=$out" ;;
  aacparse-mp4) out=$work/out.m4a; tail="aacparse ! mp4mux ! filesink location=$out" ;;
  matroska) out=$work/out.mka; tail="matroskamux ! filesink location=$out" ;;
  adts) out=$work/out.aac; tail="audio/mpeg,stream-format=adts ! filesink location=$out" ;;
  loas) out=$work/out.loas; tail="audio/mpeg,stream-format=loas ! aacparse ! filesink location=$out" ;;
  loas-mpegts)
    out=$work/out.ts
    tail="audio/mpeg,stream-format=loas ! aacparse ! mpegtsmux ! filesink location=$out" ;;
  loas-avdec)
    out=$work/out.wav
    tail="audio/mpeg,stream-format=loas ! aacparse ! avdec_aac_latm ! audioconvert ! \
audio/x-raw,format=S16LE ! wavenc ! filesink location=$out" ;;
  *) fail "unknown container $container" ;;
esac
for element in mpegtsmux avdec_aac_latm; do
  if [[ $tail == *"$element"* ]] && ! gst-inspect-1.0 "$element" >/dev/null 2>&1; then
    echo "SKIP: no GStreamer element $element"
    exit 77
  fi
done
# shellcheck disable=SC2086 # the pipeline is words
timeout -k 5 120 gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert ! \
  "audio/x-raw,format=$format" ! nuboenc $properties ! $tail

errors=$(ffmpeg -v error -i "$out" -f null - 2>&1) || fail "ffmpeg cannot decode $out"
[ -z "$errors" ] || fail "decoding $container output: $errors"

probe() { ffprobe -v error -select_streams a:0 -show_entries "stream=$1" -of default=nw=1:nk=1 "$out"; }
format_name=$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$out")
case $container in
  loas) [ "$format_name" = loas ] || fail "format $format_name, expected loas" ;;
  loas-mpegts)
    [ "$format_name" = mpegts ] || fail "format $format_name, expected mpegts"
    [ "$(probe codec_name)" = aac_latm ] || fail "codec $(probe codec_name), expected aac_latm" ;;
esac
# A WAV file the pipeline decoded has no profile.
if [ "$container" != loas-avdec ]; then
  [ "$(probe profile)" = "$profile" ] || fail "profile $(probe profile), expected $profile"
fi
[ "$(probe sample_rate)" = "$rate" ] || fail "rate $(probe sample_rate), expected $rate"
[ "$(probe channels)" = "$channels" ] || fail "channels $(probe channels), expected $channels"

# Length: the input plus the decoder's delay (one frame, 3074 samples for
# the high-efficiency profiles), within two frames.
delay=1024
case $profile in HE-AAC | HE-AACv2) delay=3074 ;; esac
bytes=$(ffmpeg -v error -i "$out" -f s16le -acodec pcm_s16le - | wc -c)
decoded=$((bytes / 2 / channels))
diff=$((decoded - in_samples - delay))
[ "${diff#-}" -le 2048 ] || fail "decoded $decoded samples per channel for $in_samples in"
# LOAS, which cannot signal the delay, decodes every frame: as many as the
# input and the delay fill (HE frames are 2048 samples long); GStreamer's
# decoder applies the element's clipping and gives exactly the input.
frame=1024
case $profile in HE-AAC | HE-AACv2) frame=2048 ;; esac
exact=""
case $container in
  loas) exact=$(((in_samples + delay + frame - 1) / frame * frame)) ;;
  loas-avdec) exact=$in_samples ;;
esac
[ -z "$exact" ] || [ "$decoded" -eq "$exact" ] ||
  fail "decoded $decoded samples per channel, expected exactly $exact"

# Levels, channel by channel (FFmpeg's order for these layouts is the WAV one).
rms() {
  ffmpeg -v info -i "$1" -af astats=measure_overall=none:measure_perchannel=RMS_level -f null - 2>&1 |
    sed -n 's/.*RMS level dB: //p'
}
mapfile -t want < <(rms "$work/in.wav")
mapfile -t got < <(rms "$out")
[ "${#got[@]}" -eq "$channels" ] || fail "levels of ${#got[@]} channels measured"
for ((i = 0; i < channels; i++)); do
  awk -v a="${want[i]}" -v b="${got[i]}" 'BEGIN { d = a - b; exit !(d < 1.5 && d > -1.5) }' ||
    fail "channel $i at ${got[i]} dB, input ${want[i]} dB"
done

if [ -n "$kbps" ]; then
  size=$(stat -c %s "$out")
  awk -v s="$size" -v k="$kbps" 'BEGIN { r = s * 8 / 2 / 1000; exit !(r > k * 0.8 && r < k * 1.2) }' ||
    fail "$size bytes in 2 s, expected about $kbps kbit/s"
fi
echo "ok: $channels ch $format $rate Hz $container $profile $properties"
