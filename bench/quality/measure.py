#!/usr/bin/env python3
"""Measure the development corpus: every item x encoder x profile x rate
(Python 3 standard library; ffmpeg, sox and the measuring tools as commands).

  bench/quality/measure.py [--corpus DIR] [--work DIR] [--out results/NAME] [--jobs N]
                           [--items a,b] [--encoders a,b] [--cells LC-128,HE-48,...]

For each cell: encode to ADTS, decode with FFmpeg's AAC decoder, cut the
encoder's delay (measured on a probe of pulses, see probe_delay), resample
reference and decode to 48 kHz where the item is at 44.1 kHz, run PEAQ basic
and advanced, measure the file's real bit rate and the decoded bandwidth.
Writes NAME.csv (one row per item and cell) and NAME.md (means per cell and
half with the peers side by side, the items furthest behind fdk-aac, delays).

Encoders (those present are run): nuboenc-perceptual and nuboenc-classic
(--nuboenc, default build/cli/nuboenc), fdk-aac's example encoder (--fdk or
FDKAAC), FFmpeg's built-in encoder (Low Complexity only).  PEAQ is the
command given by --peaq or PEAQ (`peaq [--advanced] REF TEST` printing
"ODG x"); without it nothing is measured.  None of these is needed by the
build or the tests.

Cells: LC 48 64 96 128, HE 32 48 64, HE v2 24 32 kbit/s on the stereo
items; LC 32 64 128 on the mono (speech) items.

Rates: kbit/s = file bytes x 8 / the item's duration (what the stream costs
per second of the input: ADTS headers, priming and the last padded frame
included).  Bandwidth: the long-term power spectrum of the decode (2048-point
Hann frames, hop 2048, power summed over frames and channels); the bandwidth
is the highest bin whose power is within 60 dB of the largest bin at or
above 20 Hz (so a DC offset does not set the peak).  The same rule is applied
to the reference (column ref_bw_hz).
"""
import argparse
import array
import cmath
import concurrent.futures as cf
import csv
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

CELLS = [("LC", 2, 48), ("LC", 2, 64), ("LC", 2, 96), ("LC", 2, 128), ("HE", 2, 32), ("HE", 2, 48), ("HE", 2, 64),
         ("HEv2", 2, 24), ("HEv2", 2, 32), ("LC", 1, 32), ("LC", 1, 64), ("LC", 1, 128)]
ENCODERS = ["nuboenc-perceptual", "nuboenc-classic", "fdk", "ffmpeg"]
FDK_AOT = {"LC": 2, "HE": 5, "HEv2": 29}
NUBO_PROFILE = {"LC": [], "HE": ["--profile", "he"], "HEv2": ["--profile", "hev2"]}


def cell_name(c):
    prof, ch, kbps = c
    return f"{prof}-{kbps}" + ("-mono" if ch == 1 else "")


# ---- wav and signals ------------------------------------------------------

def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: need 16-bit PCM")
        ch, rate, n = w.getnchannels(), w.getframerate(), w.getnframes()
        a = array.array("h")
        a.frombytes(w.readframes(n))
    if sys.byteorder != "little":
        a.byteswap()
    return ch, rate, a


def write_wav(path, ch, rate, a):
    a = array.array("h", a)
    if sys.byteorder != "little":
        a.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(ch)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(a.tobytes())


PROBE_AT = (1.0, 1.737, 2.411, 3.29)  # irregular, so no other lag lines up two pulses


def probe_signal(rate, ch):
    """4 s of silence with four short baseband pulses (0.6 ms Hann, below about
    3 kHz, so that a high-efficiency core codes them and the band replication
    does not matter), the same in every channel."""
    n = 4 * rate
    a = array.array("h", [0]) * (n * ch)
    width = max(8, int(0.0006 * rate))
    for k, t in enumerate(PROBE_AT):
        at = int(t * rate)
        amp = 20000 if k % 2 == 0 else -14000
        for j in range(width):
            v = int(amp * 0.5 * (1 - math.cos(2 * math.pi * (j + 0.5) / width)))
            for c in range(ch):
                a[(at + j) * ch + c] = v
    return a, width


def mono(ch, a):
    if ch == 1:
        return list(map(float, a))
    return [float(sum(a[i:i + ch])) for i in range(0, len(a), ch)]


