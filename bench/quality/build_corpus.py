#!/usr/bin/env python3
"""Build the development corpus of the quality benchmark (Python 3 standard library).

  bench/quality/build_corpus.py [--out DIR] [--cache DIR] [--only NAME,...] [--write-manifest]

No audio is committed: every item is cut, mixed or rendered here from files
that named Debian packages ship, at the offsets written below.  The packages
are fetched with `apt-get download NAME=VERSION` into the cache and unpacked
with `dpkg-deb -x` (nothing is installed).  Tools: ffmpeg (decoding), sox
(channels, rate, trims, fades, reverb, level), fluidsynth (the two MIDI
songs of gen_midi.py) and dpkg-deb:

    apt-get install -y ffmpeg sox fluidsynth

Each item is written as 16-bit PCM WAV at the rate and channel count of
corpus.txt, peak-normalised to -1 dBFS, with a 20 ms fade-in and a 250 ms
fade-out, and its sha256 is checked against corpus.txt.  A different sha256
means a different package version or tool build made different bits (the
decoders and sox compute in floating point); the item is still usable, but
results are then not comparable to the committed ones to the last digit.
--write-manifest rewrites the sha256 column from what was built.

Defaults: --out build-quality/corpus, --cache build-quality/corpus-cache
(both in the repository's root, neither tracked).
"""
import argparse
import array
import hashlib
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MANIFEST = os.path.join(HERE, "corpus.txt")

# Debian 12 (bookworm) packages and the versions the manifest was built from.
PACKAGES = {
    "tuxpaint-stamps-default": "2022.06.04-1",
    "fillets-ng-data-cs": "1.0.1-1.1",
    "lmms-common": "1.2.2+dfsg1-6",
    "hydrogen-drumkits": "2017.09.19~dfsg-1",
    "wesnoth-1.16-music": "1:1.16.9-1",
    "hedgewars-data": "1.0.2-6",
    "colobot-common-sounds": "0.2.0-2",
    "nexuiz-music": "2.5.2-12",
    "warzone2100-music": "4.3.3-3",
    "asc-music": "1.3-6",
    "asterisk-moh-opsound-wav": "2.03-1.1",
    "frozen-bubble-data": "2.212-11",
    "fluid-soundfont-gm": "3.1-5.3",
}

TUX = "usr/share/tuxpaint/stamps/"
FIL = "usr/share/games/fillets-ng/sound/"
LMMS = "usr/share/lmms/samples/"
H2 = "usr/share/hydrogen/data/drumkits/"
WES = "usr/share/games/wesnoth/1.16/data/core/music/"
NEX = "usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/"


def tux(lang, *stems):
    return [("tuxpaint-stamps-default", f"{TUX}{s}_desc_{lang}.ogg") for s in stems]


