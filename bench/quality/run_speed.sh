#!/usr/bin/env bash
# Encoding speed of nuboenc and its peers: user CPU seconds on one thread for
# a 60 s stereo 48 kHz item (the test items concatenated and looped), and the
# speed as a multiple of real time (60 s / user CPU s).
#
#   bench/quality/run_speed.sh
#
# Environment: RATES (default "128"), REPEAT (default 3; the best run counts),
# ENCODERS, NUBOENC, NUBOENC_ARGS, NUBOENC_VARIANTS, TOOLS, FDKAAC, FFMPEG,
# ITEMS_DIR, WORK as for run_quality.sh.  Peers are timed only when present.
set -euo pipefail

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

# user CPU seconds of one command (children included), best of REPEAT runs
cpu() {
  local best="" t i
  for ((i = 0; i < REPEAT; i++)); do
    /usr/bin/time -f '%U' -o "$WORK/speed/time.txt" "$@" >/dev/null 2>&1
    t=$(tail -1 "$WORK/speed/time.txt")
    [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}' && best=$t
  done
  echo "$best"
}

echo "## Encoding speed, ${secs}s stereo 48 kHz, one thread, user CPU (best of $REPEAT)"
echo
echo "| encoder | kbit/s | user CPU s | x real time |"
echo "|---|---:|---:|---:|"
out="$WORK/speed/out.aac"
for e in $ENCODERS; do
  [[ -n "${ENC_KIND[$e]:-}" ]] || { echo "run_speed: unknown encoder $e" >&2; exit 2; }
  if [[ ! -x "${ENC_BIN[$e]}" ]]; then echo "| $e | - | not found | - |"; continue; fi
  for kbps in $RATES; do
    # shellcheck disable=SC2086
    case "${ENC_KIND[$e]}" in
      nuboenc) t=$(cpu "${ENC_BIN[$e]}" -Q -y -j 1 -b "$kbps" ${ENC_ARGS[$e]} -o "$out" "$long") ;;
      fdk) t=$(cpu "${ENC_BIN[$e]}" -r $((kbps * 1000)) -t 2 "$long" "$out") ;;
      ffmpeg) t=$(cpu "${ENC_BIN[$e]}" -nostdin -loglevel error -threads 1 -y -i "$long" -c:a aac -b:a $((kbps * 1000)) -f adts "$out") ;;
    esac
    x=$(awk -v s="$secs" -v t="$t" 'BEGIN{ if (t > 0) printf "%.0f", s / t; else print "-" }')
    echo "| $e | $kbps | $t | $x |"
  done
done
