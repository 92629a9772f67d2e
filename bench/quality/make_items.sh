#!/usr/bin/env bash
# Make the test items of the sound-quality benchmark: 48 kHz stereo 16-bit WAV,
# about 11.5 s each, normalised to -1 dBFS peak.
#
#   bench/quality/make_items.sh [OUTDIR]      (default build-quality/items in the repository)
#
# Items: band orchestra piano castanets (General MIDI songs written by
# gen_midi.py, rendered by FluidSynth with the FluidR3 GM sound font) and
# speech (espeak-ng male and female voices plus the real recorded voice that
# alsa-utils ships, /usr/share/sounds/alsa/*.wav, in a quiet room).
#
# Needs Debian packages: fluidsynth fluid-soundfont-gm espeak-ng sox alsa-utils
#   apt-get install -y fluidsynth fluid-soundfont-gm espeak-ng sox alsa-utils
# Deterministic: same tools, same bytes (sox runs with -R, fixed MIDI seeds).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$(cd "$(dirname "$0")/../.." && pwd)/build-quality/items}"
sf2="${SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"
alsa_dir="${ALSA_SOUNDS:-/usr/share/sounds/alsa}"
len=11.5

missing=()
for t in fluidsynth sox espeak-ng python3; do
  command -v "$t" >/dev/null || missing+=("$t")
done
[[ -f "$sf2" ]] || missing+=("$sf2 (fluid-soundfont-gm)")
[[ -f "$alsa_dir/Front_Center.wav" ]] || missing+=("$alsa_dir (alsa-utils)")
if ((${#missing[@]})); then
  echo "make_items: missing: ${missing[*]}" >&2
  echo "  apt-get install -y fluidsynth fluid-soundfont-gm espeak-ng sox alsa-utils" >&2
  exit 1
fi

mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 "$here/gen_midi.py" "$tmp"

# finish: 48 kHz stereo 16-bit, fixed length with a short fade, -1 dBFS peak
finish() { # in.wav out.wav
  sox -V1 -R -G "$1" -r 48000 -c 2 "$tmp/fin.wav" trim 0 "$len" pad 0 3 trim 0 "$len" fade t 0 "$len" 0.25
  sox -R --norm=-1 "$tmp/fin.wav" -b 16 "$2"
}

for item in band orchestra piano castanets; do
  # reverb and chorus on (FluidSynth's own, set per channel by CC91/CC93)
  fluidsynth -ni -q -o synth.reverb.active=1 -o synth.chorus.active=1 \
    -o synth.reverb.room-size=0.6 -o synth.reverb.width=1.0 \
    -T wav -O float -F "$tmp/$item.raw.wav" -r 48000 -g 0.3 "$sf2" "$tmp/$item.mid" >/dev/null
  finish "$tmp/$item.raw.wav" "$out/$item.wav"
done

# ---- speech: alternating male / female voices, slightly panned, room noise
say() { # voice pan(0..1 = left..right) text -> appends to the list
  local n=$((${#parts[@]}))
  espeak-ng -v "$1" -s 160 -w "$tmp/s$n.raw.wav" "$3"
  seg "$tmp/s$n.raw.wav" "$2"
}
seg() { # mono.wav pan
  local n=$((${#parts[@]}))
  local l r
  l=$(python3 -c "import math;print(round(math.cos($2*math.pi/2),4))")
  r=$(python3 -c "import math;print(round(math.sin($2*math.pi/2),4))")
  sox -R "$1" -r 48000 -c 1 "$tmp/s$n.m.wav" norm -3 pad 0 0.3
  sox -R "$tmp/s$n.m.wav" -c 2 "$tmp/s$n.wav" remix 1v$l 1v$r
  parts+=("$tmp/s$n.wav")
}
parts=()
say en-gb+m3 0.38 "Good evening. Here is the news."
say en-us+f3 0.62 "She sells sea shells by the sea shore."
seg "$alsa_dir/Front_Center.wav" 0.5
say en-us+m1 0.42 "Thank you. Now check the left speaker."
seg "$alsa_dir/Front_Left.wav" 0.3
say en-gb+f4 0.58 "And the right one. Does it move?"
seg "$alsa_dir/Front_Right.wav" 0.7
sox -R "${parts[@]}" "$tmp/voices.wav"
# small room: short reverb, plus very quiet pink room noise
sox -R "$tmp/voices.wav" "$tmp/room.wav" reverb 25 50 40 100 8
dur=$(soxi -D "$tmp/room.wav")
sox -R -n -r 48000 -c 2 "$tmp/noise.wav" synth "$dur" pinknoise vol 0.004
sox -R -m "$tmp/room.wav" "$tmp/noise.wav" "$tmp/speech.raw.wav"
finish "$tmp/speech.raw.wav" "$out/speech.wav"

for f in band orchestra piano castanets speech; do
  printf '%-10s %s s  peak %s dBFS\n' "$f" "$(soxi -D "$out/$f.wav")" \
    "$(sox "$out/$f.wav" -n stats 2>&1 | awk '/Pk lev dB/{print $4}')"
done
