#!/usr/bin/env python3
"""Helpers of the quality benchmark (Python 3 standard library only).

  qtool.py align REF.wav DEC.wav OUT.wav [MAXLAG]
      Finds the delay of DEC against REF by cross-correlation (coarse on an
      8x block-averaged mono mix, then exact to the sample at full rate),
      writes DEC[delay : delay + len(REF)] (zero-padded if short) to OUT.wav
      and prints "delay N corr C".
  qtool.py rate FILE.aac
      Parses ADTS frames and prints "frames F payload_bytes P file_bytes B
      rate R": payload = frame bytes minus the 7-byte header (9 with CRC);
      R = the sampling rate the headers announce (a high-efficiency stream
      announces its core's, half the output rate), so that F x 1024 / R is
      the coded duration.
  qtool.py table RESULTS.tsv
      Prints the Markdown tables of a results file (see run_quality.sh).
"""
import math
import operator
import sys
import wave
from array import array


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: need 16-bit PCM")
        ch, rate, n = w.getnchannels(), w.getframerate(), w.getnframes()
        data = array("h")
        data.frombytes(w.readframes(n))
    if sys.byteorder != "little":
        data.byteswap()
    return ch, rate, data


def mono(ch, data):
    if ch == 1:
        return [float(x) for x in data]
    return [float(sum(data[i:i + ch])) for i in range(0, len(data), ch)]


def decimate(x, f):
    return [sum(x[i:i + f]) for i in range(0, len(x) - f + 1, f)]


def best_lag(ref, dec, start, n, lags):
    seg = ref[start:start + n]
    e_ref = math.sqrt(sum(map(operator.mul, seg, seg))) or 1.0
    best, best_c = 0, -2.0
    for lag in lags:
        a = start + lag
        if a < 0 or a + n > len(dec):
            continue
        d = dec[a:a + n]
        c = sum(map(operator.mul, seg, d))
        e = math.sqrt(sum(map(operator.mul, d, d))) or 1.0
        c /= e_ref * e
        if c > best_c:
            best, best_c = lag, c
    return best, best_c


def align(ref_path, dec_path, out_path, maxlag=6000):
    rch, rrate, rdata = read_wav(ref_path)
    dch, drate, ddata = read_wav(dec_path)
    if (rch, rrate) != (dch, drate):
        raise SystemExit(f"format differs: ref {rch} ch {rrate} Hz, dec {dch} ch {drate} Hz")
    ref, dec = mono(rch, rdata), mono(dch, ddata)
    nref = len(ref)
    # analysis window: the loudest 3 s stretch of the reference (in 0.5 s steps)
    win = min(3 * rrate, nref // 2)
    step = rrate // 2
    starts = list(range(0, max(1, nref - win - maxlag), step)) or [0]
    energy = [sum(map(operator.mul, ref[s:s + win:16], ref[s:s + win:16])) for s in starts]
    start = starts[energy.index(max(energy))]
    f = 8
    rc, dc = decimate(ref, f), decimate(dec, f)
    lag_c, _ = best_lag(rc, dc, start // f, win // f, range(-64 // f, maxlag // f + 1))
    lag, corr = best_lag(ref, dec, start, win, range(lag_c * f - 2 * f, lag_c * f + 2 * f + 1))
    frames = len(ddata) // dch
    out = array("h")
    lo = lag * dch
    take = ddata[max(0, lo):max(0, lo) + nref * dch]
    if lo < 0:
        out.extend([0] * (-lo))
    out.extend(take)
    out.extend([0] * (nref * dch - len(out)))
    del out[nref * dch:]
    if sys.byteorder != "little":
        out.byteswap()
    with wave.open(out_path, "wb") as w:
        w.setnchannels(dch)
        w.setsampwidth(2)
        w.setframerate(drate)
        w.writeframes(out.tobytes())
    print(f"delay {lag} corr {corr:.5f} decoded_frames {frames}")


ADTS_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000,
              7350]


def adts_rate(path):
    data = open(path, "rb").read()
    i = frames = payload = 0
    rate = ADTS_RATES[(data[2] >> 2) & 15] if len(data) > 2 else 0
    while i + 7 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xF6) != 0xF0:
            raise SystemExit(f"{path}: lost ADTS sync at byte {i}")
        prot_absent = data[i + 1] & 1
        flen = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        blocks = (data[i + 6] & 3) + 1
        hdr = 7 if prot_absent else 9
        if flen < hdr:
            raise SystemExit(f"{path}: bad ADTS frame length at byte {i}")
        payload += flen - hdr
        frames += blocks
        i += flen
    print(f"frames {frames} payload_bytes {payload} file_bytes {len(data)} rate {rate}")


def table(path):
    rows = []
    for line in open(path):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        item, rate, enc, odg, kbps, delay = f[:6]
        rows.append((item, int(rate), enc, odg, kbps, delay, f[7] if len(f) > 7 else "-"))
    encs = []
    for r in rows:
        if r[2] not in encs:
            encs.append(r[2])
    rates = sorted({r[1] for r in rows})
    print("| item | rate | encoder | ODG | kbit/s measured | ADTS kbit/s | delay |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for r in sorted(rows, key=lambda r: (r[0], r[1], encs.index(r[2]))):
        print(f"| {r[0]} | {r[1]} | {r[2]} | {r[3]} | {r[4]} | {r[6]} | {r[5]} |")

    def val(s):
        try:
            v = float(s)
            return None if math.isnan(v) else v
        except ValueError:
            return None

    print()
    print("Mean ODG per encoder and rate (mean measured kbit/s in brackets):")
    print()
    print("| rate | " + " | ".join(encs) + " |")
    print("|---:|" + "---:|" * len(encs))
    for rate in rates:
        cells = []
        for e in encs:
            o = [val(r[3]) for r in rows if r[1] == rate and r[2] == e]
            o = [x for x in o if x is not None]
            kb = [val(r[4]) for r in rows if r[1] == rate and r[2] == e]
            kb = [x for x in kb if x is not None]
            cells.append(f"{sum(o) / len(o):.3f} ({sum(kb) / len(kb):.1f})" if o and kb else "-")
        print(f"| {rate} | " + " | ".join(cells) + " |")
    cells = []
    for e in encs:
        o = [val(r[3]) for r in rows if r[2] == e]
        o = [x for x in o if x is not None]
        cells.append(f"{sum(o) / len(o):.3f}" if o else "-")
    print("| all | " + " | ".join(cells) + " |")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    cmd = sys.argv[1]
    if cmd == "align" and len(sys.argv) in (5, 6):
        align(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) == 6 else 6000)
    elif cmd == "rate" and len(sys.argv) == 3:
        adts_rate(sys.argv[2])
    elif cmd == "table" and len(sys.argv) == 3:
        table(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
