#!/usr/bin/env bash
# Encoding speed of nuboenc and its peers: user CPU seconds on one thread for
# a 60 s stereo 48 kHz item (the test items concatenated and looped), and the
# speed as a multiple of real time (60 s / user CPU s).
#
#   bench/quality/run_speed.sh
#
# Environment: RATES (default "128"), REPEAT (default 3; the best run counts),
# ENCODERS, NUBOENC, NUBOENC_ARGS, NUBOENC_VARIANTS, TOOLS, FDKAAC, FFMPEG,
# ITEMS_DIR, WORK as for run_quality.sh.  Peers are timed only when present;
# with fdk-aac's encoder present, the last column gives each encoder's speed
# as a multiple of fdk-aac's.
#
# Without NUBOENC_VARIANTS, nuboenc is timed in each profile and engine:
# Low Complexity, Main and LTP with the classic engine, and the perceptual
# engine in Low Complexity and Main.
set -euo pipefail

if [[ -z "${NUBOENC_VARIANTS:-}" ]]; then
  bin="${NUBOENC:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/cli/nuboenc}"
  NUBOENC_VARIANTS="lc-classic=$bin:--engine classic;main-classic=$bin:--engine classic --profile main"
  NUBOENC_VARIANTS+=";ltp-classic=$bin:--engine classic --profile ltp;lc-perceptual=$bin:"
  NUBOENC_VARIANTS+=";main-perceptual=$bin:--profile main;ltp-perceptual=$bin:--profile ltp"
  export NUBOENC_VARIANTS
fi
source "$(dirname "${BASH_SOURCE[0]}")/encoders.sh"
RATES="${RATES:-128}"
REPEAT="${REPEAT:-3}"

[[ -x /usr/bin/time ]] || { echo "run_speed: needs /usr/bin/time (apt-get install time); nothing timed."; exit 0; }
if ! ls "$ITEMS_DIR"/*.wav >/dev/null 2>&1; then "$here/make_items.sh" "$ITEMS_DIR"; fi
mkdir -p "$WORK/speed"
long="$WORK/speed/long60.wav"
if [[ ! -f "$long" ]]; then
  # the items back to back, looped and cut to exactly 60 s
  sox "$ITEMS_DIR"/*.wav "$WORK/speed/all.wav"
  sox "$WORK/speed/all.wav" "$long" repeat 5 trim 0 60
fi
secs=$(soxi -D "$long")

# user CPU seconds of one command (children included)
cpu_once() {
  /usr/bin/time -f '%U' -o "$WORK/speed/time.txt" "$@" >/dev/null 2>&1
  tail -1 "$WORK/speed/time.txt"
}

out="$WORK/speed/out.aac"
# The command of encoder e at kbps kbit/s.
command_of() {
  local e=$1 kbps=$2
  # shellcheck disable=SC2086
  case "${ENC_KIND[$e]}" in
    nuboenc) echo "${ENC_BIN[$e]} -Q -y -j 1 -b $kbps ${ENC_ARGS[$e]} -o $out $long" ;;
    fdk) echo "${ENC_BIN[$e]} -r $((kbps * 1000)) -t 2 $long $out" ;;
    ffmpeg) echo "${ENC_BIN[$e]} -nostdin -loglevel error -threads 1 -y -i $long -c:a aac -b:a $((kbps * 1000)) -f adts $out" ;;
  esac
}

echo "## Encoding speed, ${secs}s stereo 48 kHz, one thread, user CPU (best of $REPEAT rounds)"
echo
echo "Each round times every encoder once, so that all of them see the same load."
echo
echo "| encoder | kbit/s | user CPU s | x real time | x fdk-aac |"
echo "|---|---:|---:|---:|---:|"
declare -A best
for kbps in $RATES; do
  for ((round = 0; round < REPEAT; round++)); do
    for e in $ENCODERS; do
      [[ -n "${ENC_KIND[$e]:-}" ]] || { echo "run_speed: unknown encoder $e" >&2; exit 2; }
      [[ -x "${ENC_BIN[$e]}" ]] || continue
      # shellcheck disable=SC2046
      t=$(cpu_once $(command_of "$e" "$kbps"))
      key="$e/$kbps"
      if [[ -z "${best[$key]:-}" ]] || awk -v a="$t" -v b="${best[$key]}" 'BEGIN{exit !(a < b)}'; then
        best[$key]=$t
      fi
    done
  done
  fdk="${best[fdk/$kbps]:-}"
  for e in $ENCODERS; do
    if [[ ! -x "${ENC_BIN[$e]}" ]]; then echo "| $e | $kbps | not found | - | - |"; continue; fi
    t="${best[$e/$kbps]}"
    x=$(awk -v s="$secs" -v t="$t" 'BEGIN{ if (t > 0) printf "%.0f", s / t; else print "-" }')
    r=$(awk -v f="$fdk" -v t="$t" 'BEGIN{ if (f != "" && t > 0) printf "%.2f", f / t; else print "-" }')
    echo "| $e | $kbps | $t | $x | $r |"
  done
done

# One long file on many cores: wall time of nuboenc -j N on the 60 s item
# (one input cut into N segments), against -j 1.
bin="${NUBOENC:-$repo/build/cli/nuboenc}"
if [[ -x "$bin" ]]; then
  echo
  echo "## One file on many cores: nuboenc -j N, wall time (best of $REPEAT), $(nproc) cores reported"
  echo
  echo "| -j | wall s | user CPU s | speed-up |"
  echo "|---:|---:|---:|---:|"
  base=""
  for j in 1 2 4 8; do
    bw="" bu=""
    for ((round = 0; round < REPEAT; round++)); do
      /usr/bin/time -f '%e %U' -o "$WORK/speed/time.txt" "$bin" -Q -y -j "$j" -b 128 -o "$WORK/speed/split.m4a" "$long" >/dev/null 2>&1
      read -r w u <"$WORK/speed/time.txt"
      if [[ -z "$bw" ]] || awk -v a="$w" -v b="$bw" 'BEGIN{exit !(a < b)}'; then bw=$w bu=$u; fi
    done
    [[ -n "$base" ]] || base=$bw
    echo "| $j | $bw | $bu | $(awk -v a="$base" -v b="$bw" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }') |"
  done
fi