# Spoken descriptions of Tux Paint's stamps, one speaker per language (median
# fundamental measured here: bg 113 Hz, da 123 Hz male; be 254 Hz, ro 250 Hz
# female; clips with clipped peaks and byte-identical duplicates left out:
# the Spanish and some Russian ones are clipped flat), and Fish Fillets' Czech dialogue (big fish male 152 Hz, small fish
# female 262 Hz; 22.05 kHz Vorbis, so nothing above 11 kHz).
SPEECH = {
    "bg": tux("bg", "animals/birds/adelaide-rosella", "animals/birds/albino_peahen", "animals/birds/cartoon/tux",
              "animals/birds/crowned_crane", "animals/birds/guineafowl", "animals/birds/helmeted_guineafowl",
              "animals/birds/hen", "animals/birds/heron_greatblue"),
    "da": tux("da", "animals/birds/albino_peahen", "animals/birds/cartoon/tux", "animals/birds/helmeted_guineafowl",
              "animals/birds/little-penguin", "animals/birds/magellanic_penguin", "animals/birds/peacock",
              "animals/birds/pink_flamingo"),
    "be": tux("be", "animals/amphibians/frog-1", "animals/birds/adelaide-rosella", "animals/birds/albino_peahen",
              "animals/birds/blackbird", "animals/birds/chicken_profile", "animals/birds/crow",
              "animals/birds/crowned_crane"),
    "ro": tux("ro", "animals/amphibians/frog-1", "animals/birds/adelaide-rosella", "animals/birds/albino_peahen",
              "animals/birds/blackbird", "animals/birds/chicken_profile", "animals/birds/crow"),
    "bg2": tux("bg", "clothes/clotheshanger", "clothes/clothespin_new", "clothes/clothespin_old",
               "clothes/hats/brownhat2"),
    "da2": tux("da", "town/flags/blue-and-yellowflag", "town/flags/checkeredflag", "town/flags/greenflag",
               "town/flags/redflag"),
    "be2": tux("be", "animals/insects/hornet", "animals/insects/hoverfly", "animals/insects/mantis",
               "animals/insects/xanthia"),
    "ro2": tux("ro", "animals/insects/cartoon/spider2", "animals/insects/fly", "animals/insects/grasshopper",
               "animals/insects/hornet"),
    "cs_big": [("fillets-ng-data-cs", FIL + p) for p in
               ("airplane/cs/let-v-budrada.ogg", "airplane/cs/let-v-vrak1.ogg", "alibaba/cs/kni-v-amforstvi.ogg")],
    "cs_small": [("fillets-ng-data-cs", FIL + p) for p in
                 ("airplane/cs/let-m-divna.ogg", "airplane/cs/let-m-sedadlo.ogg", "alibaba/cs/kni-m-amfornictvi.ogg")],
}

# name -> recipe.  kind: excerpt (package, file, start s), speech (clip lists),
# dialog (two speakers alternating, panned), mono2st (a mono recording given a
# room on each side by two different reverbs), loops, layer, kit (a pattern
# of ours played on a Hydrogen drum kit's samples), midi, synth.
RECIPES = {
    "speech_m_bg": dict(kind="speech", clips="bg"),
    "speech_m_da": dict(kind="speech", clips="da"),
    "speech_f_be": dict(kind="speech", clips="be"),
    "speech_f_ro": dict(kind="speech", clips="ro"),
    "speech_m_cs_bl": dict(kind="speech", clips="cs_big"),
    "speech_f_cs_bl": dict(kind="speech", clips="cs_small"),
    "dialog_bg_be": dict(kind="dialog", a="bg2", b="be2"),
    "dialog_da_ro": dict(kind="dialog", a="da2", b="ro2"),
    "organ": dict(kind="mono2st", src=("lmms-common", LMMS + "instruments/church_organ01.ogg")),
    "flute": dict(kind="mono2st", src=("lmms-common", LMMS + "instruments/flute01.ogg")),
    "piano": dict(kind="mono2st", src=("lmms-common", LMMS + "instruments/piano02.ogg")),
    "guitar": dict(kind="excerpt", src=("lmms-common", LMMS + "latin/latin_guitar03.ogg"), start=0.0),
    "drums_kit": dict(kind="kit", kit="rock"),
    "drum_loops": dict(kind="loops"),
    "perc_afrique": dict(kind="kit", kit="afrique"),
    "castanets": dict(kind="midi", song="castanets"),
    "applause": dict(kind="layer"),
    "crowd": dict(kind="mono2st", src=("lmms-common", LMMS + "misc/raving_crowd01.ogg")),
    "orch_symphony": dict(kind="excerpt", src=("wesnoth-1.16-music", WES + "the_dangerous_symphony.ogg"), start=81.0),
    "orch_revenge": dict(kind="excerpt", src=("wesnoth-1.16-music", WES + "weight_of_revenge.ogg"), start=157.0),
    "mix_castle": dict(kind="excerpt", src=("hedgewars-data", "usr/share/games/hedgewars/Data/Music/Castle.ogg"),
                       start=88.0),
    "mix_prototype": dict(kind="excerpt", src=("colobot-common-sounds", "usr/share/games/colobot/music/Prototype.ogg"),
                          start=62.0),
    "band": dict(kind="midi", song="band"),
    "mix_stairs": dict(kind="excerpt", src=("nexuiz-music", NEX + "stairs.ogg"), start=75.0),
    "elec_wz": dict(kind="excerpt",
                    src=("warzone2100-music", "usr/share/games/warzone2100/music/albums/legacy_soundtrack/track5.opus"),
                    start=104.0),
    "elec_subcities": dict(kind="excerpt", src=("nexuiz-music", NEX + "subcities.ogg"), start=207.0),
    "lossy_mp3": dict(kind="excerpt", src=("asc-music", "usr/share/games/asc/music/machine_wars.mp3"), start=130.0),
    "lossy_moh": dict(kind="excerpt", src=("asterisk-moh-opsound-wav", "usr/share/asterisk/moh/reno_project-system.wav"),
                      start=144.0),
    "tones": dict(kind="synth", what="tones"),
    "clicks": dict(kind="synth", what="clicks"),
}


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode:
        raise SystemExit(f"build_corpus: failed: {' '.join(cmd)}\n{r.stderr}")
    return r.stdout


