#!/usr/bin/env python3
"""Bits of spectral band replication in an HE-AAC ADTS stream, and the
replication header values it sends.

usage: sbr_stats.py [--frames] STREAM.aac [STREAM.aac ...]

Works on any encoder's stream as a black box: it does not decode the core.
The replication data of an element travels in a fill element (id 6) with
extension type 13 or 14 right after the element; an encoder puts its fill
elements last, just before the end element (id 7) and the byte alignment. So
each frame is read backwards from its end: the end element, then chains of
fill elements whose count field says exactly how far back each one starts.
A chain must reach a fill element of replication type; frames where no or
more than one layout fits are counted as unresolved.

Prints per stream: frames, mean payload bits per frame, mean replication bits
per frame (the whole fill element: id, count, type and payload), its share
of the payload, header frames and the distinct header values.
"""
import sys
from collections import Counter

FILL_ID, END_ID = 6, 7
SBR_TYPES = (13, 14)


class Bits:
    def __init__(self, data):
        self.data = data
        self.n = len(data) * 8

    def get(self, pos, count):
        value = 0
        for i in range(pos, pos + count):
            value = (value << 1) | ((self.data[i >> 3] >> (7 - (i & 7))) & 1)
        return value


def adts_frames(data):
    i = 0
    while i + 7 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xF6) != 0xF0:
            raise ValueError(f"no ADTS sync at byte {i}")
        protection_absent = data[i + 1] & 1
        length = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        blocks = data[i + 6] & 3
        header = 7 if protection_absent else 9
        if blocks != 0:
            raise ValueError("more than one raw data block per ADTS frame")
        yield data[i + header:i + length]
        i += length


def fill_elements_ending_at(bits, end):
    """Start positions and lengths of fill elements that end exactly at bit `end`."""
    found = []
    for count in range(0, 15 + 255):
        plain = count < 15
        head = 7 if plain else 15
        start = end - head - 8 * count
        if start < 0:
            break
        if bits.get(start, 3) != FILL_ID:
            continue
        c = bits.get(start + 3, 4)
        if plain and c != count:
            continue
        if not plain and (c != 15 or bits.get(start + 7, 8) + 14 != count):
            continue
        found.append((start, head, count))
    return found


def sbr_layouts(bits, end, depth=0):
    """Every chain of fill elements from a replication fill element to `end`:
    list of (start of the replication fill, its bits, payload start)."""
    layouts = []
    for start, head, count in fill_elements_ending_at(bits, end):
        ext = bits.get(start + head, 4) if count > 0 else None
        if ext in SBR_TYPES:
            layouts.append((start, head + 8 * count, start + head + 4))
        elif depth < 3:
            layouts.extend(sbr_layouts(bits, start, depth + 1))
    return layouts


def frame_layout(block):
    bits = Bits(block)
    candidates = set()
    for pad in range(8):
        end = bits.n - pad
        if end < 3 or bits.get(end, pad) != 0 or bits.get(end - 3, 3) != END_ID:
            continue
        candidates.update(sbr_layouts(bits, end - 3))
    return bits, candidates


HEADER_FIELDS = ("amp_res", "start_freq", "stop_freq", "xover_band")
EXTRA1 = ("freq_scale", "alter_scale", "noise_bands")
EXTRA2 = ("limiter_bands", "limiter_gains", "interpol_freq", "smoothing_mode")
DEFAULTS = {"freq_scale": 2, "alter_scale": 1, "noise_bands": 2, "limiter_bands": 2,
            "limiter_gains": 2, "interpol_freq": 1, "smoothing_mode": 1}


def read_header(bits, pos):
    """The header after bs_header_flag at pos, or None when the flag is 0."""
    if bits.get(pos, 1) == 0:
        return None
    pos += 1
    h = {}
    for name, width in zip(HEADER_FIELDS, (1, 4, 4, 3)):
        h[name] = bits.get(pos, width)
        pos += width
    pos += 2  # reserved
    extra1, extra2 = bits.get(pos, 1), bits.get(pos + 1, 1)
    pos += 2
    h.update(DEFAULTS)
    if extra1:
        for name, width in zip(EXTRA1, (2, 1, 2)):
            h[name] = bits.get(pos, width)
            pos += width
    if extra2:
        for name, width in zip(EXTRA2, (2, 2, 1, 1)):
            h[name] = bits.get(pos, width)
            pos += width
    h["extra"] = f"{extra1}{extra2}"
    return h


def stream_stats(path, per_frame):
    data = open(path, "rb").read()
    frames = payload = sbr = headers = unresolved = 0
    values = Counter()
    sizes = []
    for block in adts_frames(data):
        frames += 1
        payload += 8 * len(block)
        bits, layouts = frame_layout(block)
        if len(layouts) != 1:
            unresolved += 1
            continue
        _, length, pos = layouts.pop()
        sbr += length
        sizes.append(length)
        h = read_header(bits, pos)
        if h is not None:
            headers += 1
            values[tuple(sorted(h.items()))] += 1
        if per_frame:
            print(f"{frames - 1}\t{8 * len(block)}\t{length}\t{'H' if h else ''}")
    resolved = max(1, frames - unresolved)
    print(f"{path}: {frames} frames, payload {payload / frames:.0f} bits/frame, "
          f"replication {sbr / resolved:.1f} bits/frame "
          f"({100.0 * (sbr / resolved) / (payload / max(1, frames)):.1f} % of the payload), "
          f"min {min(sizes, default=0)} max {max(sizes, default=0)}, "
          f"{headers} header frames, {unresolved} unresolved")
    for h, n in values.most_common():
        print(f"  header x{n}: " + " ".join(f"{k}={v}" for k, v in h))


def main(argv):
    per_frame = "--frames" in argv
    paths = [a for a in argv if a != "--frames"]
    if not paths:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    for p in paths:
        stream_stats(p, per_frame)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
