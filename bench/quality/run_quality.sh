#!/usr/bin/env bash
# Sound-quality benchmark: PEAQ ODG and measured bit rate of nuboenc against
# its peers, item x rate x encoder.  A benchmark, not a test: never run by CI.
#
#   bench/quality/run_quality.sh [ITEM...]
#
# Environment (all optional):
#   ITEMS_DIR        folder of the items (default build-quality/items; made by
#                    make_items.sh when missing)
#   ITEMS            items to run (default: band orchestra piano castanets speech;
#                    positional arguments win)
#   RATES            kbit/s, stereo (default: "64 96 128")
#   ENCODERS         encoders to run, by name (default: every nuboenc variant,
#                    then fdk and ffmpeg)
#   NUBOENC          nuboenc binary (default build/cli/nuboenc, as scripts/run.sh builds it)
#   NUBOENC_ARGS     extra nuboenc arguments (e.g. "--engine perceptual")
#   NUBOENC_VARIANTS several named nuboenc builds/settings, ';'-separated
#                    NAME=BINARY[:ARGS], e.g.
#                    "ours=/a/nuboenc;ours-tns=/a/nuboenc:--tns;old=/b/nuboenc"
#                    (default: one variant "nuboenc" = $NUBOENC $NUBOENC_ARGS)
#   TOOLS            the measuring tools folder (no default)
#   PEAQ             PEAQ command (default $TOOLS/peaq)
#   FDKAAC           fdk-aac encoder binary (default $TOOLS/bin/fdk-aac-enc)
#   FDK_AOT          fdk-aac's object type (default 2; 5 to compare with
#                    NUBOENC_VARIANTS "he=build/cli/nuboenc:--profile he")
#   FFMPEG           ffmpeg (default: from PATH); its AAC decoder decodes all
#   WORK             cache folder (default build-quality/run); an encode is redone
#                    only when its encoder binary, arguments or item change
#   RESULTS          results file (default $WORK/results.md; the raw rows go
#                    to the same name with .tsv)
#   JOBS             parallel cells (default 1; at most 2 on a shared machine)
#
# Uses the external tools PEAQ, fdk-aac-enc and ffmpeg only when present:
# without PEAQ or ffmpeg it says so and exits 0; without fdk-aac-enc it skips
# that encoder.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/encoders.sh"
RESULTS="${RESULTS:-$WORK/results.md}"
RATES="${RATES:-64 96 128}"
JOBS="${JOBS:-1}"
if (($#)); then ITEMS="$*"; else ITEMS="${ITEMS:-band orchestra piano castanets speech}"; fi

if [[ ! -x "$PEAQ" ]]; then
  echo "run_quality: PEAQ not found at '$PEAQ' (set TOOLS or PEAQ); nothing measured."
  exit 0
fi
if [[ -z "$FFMPEG" ]]; then
  echo "run_quality: ffmpeg not found (its AAC decoder is the reference decoder); nothing measured."
  exit 0
fi

run_encs=()
for e in $ENCODERS; do
  if [[ -z "${ENC_KIND[$e]:-}" ]]; then echo "run_quality: unknown encoder '$e'" >&2; exit 2; fi
  if [[ ! -x "${ENC_BIN[$e]}" ]]; then
    echo "run_quality: $e: '${ENC_BIN[$e]}' not found, skipped."
    continue
  fi
  run_encs+=("$e")
done
((${#run_encs[@]})) || { echo "run_quality: no encoder to run."; exit 0; }

if [[ ! -d "$ITEMS_DIR" ]] || ! ls "$ITEMS_DIR"/*.wav >/dev/null 2>&1; then
  echo "run_quality: no items in $ITEMS_DIR, making them"
  "$here/make_items.sh" "$ITEMS_DIR"
fi

mkdir -p "$WORK"
stamp_of() { # encoder item -> identity of what the cell's encode depends on
  local e=$1 item=$2 libs
  # nuboenc's command links the library (and loads its MP4 module): a rebuilt
  # library changes the encode as much as a rebuilt command.
  libs=$(ldd "${ENC_BIN[$e]}" 2>/dev/null | awk '/libnuboenc/ {print $3}' | xargs -r md5sum | cut -c1-32)
  # fdk-aac's object type is an argument too.
  local args="${ENC_ARGS[$e]}"
  [[ "${ENC_KIND[$e]}" == fdk ]] && args="$args -t ${FDK_AOT:-2}"
  printf '%s|%s|%s|%s|%s|%s\n' "$e" "${ENC_KIND[$e]}" "$args" \
    "$(md5sum <"${ENC_BIN[$e]}" | cut -c1-32)" "$libs" "$(md5sum <"$ITEMS_DIR/$item.wav" | cut -c1-32)"
}

# one cell: encode (cached), decode, align, PEAQ; prints one TSV row
cell() { # item kbps encoder
  local item=$1 kbps=$2 e=$3
  local ref="$ITEMS_DIR/$item.wav" d="$WORK/$e/$item-$kbps"
  local bps=$((kbps * 1000)) stamp
  mkdir -p "$WORK/$e"
  stamp="$(stamp_of "$e" "$item")"
  if [[ ! -s "$d.odg" || ! -f "$d.stamp" || "$(cat "$d.stamp")" != "$stamp" ]]; then
    rm -f "$d.aac" "$d.dec.wav" "$d.al.wav" "$d.odg" "$d.stamp"
    case "${ENC_KIND[$e]}" in
      nuboenc)
        # shellcheck disable=SC2086
        "${ENC_BIN[$e]}" -Q -y -j 1 -b "$kbps" ${ENC_ARGS[$e]} -o "$d.aac" "$ref" >"$d.log" 2>&1 ;;
      fdk)
        "${ENC_BIN[$e]}" -r "$bps" -t "${FDK_AOT:-2}" "$ref" "$d.aac" >"$d.log" 2>&1 ;;
      ffmpeg)
        "${ENC_BIN[$e]}" -nostdin -loglevel error -y -i "$ref" -c:a aac -b:a "$bps" -f adts "$d.aac" >"$d.log" 2>&1 ;;
    esac || {
      echo "run_quality: $e failed on $item at $kbps (see $d.log)" >&2
      printf '%s\t%s\t%s\tfail\t-\t-\t-\t-\n' "$item" "$kbps" "$e"
      return 0
    }
    "$FFMPEG" -nostdin -loglevel error -y -i "$d.aac" -ar 48000 -ac 2 -c:a pcm_s16le -f wav "$d.dec.wav"
    python3 "$here/qtool.py" align "$ref" "$d.dec.wav" "$d.al.wav" >"$d.align"
    python3 "$here/qtool.py" rate "$d.aac" >"$d.rate"
    local t0 t1
    t0=$(date +%s.%N)
    "$PEAQ" "$ref" "$d.al.wav" | awk '/^ODG/{print $2}' >"$d.odg"
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{printf "%.2f\n", $2 - $1}' >"$d.peaqtime"
    rm -f "$d.dec.wav"
    echo "$stamp" >"$d.stamp"
  fi
  local frames payload fbytes rate delay odg kb kbf
  read -r _ frames _ payload _ fbytes _ rate <"$d.rate"
  read -r _ delay _ <"$d.align"
  odg=$(cat "$d.odg")
  # measured rate: ADTS payload (headers excluded) over the coded duration
  kb=$(awk -v p="$payload" -v f="$frames" -v r="$rate" 'BEGIN{printf "%.1f", p * 8 / (f * 1024 / r) / 1000}')
  kbf=$(awk -v p="$fbytes" -v f="$frames" -v r="$rate" 'BEGIN{printf "%.1f", p * 8 / (f * 1024 / r) / 1000}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$item" "$kbps" "$e" "$odg" "$kb" "$delay" "$(cat "$d.peaqtime")" "$kbf"
}
export -f cell stamp_of
export here WORK ITEMS_DIR FFMPEG PEAQ

tsv="${RESULTS%.md}.tsv"
tasks=()
for item in $ITEMS; do
  [[ -f "$ITEMS_DIR/$item.wav" ]] || { echo "run_quality: no item $ITEMS_DIR/$item.wav" >&2; exit 2; }
  for kbps in $RATES; do
    for e in "${run_encs[@]}"; do tasks+=("$item $kbps $e"); done
  done
done

{
  echo "# item	kbps	encoder	ODG	kbit/s	delay	peaq_s	adts_kbit/s"
  if ((JOBS > 1)); then
    # associative arrays do not cross into subshells of xargs: pass them in text
    encdefs="$(for e in "${run_encs[@]}"; do printf '%s\t%s\t%s\t%s\n' "$e" "${ENC_KIND[$e]}" "${ENC_BIN[$e]}" "${ENC_ARGS[$e]}"; done)"
    export encdefs
    printf '%s\n' "${tasks[@]}" | xargs -P "$JOBS" -L 1 bash -c '
      declare -A ENC_BIN ENC_ARGS ENC_KIND
      while IFS=$'"'"'\t'"'"' read -r n k b a; do ENC_KIND[$n]=$k; ENC_BIN[$n]=$b; ENC_ARGS[$n]=$a; done <<<"$encdefs"
      cell "$@"' _ | sort -t$'\t' -k1,1 -k2,2n -s
  else
    for t in "${tasks[@]}"; do
      # shellcheck disable=SC2086
      cell $t
    done
  fi
} >"$tsv"

{
  echo "## nuboenc sound quality (PEAQ ODG, basic version)"
  echo
  echo "Items: $ITEMS. Rates: $RATES kbit/s stereo. $(date -u +%Y-%m-%d)."
  for e in "${run_encs[@]}"; do
    case "${ENC_KIND[$e]}" in
      nuboenc) echo "- $e: ${ENC_BIN[$e]} ${ENC_ARGS[$e]} ($("${ENC_BIN[$e]}" --version 2>/dev/null | head -1))" ;;
      fdk) echo "- fdk: $(basename "${ENC_BIN[$e]}") -t ${FDK_AOT:-2} (2 AAC-LC, 5 HE-AAC, 29 HE-AAC v2), afterburner default" ;;
      ffmpeg) echo "- ffmpeg: $("$FFMPEG" -version | head -1 | cut -d' ' -f1-3) -c:a aac" ;;
    esac
  done
  echo
  echo "kbit/s measured = ADTS payload bytes (7/9-byte headers excluded) x 8 / (frames x 1024 / 48000);"
  echo "ADTS kbit/s = the same with the headers (what the file costs)."
  echo "delay = decoder output samples before the first reference sample (found by cross-correlation)."
  echo
  python3 "$here/qtool.py" table "$tsv"
} | tee "$RESULTS"
echo
echo "rows: $tsv   report: $RESULTS"