def read_manifest():
    items = {}
    for line in open(MANIFEST):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.split()
        items[f[0]] = dict(half=f[1], category=f[2], rate=int(f[3]), ch=int(f[4]), seconds=float(f[5]),
                           sha256=f[6], line=line)
    return items


# ---- packages -------------------------------------------------------------

class Packages:
    def __init__(self, cache):
        self.cache = cache
        os.makedirs(os.path.join(cache, "debs"), exist_ok=True)
        os.makedirs(os.path.join(cache, "x"), exist_ok=True)

    def root(self, pkg):
        d = os.path.join(self.cache, "x", pkg)
        if os.path.isdir(d):
            return d
        ver = PACKAGES[pkg]
        debs = os.path.join(self.cache, "debs")
        have = [f for f in os.listdir(debs) if f.startswith(pkg + "_")]
        if not have:
            r = subprocess.run(["apt-get", "download", f"{pkg}={ver}"], cwd=debs, capture_output=True, text=True)
            if r.returncode:
                print(f"build_corpus: {pkg}={ver} not found ({r.stderr.strip()}); taking the candidate version,"
                      " the sha256 will probably differ", file=sys.stderr)
                run(["apt-get", "download", pkg], cwd=debs)
            have = [f for f in os.listdir(debs) if f.startswith(pkg + "_")]
        tmp = d + ".part"
        shutil.rmtree(tmp, ignore_errors=True)
        run(["dpkg-deb", "-x", os.path.join(debs, have[0]), tmp])
        os.rename(tmp, d)
        return d

    def path(self, pkg, rel, tmp):
        """A file of a package; 'ARCHIVE!MEMBER' reads a member of a zip archive (Nexuiz's .pk3)."""
        if "!" in rel:
            arc, member = rel.split("!", 1)
            out = os.path.join(tmp, os.path.basename(member))
            with zipfile.ZipFile(os.path.join(self.root(pkg), arc)) as z, open(out, "wb") as o:
                o.write(z.read(member))
            return out
        return os.path.join(self.root(pkg), rel)


# ---- sample buffers: interleaved float arrays -----------------------------

class Buf:
    def __init__(self, rate, ch, data=None):
        self.rate, self.ch = rate, ch
        self.data = data if data is not None else array.array("f")

    def frames(self):
        return len(self.data) // self.ch


def decode(path, rate, ch, start=None, seconds=None):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", path]
    if start is not None:
        cmd += ["-af", f"atrim=start={start}:duration={seconds}"]
    cmd += ["-ac", str(ch), "-ar", str(rate), "-f", "f32le", "-"]
    raw = subprocess.run(cmd, capture_output=True, check=True).stdout
    a = array.array("f")
    a.frombytes(raw)
    if sys.byteorder != "little":
        a.byteswap()
    return Buf(rate, ch, a)


def write_raw(buf, path):
    a = array.array("f", buf.data)
    if sys.byteorder != "little":
        a.byteswap()
    with open(path, "wb") as f:
        f.write(a.tobytes())


