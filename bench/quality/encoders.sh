# Sourced by run_quality.sh and run_speed.sh: where the tools and items are,
# and the encoders to compare (name -> binary, arguments, kind).
#
# The measuring tools (PEAQ, fdk-aac's encoder) live outside the repository:
# set TOOLS to their folder, or PEAQ and FDKAAC to the commands themselves.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
TOOLS="${TOOLS:-}"
PEAQ="${PEAQ:-${TOOLS:+$TOOLS/peaq}}"
FDKAAC="${FDKAAC:-${TOOLS:+$TOOLS/bin/fdk-aac-enc}}"
FFMPEG="${FFMPEG:-$(command -v ffmpeg || true)}"
NUBOENC="${NUBOENC:-$repo/build/cli/nuboenc}"
NUBOENC_ARGS="${NUBOENC_ARGS:-}"
ITEMS_DIR="${ITEMS_DIR:-$repo/build-quality/items}"
WORK="${WORK:-$repo/build-quality/run}"

declare -A ENC_BIN ENC_ARGS ENC_KIND
names=()
if [[ -n "${NUBOENC_VARIANTS:-}" ]]; then
  IFS=';' read -r -a vs <<<"$NUBOENC_VARIANTS"
  for v in "${vs[@]}"; do
    [[ -n "$v" ]] || continue
    name="${v%%=*}"; rest="${v#*=}"
    bin="${rest%%:*}"; args=""; [[ "$rest" == *:* ]] && args="${rest#*:}"
    ENC_BIN[$name]="$bin"; ENC_ARGS[$name]="$args"; ENC_KIND[$name]=nuboenc; names+=("$name")
  done
else
  ENC_BIN[nuboenc]="$NUBOENC"; ENC_ARGS[nuboenc]="$NUBOENC_ARGS"; ENC_KIND[nuboenc]=nuboenc; names+=(nuboenc)
fi
ENC_BIN[fdk]="$FDKAAC"; ENC_ARGS[fdk]=""; ENC_KIND[fdk]=fdk
ENC_BIN[ffmpeg]="$FFMPEG"; ENC_ARGS[ffmpeg]=""; ENC_KIND[ffmpeg]=ffmpeg
ENCODERS="${ENCODERS:-${names[*]} fdk ffmpeg}"
