#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need,
# when they are missing. Run as root (or with sudo available). The GStreamer
# element's tests need libgstreamer1.0-dev (with gstcheck, their harness),
# libgstreamer-plugins-base1.0-dev, libavcodec-dev (the decoder that judges
# its buffers), gstreamer1.0-tools and the base and good plugins (the
# pipelines), gstreamer1.0-libav (FFmpeg's decoders in GStreamer: the LOAS
# pipelines decode with its avdec_aac_latm), ffmpeg, and the command line
# built beside it. Not gstreamer1.0-plugins-bad, whose mpegtsmux the LOAS
# transport stream tests would use: it pulls in libfaad2 and libvo-aacenc0,
# other AAC coders, which this project installs none of; those tests skip
# when mpegtsmux is missing.
# Packages named as arguments are installed too, when missing: the cross
# compilers and qemu that scripts/cross-check.sh asks for, only for its check.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
          ffmpeg libavcodec-dev libavformat-dev libavutil-dev
          libsndfile1-dev libsoxr-dev libcli11-dev libtag1-dev libebur128-dev libhwy-dev clang clang-tidy libclang-rt-14-dev
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