def sox_raw(buf, tmp, effects, out_ch=None):
    """Runs sox effects over a buffer and returns the result as a buffer."""
    i, o = os.path.join(tmp, "sx_in.f32"), os.path.join(tmp, "sx_out.f32")
    write_raw(buf, i)
    ch = out_ch or buf.ch
    run(["sox", "-R", "-D", "-t", "f32", "-r", str(buf.rate), "-c", str(buf.ch), i,
         "-t", "f32", "-c", str(ch), o] + effects)
    a = array.array("f")
    with open(o, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    return Buf(buf.rate, ch, a)


def edge_fade(buf, ms=10):
    n = min(buf.frames() // 2, int(buf.rate * ms / 1000))
    for k in range(n):
        g = k / n
        for c in range(buf.ch):
            buf.data[k * buf.ch + c] *= g
            buf.data[(buf.frames() - 1 - k) * buf.ch + c] *= g
    return buf


def mix_into(dst, src, at, gains):
    """Adds mono or dst-wide src into dst from frame `at`, one gain per dst channel."""
    need = (at + src.frames()) * dst.ch - len(dst.data)
    if need > 0:
        dst.data.extend([0.0] * need)
    d, s, dc, sc = dst.data, src.data, dst.ch, src.ch
    for c in range(dc):
        g = gains[c]
        if g == 0.0:
            continue
        sci = c if sc == dc else 0
        base = at * dc + c
        for k in range(src.frames()):
            d[base + k * dc] += g * s[k * sc + sci]


def pan_gains(p):
    """0 = left, 0.5 = centre, 1 = right (constant power)."""
    return [math.cos(p * math.pi / 2), math.sin(p * math.pi / 2)]


def mono2st(mono, tmp):
    """A dry mono recording in a small room: a different reverb on each side."""
    left = sox_raw(mono, tmp, ["reverb", "50", "50", "70", "100", "7", "-2"])
    right = sox_raw(mono, tmp, ["reverb", "55", "60", "85", "100", "23", "-2"])
    n = min(left.frames(), right.frames())
    out = Buf(mono.rate, 2, array.array("f", [0.0]) * (2 * n))
    out.data[0::2] = left.data[:n]
    out.data[1::2] = right.data[:n]
    return out


# ---- item makers ----------------------------------------------------------

PAUSES = (0.45, 0.7, 0.35, 0.9, 0.55, 0.6, 0.4)


def make_speech(pk, rec, want, tmp):
    out = Buf(want["rate"], 1)
    t = 0
    for k, (pkg, rel) in enumerate(SPEECH[rec["clips"]]):
        clip = edge_fade(decode(pk.path(pkg, rel, tmp), want["rate"], 1))
        mix_into(out, clip, t, [1.0])
        t += clip.frames() + int(PAUSES[k % len(PAUSES)] * want["rate"])
    return out


def make_dialog(pk, rec, want, tmp):
    out = Buf(want["rate"], 2)
    a, b = SPEECH[rec["a"]], SPEECH[rec["b"]]
    turns = [x for pair in zip(a, b) for x in pair] + a[len(b):] + b[len(a):]
    t = 0
    for k, (pkg, rel) in enumerate(turns):
        clip = edge_fade(decode(pk.path(pkg, rel, tmp), want["rate"], 1))
        mix_into(out, clip, t, pan_gains(0.32 if (pkg, rel) in a else 0.68))
        t += clip.frames() + int(0.6 * PAUSES[k % len(PAUSES)] * want["rate"])
    # the same small room around both voices
    return sox_raw(out, tmp, ["reverb", "20", "50", "40", "60", "5", "-9"])


def make_loops(pk, rec, want, tmp):
    # real drum loops of LMMS, each played twice, back to back
    names = ["break01", "break02", "jungle01", "break03", "house_loop01"]
    out = Buf(want["rate"], 2)
    t = 0
    for n in names:
        loop = decode(pk.path("lmms-common", f"{LMMS}beats/{n}.ogg", tmp), want["rate"], 2)
        for _ in range(2):
            mix_into(out, loop, t, [1.0, 1.0])
            t += loop.frames()
    return out


def make_layer(pk, rec, want, tmp):
    # applause: two recordings, many overlapping copies at other speeds and places
    srcs = [decode(pk.path("lmms-common", LMMS + "misc/applause01.ogg", tmp), want["rate"], 2),
            decode(pk.path("frozen-bubble-data", "usr/share/games/frozen-bubble/snd/applause.ogg", tmp),
                   want["rate"], 2)]
    speeds = (1.0, 0.93, 1.07, 0.88, 1.12, 0.97, 1.03, 0.91)
    out = Buf(want["rate"], 2)
    for k in range(22):
        s = srcs[k % 2]
        sp = speeds[k % len(speeds)]
        if sp != 1.0:
            s = sox_raw(s, tmp, ["speed", str(sp), "rate", "-v", str(want["rate"])])
        at = int((k * 0.47 + (k % 3) * 0.11) * want["rate"])
        p = (k * 0.37) % 1.0
        g = 0.5 + 0.5 * ((k * 7) % 5) / 4
        mix_into(out, s, at, [g * (1.2 - p), g * (0.2 + p)])
    return out


def make_mono2st(pk, rec, want, tmp):
    return mono2st(decode(pk.path(*rec["src"], tmp), want["rate"], 1), tmp)


def make_excerpt(pk, rec, want, tmp):
    return decode(pk.path(*rec["src"], tmp), want["rate"], want["ch"], rec["start"], want["seconds"] + 0.5)


# Drum patterns of ours on real drum samples (Hydrogen kits), 16th-note grid.
# One row per instrument: a character per step, '.' rest, 1-5 soft..hard.
ROCK = dict(kit="The Black Pearl 1.0", bpm=96, bars=5, pans=dict(kick=0.5, snare=0.45, hat=0.66, open=0.66,
            tom1=0.38, tom2=0.55, floor=0.7, crash=0.25, ride=0.78),
            files=dict(kick="PearlKick", snare="PearlSnare", hat="SabianHatClosed", open="SabianHatOpen",
                       tom1="PearlTom1", tom2="PearlTom2", floor="PearlTomFloor", crash="SabianCrash",
                       ride="PaisteRide"),
            bar=dict(kick="4.....3.4.3.....", snare="....4..2....4..1", hat="3.2.4.2.3.2.4.2.", open="................"),
            fill=dict(kick="4.....3.4.......", snare="....4..2..33.3.4", tom1="........4.3.....",
                      tom2="............43..", floor="..............45"),
            ride=dict(kick="4.......4.3.....", snare="....5.......5...", ride="4.3.4.3.4.3.4.3.",
                      hat="..2...2...2...2."))
AFRIQUE = dict(kit="circAfrique v4", bpm=112, bars=5,
               pans=dict(dj1b=0.3, dj1t=0.3, dj1s=0.3, dj2b=0.72, dj2t=0.72, dj2s=0.72, dun=0.48, dunbell=0.42,
                         sang=0.6, sangbell=0.62, ken=0.4, kenbell=0.36),
               files=dict(dj1b="Djembe1 Bass", dj1t="Djembe1 Tone", dj1s="Djembe1 Slap", dj2b="Djembe3 Bass",
                          dj2t="Djembe3 Tone", dj2s="Djembe3 Slap", dun="Dununba1 Head Hit",
                          dunbell="Dununba1 Bell", sang="Sangban1 Head Hit", sangbell="Sangban1 Bell Hit",
                          ken="Kenkeni1 Head Hit", kenbell="Kenkeni1 Bell Hit"),
               bar=dict(dj1b="4.......4.......", dj1t="..33......33....", dj1s="....4.5.....4.4.",
                        dj2t="3..3..3...3..3..", dj2s=".4...4..4.5..4.3", dun="4.....4.........",
                        dunbell="3.2.3.2.3.2.3.2.", sang="......3...3..3..", sangbell="2...2...2...2...",
                        ken="..3...3...3...3.", kenbell="2.2.2.2.2.2.2.2."),
               fill=dict(dj1s="5.4.5.4.5545.5.5", dj2s=".5.4.5.45.5.5455", dun="4...4...4.4.4444",
                         dunbell="3.3.3.3.3.3.3.3."))
LAYERS = ("Softest", "Soft", "Med", "Hard", "Hardest")
JITTER_MS = (0.0, 3.1, -2.2, 4.0, -3.4, 1.2, -1.1, 2.3, -0.6)


def kit_sample(pk, kit, stem, vel, rate, tmp, cache):
    key = (stem, vel)
    if key not in cache:
        d = os.path.join(pk.root("hydrogen-drumkits"), H2, kit)
        layered = os.path.join(d, f"{stem}-{LAYERS[vel - 1]}.wav")
        path = layered if os.path.exists(layered) else os.path.join(d, stem + ".wav")
        s = decode(path, rate, 1)
        if not os.path.exists(layered):  # one recording for every velocity: scale it
            s.data = array.array("f", (x * (0.35 + 0.65 * vel / 5) for x in s.data))
        cache[key] = s
    return cache[key]


def make_kit(pk, rec, want, tmp):
    pat = ROCK if rec["kit"] == "rock" else AFRIQUE
    rate = want["rate"]
    step = rate * 60.0 / pat["bpm"] / 4
    out, cache, hit = Buf(rate, 2), {}, 0
    for b in range(pat["bars"]):
        rows = pat["fill"] if b == 3 else pat.get("ride", pat["bar"]) if b == 4 and "ride" in pat else pat["bar"]
        for inst, row in rows.items():
            for k, c in enumerate(row):
                if c == ".":
                    continue
                s = kit_sample(pk, pat["kit"], pat["files"][inst], int(c), rate, tmp, cache)
                at = int((b * 16 + k) * step + JITTER_MS[hit % len(JITTER_MS)] * rate / 1000) + rate // 50
                hit += 1
                mix_into(out, s, max(0, at), pan_gains(pat["pans"][inst]))
        if "crash" in pat["files"] and b in (0, 4):
            mix_into(out, kit_sample(pk, pat["kit"], pat["files"]["crash"], 4, rate, tmp, cache),
                     int(b * 16 * step) + rate // 50, pan_gains(pat["pans"]["crash"]))
    return sox_raw(out, tmp, ["reverb", "25", "50", "35", "100", "3", "-10"])


def make_midi(pk, rec, want, tmp):
    run([sys.executable, os.path.join(HERE, "gen_midi.py"), tmp])
    sf2 = os.path.join(pk.root("fluid-soundfont-gm"), "usr/share/sounds/sf2/FluidR3_GM.sf2")
    wav = os.path.join(tmp, rec["song"] + ".fs.wav")
    run(["fluidsynth", "-ni", "-q", "-o", "synth.reverb.active=1", "-o", "synth.chorus.active=1",
         "-o", "synth.reverb.room-size=0.6", "-o", "synth.reverb.width=1.0", "-T", "wav", "-O", "float",
         "-F", wav, "-r", str(want["rate"]), "-g", "0.3", sf2, os.path.join(tmp, rec["song"] + ".mid")])
    return decode(wav, want["rate"], 2)


def lcg(seed):
    x = seed
    while True:
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        yield x / 0x3FFFFFFF - 1.0


def synth_tones(rate, n):
    """Sustained harmonic tones, a glide, a chord with vibrato and two bell strokes (2.5 s each)."""
    seg = int(2.5 * rate)
    out = array.array("f", [0.0]) * (2 * n)

    def voice(t0, f_of, partials, chans, amp, decay=None):
        ph = [0.0] * len(partials)
        for k in range(min(seg, n - t0)):
            t = k / rate
            env = min(1.0, t / 0.08) * min(1.0, (seg - k) / (0.15 * rate))
            f = f_of(t)
            v = 0.0
            for j, (mult, a, dec) in enumerate(partials):
                ph[j] += 2 * math.pi * f * mult / rate
                v += a * math.sin(ph[j]) * (math.exp(-t / dec) if dec else 1.0)
            for c in chans:
                out[2 * (t0 + k) + c] += amp * env * v

    harm = [(m, 1.0 / m ** 1.2, None) for m in range(1, 11)]
    voice(0, lambda t: 220.0, harm, (0, 1), 0.25)
    voice(0, lambda t: 330.0, harm, (1,), 0.15)
    voice(seg, lambda t: 440.0 * (1.5 ** min(1.0, t / 2.0)), harm, (0, 1), 0.25)
    for f0, c in ((261.63, 0), (329.63, 1), (392.0, 0), (392.0, 1)):
        voice(2 * seg, lambda t, f0=f0: f0 * (1 + 0.004 * math.sin(2 * math.pi * 5.2 * t)), harm[:6], (c,), 0.18)
    bell = [(1.0, 1.0, 1.2), (2.76, 0.5, 0.6), (5.4, 0.3, 0.3), (8.93, 0.2, 0.15)]
    voice(3 * seg, lambda t: 523.25, bell, (0, 1), 0.3)
    return out


def synth_clicks(rate, n):
    """Clicks, noise bursts, kick-like thumps over a quiet tone, castanet-like rolls (2.5 s each)."""
    out = array.array("f", [0.0]) * (2 * n)
    noise = lcg(12345)
    seg = int(2.5 * rate)
    for k in range(25):  # single-sample clicks, 100 ms apart, alternating sides
        out[2 * (int(0.05 * rate) + k * rate // 10) + (k % 2)] = 0.8
    for k in range(10):  # 3 ms decaying noise bursts
        t0 = seg + int(0.1 * rate) + k * rate // 4
        for j in range(int(0.003 * rate)):
            v = 0.7 * next(noise) * math.exp(-j / (0.001 * rate))
            out[2 * (t0 + j)] += v
            out[2 * (t0 + j) + 1] += v
    for j in range(seg):  # -40 dB 1 kHz tone under thumps every 375 ms
        v = 0.01 * math.sin(2 * math.pi * 1000 * j / rate)
        out[2 * (2 * seg + j)] += v
        out[2 * (2 * seg + j) + 1] += v
    for k in range(6):
        t0 = 2 * seg + int(0.2 * rate) + k * int(0.375 * rate)
        ph = 0.0
        for j in range(int(0.25 * rate)):
            t = j / rate
            ph += 2 * math.pi * (55 + 90 * math.exp(-t / 0.03)) / rate
            v = 0.8 * math.sin(ph) * math.exp(-t / 0.06)
            out[2 * (t0 + j)] += v
            out[2 * (t0 + j) + 1] += v
    t, k = 3 * seg + int(0.1 * rate), 0
    gaps = (0.2, 0.05, 0.05, 0.05, 0.15, 0.03, 0.03, 0.03, 0.03, 0.12, 0.08, 0.02, 0.02)
    while t < n - rate // 5:  # castanet-like rolls: bright 1.5 ms clicks, irregular gaps
        side = (0.8, 0.4) if k % 2 else (0.4, 0.8)
        for j in range(int(0.0015 * rate)):
            v = next(noise) * math.exp(-j / (0.0005 * rate))
            out[2 * (t + j)] += side[0] * v
            out[2 * (t + j) + 1] += side[1] * v
        t += int(gaps[k % len(gaps)] * rate)
        k += 1
    return out


def make_synth(pk, rec, want, tmp):
    n = int(round(want["seconds"] * want["rate"]))
    f = synth_tones if rec["what"] == "tones" else synth_clicks
    return Buf(want["rate"], 2, f(want["rate"], n))


MAKERS = dict(speech=make_speech, dialog=make_dialog, loops=make_loops, layer=make_layer, mono2st=make_mono2st,
              excerpt=make_excerpt, kit=make_kit, midi=make_midi, synth=make_synth)


def finish(buf, want, out):
    """Exact length, fades, -1 dBFS peak, 16-bit WAV at the manifest's rate and channels."""
    n = int(round(want["seconds"] * want["rate"]))
    raw = out + ".f32"
    write_raw(buf, raw)
    remix = []
    if buf.ch != want["ch"]:
        remix = ["remix", "1", "1"] if want["ch"] == 2 else ["remix", "-"]
    rate = [] if buf.rate == want["rate"] else ["rate", "-v", str(want["rate"])]
    run(["sox", "-R", "-D", "-t", "f32", "-r", str(buf.rate), "-c", str(buf.ch), raw, "-b", "16", out]
        + remix + rate + ["pad", "0", f"{n}s", "trim", "0", f"{n}s", "fade", "h", "0.02", f"{n}s", "0.25",
                          "norm", "-1"])
    os.remove(raw)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def build_one(args):
    name, want, outdir, cache = args
    pk = Packages(cache)
    with tempfile.TemporaryDirectory(prefix=f"corpus-{name}-") as tmp:
        rec = RECIPES[name]
        buf = MAKERS[rec["kind"]](pk, rec, want, tmp)
        out = os.path.join(outdir, name + ".wav")
        finish(buf, want, out + ".part.wav")
        os.replace(out + ".part.wav", out)
    return name, sha256(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(REPO, "build-quality", "corpus"))
    ap.add_argument("--cache", default=os.path.join(REPO, "build-quality", "corpus-cache"))
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--write-manifest", action="store_true")
    a = ap.parse_args()
    for tool in ("ffmpeg", "sox", "fluidsynth", "dpkg-deb", "apt-get"):
        if not shutil.which(tool):
            raise SystemExit(f"build_corpus: {tool} not found (apt-get install -y ffmpeg sox fluidsynth)")
    items = read_manifest()
    names = [n for n in items if not a.only or n in a.only.split(",")]
    missing = [n for n in names if n not in RECIPES]
    if missing:
        raise SystemExit(f"build_corpus: no recipe for {missing}")
    os.makedirs(a.out, exist_ok=True)
    pk = Packages(a.cache)
    for p in sorted({p for n in names for p in packages_of(n)}):
        pk.root(p)  # fetch and unpack once, before the workers start
    import concurrent.futures as cf
    with cf.ProcessPoolExecutor(max_workers=max(1, min(8, a.jobs))) as ex:
        got = dict(ex.map(build_one, [(n, items[n], a.out, a.cache) for n in names]))
    bad = 0
    for n in names:
        ok = got[n] == items[n]["sha256"]
        bad += not ok
        print(f"{n:16s} {items[n]['half']:5s} {got[n][:16]}  {'ok' if ok else 'DIFFERS from corpus.txt'}")
    if a.write_manifest:
        lines = []
        for line in open(MANIFEST):
            f = line.split()
            if f and not line.startswith("#") and f[0] in got:
                m = re.match(r"((?:\S+\s+){6})\S+(.*)", line, re.S)
                line = m.group(1) + got[f[0]] + m.group(2)
            lines.append(line)
        with open(MANIFEST, "w") as m:
            m.writelines(lines)
        print("build_corpus: sha256 column rewritten")
    elif bad:
        print(f"build_corpus: {bad} item(s) differ from the manifest (see the head of this script)")
    print(f"build_corpus: {len(names)} items in {a.out}")


def packages_of(name):
    rec = RECIPES[name]
    k = rec["kind"]
    if k in ("excerpt", "mono2st"):
        return [rec["src"][0]]
    if k == "speech":
        return [p for p, _ in SPEECH[rec["clips"]]]
    if k == "dialog":
        return [p for p, _ in SPEECH[rec["a"]] + SPEECH[rec["b"]]]
    return dict(loops=["lmms-common"], layer=["lmms-common", "frozen-bubble-data"], kit=["hydrogen-drumkits"],
                midi=["fluid-soundfont-gm"], synth=[])[k]


if __name__ == "__main__":
    main()