def probe_delay(ref_mono, dec_mono, rate, width, lo=-1024, hi=16384):
    """Lag of the decode that best matches the probe's pulses (normalised
    cross-correlation over the pulses alone); returns (lag, correlation)."""
    spans = [(int(t * rate), width) for t in PROBE_AT]
    best, best_c = 0, -2.0
    e_ref = math.sqrt(sum(ref_mono[s + j] ** 2 for s, w in spans for j in range(w)))
    for lag in range(lo, hi + 1):
        num = den = 0.0
        for s, w in spans:
            a = s + lag
            if a < 0 or a + w > len(dec_mono):
                den = -1
                break
            seg = dec_mono[a:a + w]
            num += sum(x * y for x, y in zip(ref_mono[s:s + w], seg))
            den += sum(y * y for y in seg)
        if den <= 0:
            continue
        c = num / (e_ref * math.sqrt(den))
        if c > best_c:
            best, best_c = lag, c
    return best, best_c


def xcorr_check(ref_mono, dec_mono, rate, lag, span=48):
    """Cross-check on the item itself: the lag within +-span of the probe's that
    correlates best over the loudest second of the reference."""
    win = rate
    starts = range(rate // 2, max(rate // 2 + 1, len(ref_mono) - win - rate // 2), rate // 4)
    start = max(starts, key=lambda s: sum(x * x for x in ref_mono[s:s + win:8]))
    seg = ref_mono[start:start + win]
    best, best_c = lag, -2.0
    e_ref = math.sqrt(sum(x * x for x in seg)) or 1.0
    for L in range(lag - span, lag + span + 1):
        a = start + L
        if a < 0 or a + win > len(dec_mono):
            continue
        d = dec_mono[a:a + win]
        e = math.sqrt(sum(x * x for x in d)) or 1.0
        c = sum(x * y for x, y in zip(seg, d)) / (e_ref * e)
        if c > best_c:
            best, best_c = L, c
    return best, best_c


def align(ch, dec, lag, n):
    """dec without its first `lag` frames, zero-padded or cut to n frames."""
    out = array.array("h")
    if lag < 0:
        out.extend([0] * (-lag * ch))
        out.extend(dec[:(n + lag) * ch])
    else:
        out.extend(dec[lag * ch:(lag + n) * ch])
    out.extend([0] * (n * ch - len(out)))
    del out[n * ch:]
    return out


_FFT = {}


def fft(x):
    n = len(x)
    if n not in _FFT:
        bits = n.bit_length() - 1
        rev = [int(format(i, f"0{bits}b")[::-1], 2) for i in range(n)]
        tw = [cmath.exp(-2j * math.pi * k / n) for k in range(n // 2)]
        _FFT[n] = (rev, tw)
    rev, tw = _FFT[n]
    a = [complex(x[r]) for r in rev]
    size = 2
    while size <= n:
        half = size // 2
        w = tw[::n // size][:half]
        for s in range(0, n, size):
            lo, hi = a[s:s + half], a[s + half:s + size]
            t = [h * ww for h, ww in zip(hi, w)]
            a[s:s + half] = [p + q for p, q in zip(lo, t)]
            a[s + half:s + size] = [p - q for p, q in zip(lo, t)]
        size *= 2
    return a


def bandwidth(ch, rate, a, n=2048, floor_db=60.0):
    """Highest frequency whose long-term power is within floor_db of the peak
    (peak taken at or above 20 Hz); see the head of this file."""
    win = [0.5 - 0.5 * math.cos(2 * math.pi * (j + 0.5) / n) for j in range(n)]
    power = [0.0] * (n // 2 + 1)
    frames = len(a) // ch
    for c in range(ch):
        x = a[c::ch]
        for s in range(0, frames - n + 1, n):
            bins = fft([v * w for v, w in zip(x[s:s + n], win)])
            for k in range(n // 2 + 1):
                z = bins[k]
                power[k] += z.real * z.real + z.imag * z.imag
    k20 = math.ceil(20.0 * n / rate)
    peak = max(power[k20:])
    if peak <= 0:
        return 0.0
    thr = peak * 10 ** (-floor_db / 10)
    top = max(k for k in range(k20, n // 2 + 1) if power[k] >= thr)
    return top * rate / n


# ---- tools ------------------------------------------------------------------

def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode:
        raise RuntimeError(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip()[-400:]}")
    return r.stdout


def encode(tools, enc, cell, src, out):
    prof, ch, kbps = cell
    if enc.startswith("nuboenc-"):
        run([tools["nuboenc"], "-Q", "-y", "-j", "1", "-b", str(kbps), "--engine", enc.split("-", 1)[1]]
            + NUBO_PROFILE[prof] + ["-o", out, src])
    elif enc == "fdk":
        run([tools["fdk"], "-r", str(kbps * 1000), "-t", str(FDK_AOT[prof]), src, out])
    elif enc == "ffmpeg":
        run([tools["ffmpeg"], "-nostdin", "-v", "error", "-y", "-i", src, "-c:a", "aac", "-b:a", f"{kbps}k",
             "-f", "adts", out])


def decode(tools, aac, wav):
    run([tools["ffmpeg"], "-nostdin", "-v", "error", "-y", "-i", aac, "-c:a", "pcm_s16le", "-f", "wav", wav])


def to48(src, dst):
    run(["sox", "-D", src, "-b", "16", "-r", "48000", dst, "rate", "-v"])


def peaq(tools, ref, test, advanced):
    out = run([tools["peaq"]] + (["--advanced"] if advanced else []) + [ref, test])
    for line in out.splitlines():
        if line.startswith("ODG"):
            return float(line.split()[1])
    raise RuntimeError(f"peaq printed no ODG: {out!r}")


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()


def adts_frames(path):
    data = open(path, "rb").read()
    i = frames = 0
    while i + 7 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xF6) != 0xF0:
            raise RuntimeError(f"{path}: lost ADTS sync at byte {i}")
        flen = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        if flen < 7:
            raise RuntimeError(f"{path}: bad ADTS frame length at byte {i}")
        frames += (data[i + 6] & 3) + 1
        i += flen
    return frames, len(data)


# ---- tasks (run in worker processes) --------------------------------------

def cached(path, stamp, fn):
    if os.path.exists(path):
        with open(path) as f:
            got = json.load(f)
        if got.get("stamp") == stamp:
            return got
    res = fn()
    res["stamp"] = stamp
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "w") as f:
        json.dump(res, f)
    os.replace(path + ".part", path)
    return res


def task_ref(args):
    item, path, work, sha = args

    def fn():
        ch, rate, a = read_wav(path)
        return {"ref_bw_hz": bandwidth(ch, rate, a)}
    return item, cached(os.path.join(work, "ref", item + ".json"), sha, fn)


def task_probe(args):
    tools, enc, cell, rate, work, stamp = args
    prof, ch, kbps = cell
    base = os.path.join(work, "probe", enc, f"{cell_name(cell)}-{rate}")

    def fn():
        with tempfile.TemporaryDirectory(prefix="probe-") as tmp:
            sig, width = probe_signal(rate, ch)
            src, aac, dec = (os.path.join(tmp, n) for n in ("probe.wav", "probe.aac", "dec.wav"))
            write_wav(src, ch, rate, sig)
            encode(tools, enc, cell, src, aac)
            decode(tools, aac, dec)
            dch, drate, d = read_wav(dec)
            if drate != rate:
                raise RuntimeError(f"{enc} {cell_name(cell)}: probe decodes at {drate} Hz, not {rate}")
            lag, corr = probe_delay(mono(ch, sig), mono(dch, d), rate, width)
            return {"delay": lag, "corr": round(corr, 4)}
    try:
        return (enc, cell, rate), cached(base + ".json", stamp, fn)
    except RuntimeError as e:
        return (enc, cell, rate), {"error": str(e)}


def task_item(args):
    tools, item, want, enc, cell, delay, work, stamp, ref48 = args
    d = os.path.join(work, "cells", enc, cell_name(cell))

    def fn():
        os.makedirs(d, exist_ok=True)
        aac = os.path.join(d, item + ".aac")
        encode(tools, enc, cell, want["path"], aac)
        frames, nbytes = adts_frames(aac)
        rch, rate, ref = read_wav(want["path"])
        n = len(ref) // rch
        with tempfile.TemporaryDirectory(prefix="cell-") as tmp:
            dec, al, al48 = (os.path.join(tmp, x) for x in ("dec.wav", "al.wav", "al48.wav"))
            decode(tools, aac, dec)
            dch, drate, dd = read_wav(dec)
            if (dch, drate) != (rch, rate):
                raise RuntimeError(f"decoded as {dch} ch {drate} Hz, the item is {rch} ch {rate} Hz")
            x_lag, x_corr = xcorr_check(mono(rch, ref), mono(dch, dd), rate, delay)
            aligned = align(dch, dd, delay, n)
            write_wav(al, dch, rate, aligned)
            bw = bandwidth(dch, rate, aligned)
            test = al
            if rate != 48000:
                to48(al, al48)
                test = al48
            basic = peaq(tools, ref48, test, False)
            adv = peaq(tools, ref48, test, True)
        return {"kbps": round(nbytes * 8 / (n / rate) / 1000, 2), "frames": frames, "bytes": nbytes,
                "odg_basic": basic, "odg_adv": adv, "bw_hz": round(bw), "delay": delay, "xcorr_delay": x_lag,
                "xcorr": round(x_corr, 4)}
    try:
        return (item, enc, cell), cached(os.path.join(d, item + ".json"), stamp, fn)
    except RuntimeError as e:
        return (item, enc, cell), {"error": str(e)}


# ---- report -------------------------------------------------------------------

def nan(x):
    return x is None or (isinstance(x, float) and math.isnan(x))


def mean(v):
    v = [x for x in v if not nan(x)]
    return sum(v) / len(v) if v else None


def fmt(v, form):
    return "-" if v is None else format(v, form)


def report(rows, probes, meta, encs, cells):
    L = []
    L.append("# Quality baseline: the development corpus, nuboenc against its peers")
    L.append("")
    for m in meta:
        L.append(f"- {m}")
    L.append("")
    L.append("ODG: PEAQ objective difference grade, 0 transparent ... -4 very annoying (basic and advanced "
             "versions). kbit/s: file bytes x 8 / item duration. Bandwidth: highest frequency of the decode's "
             "long-term spectrum within 60 dB of its peak (measure.py's head). Means over the items of each half; "
             "n = items. FFmpeg's encoder has no high-efficiency profiles.")
    no_basic = sorted({r["item"] for r in rows if nan(r.get("odg_basic"))})
    if no_basic:
        L += ["", f"PEAQ basic gives no grade (NaN) on {', '.join(no_basic)} for every encoder (their references "
              "have nothing above 4 to 7 kHz, where the basic version's bandwidth variables are undefined); "
              "the basic means leave them out, the advanced ones keep them."]
    metrics = [("odg_basic", "Mean ODG, PEAQ basic", ".2f"), ("odg_adv", "Mean ODG, PEAQ advanced", ".2f"),
               ("kbps", "Mean measured rate, kbit/s", ".1f"), ("bw_hz", "Mean decoded bandwidth, kHz", ".1f")]
    for key, title, form in metrics:
        L += ["", f"## {title}", "", "| cell | half | n | " + " | ".join(encs) + " |",
              "|---|---|---:|" + "---:|" * len(encs)]
        for c in cells:
            for half in ("tune", "held", "all"):
                sel = [r for r in rows if r["cell"] == cell_name(c) and (half == "all" or r["half"] == half)]
                items = {r["item"] for r in sel if not nan(r.get(key))}
                vals = []
                for e in encs:
                    v = mean([r.get(key) for r in sel if r["encoder"] == e])
                    if v is not None and key == "bw_hz":
                        v /= 1000
                    vals.append(fmt(v, form))
                L.append(f"| {cell_name(c)} | {half} | {len(items)} | " + " | ".join(vals) + " |")
    L += behind_fdk(rows)
    L += ["", "## Delays measured on the probe (samples at the item's rate)", "",
          "In brackets the probe's correlation. Last column: items whose own best lag (over their loudest "
          "second, within 48 samples of the probe's) is another; the lags found differ by one sample in every such "
          "case here (band replication and parametric stereo shift the phase a little, content by content).", "",
          "| encoder | cell | 44.1 kHz | 48 kHz | items whose own best lag differs |", "|---|---|---:|---:|---:|"]
    for e in encs:
        for c in cells:
            got = [probes.get((e, c, r), {}) for r in (44100, 48000)]
            if all("delay" not in g for g in got):
                continue
            off = sum(1 for r in rows if r["encoder"] == e and r["cell"] == cell_name(c)
                      and r.get("xcorr_delay") is not None and r["xcorr_delay"] != r["delay"])
            L.append(f"| {e} | {cell_name(c)} | " + " | ".join(
                f"{g['delay']} ({g['corr']:.2f})" if "delay" in g else "-" for g in got) + f" | {off} |")
    L += ["", "## Per item", "", "ODG basic / advanced; kbit/s; bandwidth kHz (reference's in the item column).", ""]
    L.append("| item | half | cell | " + " | ".join(encs) + " |")
    L.append("|---|---|---|" + "---|" * len(encs))
    by = {(r["item"], r["cell"], r["encoder"]): r for r in rows}
    for (item, half, refbw) in sorted({(r["item"], r["half"], r["ref_bw_hz"]) for r in rows},
                                      key=lambda t: (t[1] != "tune", t[0])):
        for c in cells:
            cells_txt = []
            for e in encs:
                r = by.get((item, cell_name(c), e))
                if r is None:
                    cells_txt.append("")
                elif "error" in r:
                    cells_txt.append("fail")
                else:
                    cells_txt.append(f"{r['odg_basic']:.2f} / {r['odg_adv']:.2f}; {r['kbps']:.1f}; "
                                     f"{r['bw_hz'] / 1000:.1f}")
            if any(cells_txt):
                L.append(f"| {item} ({refbw / 1000:.1f}) | {half} | {cell_name(c)} | " + " | ".join(cells_txt) + " |")
    return "\n".join(L) + "\n"


def behind_fdk(rows, ours="nuboenc-perceptual", n=15):
    by = {(r["item"], r["cell"], r["encoder"]): r for r in rows if "error" not in r}
    pairs = []
    for (item, cell, e), r in by.items():
        f = by.get((item, cell, "fdk"))
        if e == ours and f:
            pairs.append((item, r["half"], cell, r["odg_basic"] - f["odg_basic"], r["odg_adv"] - f["odg_adv"],
                          r, f))
    if not pairs:
        return []
    L = ["", f"## Furthest behind fdk-aac ({ours} minus fdk, ODG)", "",
         f"Per item, mean over its cells (the {n} lowest by the mean of both versions):", "",
         "| item | half | cells | basic | advanced |", "|---|---|---:|---:|---:|"]
    per = {}
    for p in pairs:
        per.setdefault((p[0], p[1]), []).append(p)
    ranked = sorted(per.items(), key=lambda kv: mean([mean([p[3], p[4]]) for p in kv[1]]))
    for (item, half), ps in ranked[:n]:
        L.append(f"| {item} | {half} | {len(ps)} | {fmt(mean([p[3] for p in ps]), '+.2f')} | "
                 f"{fmt(mean([p[4] for p in ps]), '+.2f')} |")
    L += ["", f"Single cells (the {n} lowest by the mean of both versions):", "",
          "| item | half | cell | basic: ours / fdk (diff) | advanced: ours / fdk (diff) | kbit/s ours / fdk |",
          "|---|---|---|---|---|---|"]
    for p in sorted(pairs, key=lambda p: mean([p[3], p[4]]))[:n]:
        item, half, cell, db, da, r, f = p
        L.append(f"| {item} | {half} | {cell} | {r['odg_basic']:.2f} / {f['odg_basic']:.2f} ({db:+.2f}) | "
                 f"{r['odg_adv']:.2f} / {f['odg_adv']:.2f} ({da:+.2f}) | {r['kbps']:.1f} / {f['kbps']:.1f} |")
    return L


# ---- main ---------------------------------------------------------------------

def identical_engines(work, cell, items):
    d = [os.path.join(work, "cells", e, cell_name(cell)) for e in ("nuboenc-perceptual", "nuboenc-classic")]
    names = [k + ".aac" for k, v in items.items() if v["ch"] == cell[1]]
    pairs = [(os.path.join(d[0], n), os.path.join(d[1], n)) for n in names]
    pairs = [p for p in pairs if os.path.exists(p[0]) and os.path.exists(p[1])]
    return bool(pairs) and all(open(x, "rb").read() == open(y, "rb").read() for x, y in pairs)


def read_corpus(corpus_dir):
    items = {}
    for line in open(os.path.join(HERE, "corpus.txt")):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.split()
        items[f[0]] = dict(half=f[1], category=f[2], rate=int(f[3]), ch=int(f[4]), sha256=f[6],
                           path=os.path.join(corpus_dir, f[0] + ".wav"))
    return items


def encoder_stamp(tools, enc):
    b = tools["nuboenc"] if enc.startswith("nuboenc") else tools[enc]
    parts = [enc, md5(b)]
    if enc.startswith("nuboenc"):
        # the command links the library: a rebuilt library changes the encode as much as a rebuilt command
        ldd = subprocess.run(["ldd", b], capture_output=True, text=True).stdout
        parts += [md5(l.split()[2]) for l in ldd.splitlines() if "libnuboenc" in l and len(l.split()) > 2]
    if enc == "ffmpeg":
        parts.append(run([b, "-version"]).splitlines()[0])
    return "|".join(parts)


def version_lines(tools, encs):
    out = []
    if "nuboenc-perceptual" in encs or "nuboenc-classic" in encs:
        v = run([tools["nuboenc"], "--version"]).strip().splitlines()[0]
        # the last commit that touched what the binary is built from, not the benchmark's own
        head = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%h", "--", "src", "include", "cli", "host",
                               "CMakeLists.txt", "cmake"], capture_output=True, text=True).stdout.strip()
        out.append(f"nuboenc: {v}, `-j 1 -b K --engine perceptual|classic [--profile he|hev2]` "
                   f"(sources as of commit {head})")
    if "fdk" in encs:
        out.append("fdk: fdk-aac's example encoder, `-r BPS -t 2|5|29` (afterburner on, its default)")
    if "ffmpeg" in encs:
        out.append(f"ffmpeg: `{run([tools['ffmpeg'], '-version']).splitlines()[0][:40]}`, `-c:a aac -b:a K`")
    out.append("decoder: FFmpeg's AAC decoder; PEAQ: GstPEAQ through the `peaq` command, basic and advanced")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", default=os.path.join(REPO, "build-quality", "corpus"))
    ap.add_argument("--work", default=os.path.join(REPO, "build-quality", "measure"))
    ap.add_argument("--out", default=os.path.join(REPO, "build-quality", "results"))
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--items", default="")
    ap.add_argument("--encoders", default=",".join(ENCODERS))
    ap.add_argument("--cells", default="")
    ap.add_argument("--nuboenc", default=os.path.join(REPO, "build", "cli", "nuboenc"))
    ap.add_argument("--fdk", default=os.environ.get("FDKAAC", ""))
    ap.add_argument("--peaq", default=os.environ.get("PEAQ", ""))
    a = ap.parse_args()
    jobs = max(1, min(8, a.jobs))  # other work shares the machine's cores
    tools = {"nuboenc": a.nuboenc, "fdk": a.fdk, "peaq": a.peaq, "ffmpeg": shutil.which("ffmpeg") or ""}
    if not (tools["peaq"] and os.access(tools["peaq"], os.X_OK)):
        print("measure: no PEAQ command (--peaq or PEAQ); nothing measured.")
        return 0
    for t in ("ffmpeg", "sox"):
        if not shutil.which(t):
            print(f"measure: {t} not found; nothing measured.")
            return 0
    encs = []
    for e in a.encoders.split(","):
        b = tools["nuboenc"] if e.startswith("nuboenc") else tools.get(e, "")
        if b and os.access(b, os.X_OK):
            encs.append(e)
        else:
            print(f"measure: {e}: no binary ('{b}'), skipped")
    items = read_corpus(a.corpus)
    if a.items:
        items = {k: v for k, v in items.items() if k in a.items.split(",")}
    missing = [k for k, v in items.items() if not os.path.exists(v["path"])]
    if missing:
        raise SystemExit(f"measure: items missing in {a.corpus} ({', '.join(missing[:4])}...): "
                         "run bench/quality/build_corpus.py")
    cells = [c for c in CELLS if not a.cells or cell_name(c) in a.cells.split(",")]
    stamps = {e: encoder_stamp(tools, e) for e in encs}
    sha = {k: md5(v["path"]) for k, v in items.items()}
    work = a.work
    os.makedirs(os.path.join(work, "ref48"), exist_ok=True)

    def runs(e, c):
        return not (e == "ffmpeg" and c[0] != "LC")

    with cf.ProcessPoolExecutor(max_workers=jobs) as ex:
        refs = dict(ex.map(task_ref, [(k, v["path"], work, sha[k]) for k, v in items.items()]))
        rates = {(v["rate"], v["ch"]) for v in items.values()}
        ptasks = [(tools, e, c, r, work, stamps[e] + f"|{cell_name(c)}|{r}") for e in encs for c in cells
                  if runs(e, c) for (r, ch) in rates if ch == c[1]]
        probes = dict(ex.map(task_probe, ptasks))
        for k, v in probes.items():
            if "error" in v:
                print(f"measure: probe {k[0]} {cell_name(k[1])} {k[2]}: {v['error']}", file=sys.stderr)
        ref48 = {}
        for k, v in items.items():
            ref48[k] = v["path"]
            if v["rate"] != 48000:
                ref48[k] = os.path.join(work, "ref48", k + ".wav")
                if not os.path.exists(ref48[k]) or not os.path.exists(ref48[k] + "." + sha[k]):
                    to48(v["path"], ref48[k])
                    open(ref48[k] + "." + sha[k], "w").close()
        itasks = []
        for k, v in items.items():
            for c in cells:
                if c[1] != v["ch"]:
                    continue
                for e in encs:
                    p = probes.get((e, c, v["rate"]))
                    if not runs(e, c) or p is None or "delay" not in p:
                        continue
                    st = f"{stamps[e]}|{cell_name(c)}|{sha[k]}|{p['delay']}"
                    itasks.append((tools, k, v, e, c, p["delay"], work, st, ref48[k]))
        rows = []
        done = 0
        for key, res in ex.map(task_item, itasks):
            item, e, c = key
            done += 1
            if "error" in res:
                print(f"measure: {item} {e} {cell_name(c)}: {res['error']}", file=sys.stderr)
            row = {"item": item, "half": items[item]["half"], "category": items[item]["category"],
                   "rate": items[item]["rate"], "ch": items[item]["ch"], "cell": cell_name(c), "encoder": e,
                   "ref_bw_hz": round(refs[item]["ref_bw_hz"])}
            row.update({k2: v2 for k2, v2 in res.items() if k2 != "stamp"})
            rows.append(row)
            if done % 50 == 0:
                print(f"measure: {done}/{len(itasks)}", file=sys.stderr)
    cols = ["item", "half", "category", "rate", "ch", "cell", "encoder", "odg_basic", "odg_adv", "kbps", "bytes",
            "frames", "bw_hz", "ref_bw_hz", "delay", "xcorr_delay", "xcorr", "error"]
    os.makedirs(os.path.dirname(os.path.abspath(a.out)) or ".", exist_ok=True)
    with open(a.out + ".csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=cols, extrasaction="ignore")
        w.writeheader()
        for r in sorted(rows, key=lambda r: (r["half"], r["item"], [cell_name(c) for c in CELLS].index(r["cell"]),
                                             ENCODERS.index(r["encoder"]))):
            w.writerow(r)
    meta = version_lines(tools, encs) + [f"corpus: {len(items)} items (corpus.txt), "
                                         f"{sum(1 for v in items.values() if v['half'] == 'tune')} tune / "
                                         f"{sum(1 for v in items.values() if v['half'] == 'held')} held out",
                                         f"rows: {len(rows)} ({sum(1 for r in rows if 'error' in r)} failed)"]
    same = [cell_name(c) for c in cells if identical_engines(work, c, items)]
    if same:
        meta.append(f"nuboenc-classic's streams are byte-identical to nuboenc-perceptual's in {', '.join(same)} "
                    "(the engine option does not reach those profiles)")
    with open(a.out + ".md", "w") as f:
        f.write(report([r for r in rows if "error" not in r], probes, meta, encs, cells))
    print(f"measure: {a.out}.csv, {a.out}.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
