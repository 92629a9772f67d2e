#!/usr/bin/env python3
"""Write the General MIDI songs of the quality benchmark, byte by byte.

Usage: gen_midi.py OUTDIR   -> OUTDIR/{band,orchestra,piano,castanets}.mid

Standard library only and fully deterministic (a fixed-seed generator is used
for the small timing/velocity humanisation), so every run writes the same
bytes.  Program numbers are 0-based General MIDI programs; channel 9 (the
tenth) is the GM drum kit.
"""
import os
import random
import struct
import sys

TPQ = 480  # ticks per quarter note


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Song:
    def __init__(self, bpm, seed):
        self.bpm = bpm
        self.ev = []  # (tick, order, bytes)
        self.rng = random.Random(seed)

    def t(self, beat):
        return max(0, int(round(beat * TPQ)))

    def prog(self, ch, p, beat=0):
        self.ev.append((self.t(beat), 0, bytes([0xC0 | ch, p])))

    def cc(self, ch, num, val, beat=0):
        self.ev.append((self.t(beat), 1, bytes([0xB0 | ch, num, max(0, min(127, int(val)))])))

    def note(self, ch, beat, dur, key, vel, human=0.0):
        if human:
            beat += self.rng.uniform(-human, human)
            vel += self.rng.randint(-6, 6)
        vel = max(1, min(127, int(vel)))
        on = self.t(beat)
        off = max(on + 1, self.t(beat + dur))
        self.ev.append((on, 3, bytes([0x90 | ch, key, vel])))
        self.ev.append((off, 2, bytes([0x80 | ch, key, 0])))

    def chord(self, ch, beat, dur, keys, vel, strum=0.0, human=0.0):
        for i, k in enumerate(keys):
            self.note(ch, beat + i * strum, dur, k, vel, human)

    def ramp(self, ch, num, beat0, beat1, v0, v1, steps=16):
        for i in range(steps + 1):
            x = i / steps
            self.cc(ch, num, v0 + (v1 - v0) * x, beat0 + (beat1 - beat0) * x)

    def setup(self, ch, program, pan, reverb, chorus=0, volume=100):
        self.prog(ch, program)
        self.cc(ch, 7, volume)
        self.cc(ch, 10, pan)
        self.cc(ch, 91, reverb)
        self.cc(ch, 93, chorus)
        self.cc(ch, 11, 127)

    def write(self, path):
        tempo = 60000000 // self.bpm
        body = bytearray()
        body += b"\x00\xff\x51\x03" + struct.pack(">I", tempo)[1:]
        body += b"\x00\xff\x58\x04\x04\x02\x18\x08"
        last = 0
        for tick, _, data in sorted(self.ev, key=lambda e: (e[0], e[1])):
            body += vlq(tick - last) + data
            last = tick
        body += vlq(TPQ) + b"\xff\x2f\x00"
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ))
            f.write(b"MTrk" + struct.pack(">I", len(body)) + bytes(body))


# note names -> MIDI key numbers
NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def k(name):
    """'C4' -> 60, 'F#3' -> 54, 'Bb2' -> 46."""
    n = NAMES[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        n += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + n


def ks(names):
    return [k(x) for x in names.split()]


# ---------------------------------------------------------------- band
def band():
    s = Song(bpm=126, seed=1)
    DR, BASS, EP, GTR, LEAD = 9, 0, 1, 2, 3
    s.cc(DR, 7, 110)
    s.cc(DR, 91, 35)
    s.setup(BASS, 33, 64, 10, volume=105)  # fingered electric bass, centre
    s.setup(EP, 4, 28, 45, chorus=50, volume=88)  # electric piano, left
    s.setup(GTR, 29, 100, 30, volume=78)  # overdriven guitar, right
    s.setup(LEAD, 65, 76, 55, volume=100)  # alto sax, slightly right
    prog = [("C", ks("C2"), ks("E4 G4 C5")), ("G", ks("G1"), ks("D4 G4 B4")),
            ("Am", ks("A1"), ks("E4 A4 C5")), ("F", ks("F1"), ks("F4 A4 C5")),
            ("C", ks("C2"), ks("E4 G4 C5")), ("G", ks("G1"), ks("D4 G4 B4"))]
    bars = len(prog)
    for b, (_, root, ep) in enumerate(prog):
        t0 = 4 * b
        # drums
        s.note(DR, t0, 0.5, 36, 118, 0.01)
        s.note(DR, t0 + 1.5, 0.5, 36, 92, 0.01)
        s.note(DR, t0 + 2, 0.5, 36, 112, 0.01)
        s.note(DR, t0 + 1, 0.5, 38, 112, 0.01)
        if b == 3:  # tom fill on the last beat
            for i, tom in enumerate([50, 48, 45, 43]):
                s.note(DR, t0 + 3 + 0.25 * i, 0.25, tom, 105, 0.005)
        else:
            s.note(DR, t0 + 3, 0.5, 38, 115, 0.01)
            s.note(DR, t0 + 3.75, 0.25, 38, 45, 0.01)  # ghost note
        ride = b >= 4
        for e in range(8):
            if ride:
                s.note(DR, t0 + 0.5 * e, 0.5, 51, 95 if e % 2 == 0 else 70, 0.01)
            elif b == 1 and e == 7:
                s.note(DR, t0 + 0.5 * e, 0.5, 46, 90, 0.01)
            elif not (b == 3 and e >= 6):
                s.note(DR, t0 + 0.5 * e, 0.5, 42, 92 if e % 2 == 0 else 62, 0.01)
        if b in (0, 4):
            s.note(DR, t0, 2.0, 49, 112)
        if b == bars - 1:
            s.note(DR, t0 + 3.5, 0.5, 38, 118)
            s.note(DR, t0 + 3.5, 2.0, 57, 118)  # crash 2
        # bass: eighths with an octave push
        r = root[0]
        pattern = [r, r, r + 12, r, r, r + 7, r + 12, r + 10]
        for e, key in enumerate(pattern):
            s.note(BASS, t0 + 0.5 * e, 0.45, key, 100 if e % 2 == 0 else 84, 0.01)
        # electric piano: off-beat stabs
        for beat in (0.5, 1.5, 2.5, 3.5):
            s.chord(EP, t0 + beat, 0.4, ep, 80, strum=0.01, human=0.01)
        # guitar: power chords, down-up strums
        pc = [r + 24, r + 31, r + 36]
        for e in range(8):
            strum = 0.012 if e % 2 == 0 else -0.012
            keys = pc if strum > 0 else list(reversed(pc))
            s.chord(GTR, t0 + 0.5 * e + (0.03 if strum < 0 else 0), 0.42, keys,
                    96 if e % 2 == 0 else 70, strum=abs(strum), human=0.005)
    # lead melody from bar 2 on
    mel = [  # (beat, dur, note)
        (4.0, 1.0, "D5"), (5.0, 0.5, "B4"), (5.5, 0.5, "G4"), (6.0, 1.5, "D5"), (7.5, 0.5, "E5"),
        (8.0, 1.0, "E5"), (9.0, 0.5, "C5"), (9.5, 0.5, "A4"), (10.0, 1.0, "C5"), (11.0, 1.0, "E5"),
        (12.0, 1.5, "F5"), (13.5, 0.5, "E5"), (14.0, 0.5, "D5"), (14.5, 0.5, "C5"), (15.0, 1.0, "A4"),
        (16.0, 0.75, "G4"), (16.75, 0.25, "A4"), (17.0, 0.5, "C5"), (17.5, 0.5, "E5"), (18.0, 2.0, "G5"),
        (20.0, 0.5, "F5"), (20.5, 0.5, "E5"), (21.0, 1.0, "D5"), (22.0, 2.0, "G5"),
    ]
    for beat, dur, n in mel:
        s.note(LEAD, beat, dur * 0.95, k(n), 100, 0.01)
    s.ramp(LEAD, 11, 18.0, 20.0, 110, 127, 8)
    return s


# ---------------------------------------------------------------- orchestra
def orchestra():
    s = Song(bpm=80, seed=2)
    STR, LOW, FL, OB, CL, HN, TP, TB, TIMP, VN = range(10)
    s.setup(STR, 48, 44, 100, volume=100)  # string ensemble, left of centre
    s.setup(LOW, 42, 92, 100, volume=100)  # cellos, right
    s.setup(FL, 73, 70, 100, volume=100)  # flute
    s.setup(OB, 68, 56, 100, volume=92)  # oboe
    s.setup(CL, 71, 80, 100, volume=88)  # clarinet
    s.setup(HN, 60, 30, 110, volume=95)  # french horns, left
    s.setup(TP, 56, 84, 110, volume=90)  # trumpet, right
    s.setup(TB, 57, 100, 110, volume=90)  # trombones, right
    s.setup(TIMP, 47, 64, 100, volume=100)  # timpani
    s.setup(VN, 40, 24, 100, volume=96)  # solo violin line, left
    s.cc(9, 7, 0)
    chords = [  # bass, strings chord, horns
        (ks("D2 D3"), ks("D4 F4 A4 D5"), ks("A3 D4")),
        (ks("Bb1 Bb2"), ks("D4 F4 Bb4 D5"), ks("Bb3 D4")),
        (ks("G1 G2"), ks("D4 G4 Bb4 D5"), ks("G3 D4")),
        (ks("A1 A2"), ks("C#4 E4 A4 C#5"), ks("A3 E4")),
    ]
    for b, (low, st, hn) in enumerate(chords):
        t0 = 4 * b
        s.chord(STR, t0, 4.0, st, 90, human=0.02)
        s.ramp(STR, 11, t0, t0 + 2, 85, 120, 8)
        s.ramp(STR, 11, t0 + 2, t0 + 3.9, 120, 95, 8)
        s.chord(LOW, t0, 3.9, low, 95, human=0.02)
        s.chord(HN, t0 + 1, 3.0, hn, 85, human=0.02)
        s.ramp(HN, 11, t0 + 1, t0 + 3, 70, 125, 8)
        s.chord(CL, t0, 2.0, [st[1] - 12], 75)
        s.chord(CL, t0 + 2, 2.0, [st[2] - 12], 75)
    mel = [(0.0, 1.5, "A5"), (1.5, 0.5, "G5"), (2.0, 1.0, "F5"), (3.0, 1.0, "E5"),
           (4.0, 2.0, "D5"), (6.0, 1.0, "F5"), (7.0, 1.0, "Bb5"),
           (8.0, 1.5, "A5"), (9.5, 0.5, "G5"), (10.0, 1.0, "Bb5"), (11.0, 1.0, "D6"),
           (12.0, 1.0, "C#6"), (13.0, 1.0, "E6"), (14.0, 2.0, "A5")]
    for beat, dur, n in mel:
        s.note(FL, beat, dur * 0.97, k(n), 92, 0.01)
        s.note(VN, beat, dur * 0.97, k(n) - 12, 84, 0.01)
    counter = [(2.0, 2.0, "A4"), (4.0, 1.0, "Bb4"), (5.0, 1.0, "A4"), (6.0, 2.0, "F4"),
               (8.0, 2.0, "G4"), (10.0, 2.0, "D5"), (12.0, 2.0, "E5"), (14.0, 2.0, "C#5")]
    for beat, dur, n in counter:
        s.note(OB, beat, dur * 0.97, k(n), 80, 0.01)
    # brass fanfare and trombone chords in the last two bars
    for beat, dur, n in [(8.0, 0.66, "D5"), (8.67, 0.33, "D5"), (9.0, 1.0, "F5"), (10.0, 2.0, "G5"),
                         (12.0, 0.66, "E5"), (12.67, 0.33, "E5"), (13.0, 1.0, "A5"), (14.0, 2.0, "A5")]:
        s.note(TP, beat, dur * 0.9, k(n), 96, 0.005)
    s.chord(TB, 8.0, 3.8, ks("G2 D3 G3"), 88)
    s.chord(TB, 12.0, 3.8, ks("A2 E3 A3"), 96)
    # timpani: strokes and a closing roll
    for beat in (0.0, 4.0, 8.0, 10.0):
        s.note(TIMP, beat, 1.0, k("D2") if beat != 8.0 else k("G2") - 12, 100)
    for i in range(24):
        s.note(TIMP, 12.0 + i / 6.0, 0.2, k("A1"), 60 + 2 * i)
    return s


# ---------------------------------------------------------------- piano
def piano():
    s = Song(bpm=88, seed=3)
    P = 0
    s.setup(P, 0, 64, 60, volume=110)
    # bar 1: pp arpeggios with pedal (Eb major)
    s.cc(P, 64, 127, 0.0)
    arp = ks("Eb2 Bb2 Eb3 G3 Bb3 Eb4 G4 Bb4")
    for i, key in enumerate(arp + list(reversed(arp[1:-1]))[:6]):
        s.note(P, 0.25 * i, 0.6, key, 28 + i, 0.01)
    s.note(P, 0.0, 3.5, k("G5"), 38)
    s.note(P, 2.0, 1.5, k("F5"), 36)
    s.cc(P, 64, 0, 3.95)
    # bar 2: crescendo, Cm -> Ab
    s.cc(P, 64, 127, 4.02)
    for i, key in enumerate(ks("C2 G2 C3 Eb3 G3 C4 Ab1 Eb2 Ab2 C3 Eb3 Ab3 C4 Eb4 Ab4 C5")):
        s.note(P, 4.0 + 0.25 * i, 0.5, key, 40 + 4 * i, 0.01)
    s.note(P, 4.0, 2.0, k("Eb5"), 60)
    s.note(P, 6.0, 2.0, k("Eb5") + 5, 80)
    s.cc(P, 64, 0, 7.95)
    # bar 3: fortissimo chords and octaves
    s.cc(P, 64, 127, 8.02)
    big = [(8.0, ks("Bb1 Bb2"), ks("F4 Bb4 D5 F5")), (9.0, ks("Bb1 Bb2"), ks("F4 Bb4 D5 F5")),
           (10.0, ks("Eb1 Eb2"), ks("G4 Bb4 Eb5 G5")), (10.75, ks("F1 F2"), ks("A4 C5 Eb5 A5")),
           (11.5, ks("G1 G2"), ks("Bb4 D5 G5 Bb5"))]
    for beat, lh, rh in big:
        s.chord(P, beat, 0.7, lh, 118, strum=0.0, human=0.005)
        s.chord(P, beat, 0.7, rh, 124, strum=0.008, human=0.005)
    s.cc(P, 64, 0, 11.95)
    # bar 4: subito piano, final chord ringing under the pedal
    s.cc(P, 64, 127, 12.02)
    for i, key in enumerate(ks("Bb5 G5 Eb5 Bb4 G4 Eb4")):
        s.note(P, 12.0 + 0.33 * i, 0.3, key, 34 - 2 * i, 0.01)
    s.chord(P, 14.0, 2.0, ks("Eb2 Bb2 G3 Eb4 G4 Bb4"), 30, strum=0.04)
    return s


# ---------------------------------------------------------------- castanets
def castanets():
    s = Song(bpm=100, seed=4)
    DR = 9
    s.cc(DR, 7, 120)
    s.cc(DR, 91, 30)
    CAST, CLAVE, WB_HI, WB_LO, CLAP, TAMB = 85, 75, 76, 77, 39, 54
    bars = 5  # 12/8 feel written as 4/4 with triplet eighths: 2.4 s per bar

    def hit(beat, key, vel, pan):
        s.cc(DR, 10, pan, beat - 0.01)
        s.note(DR, beat, 0.12, key, vel, 0.003)

    for b in range(bars):
        t0 = 4 * b
        trip = [t0 + i / 3.0 for i in range(12)]
        # castanet rolls (four quick strokes) into the accents, then single clicks
        for i, t in enumerate(trip):
            if i in (2, 5, 7, 9, 11):
                for r in range(4):
                    hit(t - 0.25 + r * 0.0625, CAST, 70 + 12 * r, 40)
            elif i % 2 == 0:
                hit(t, CAST, 88, 40)
        # palmas on the accents (3 6 8 10 12 of the 12-count)
        for i in (2, 5, 7, 9, 11):
            hit(trip[i] + 0.02, CLAP, 105, 84)
        # claves: son clave over two bars
        if b % 2 == 0:
            for beat in (0.0, 1.5, 3.0):
                hit(t0 + beat + 0.01, CLAVE, 110, 96)
        else:
            for beat in (1.0, 2.0):
                hit(t0 + beat + 0.01, CLAVE, 110, 96)
        # woodblocks answer
        for beat, key in ((0.5, WB_HI), (2.5, WB_LO), (3.5, WB_HI)):
            hit(t0 + beat + 0.015, key, 95, 20)
        if b >= 2:
            for e in range(8):
                hit(t0 + 0.5 * e + 0.25 + 0.02, TAMB, 60 if e % 2 else 80, 70)
    hit(4 * bars, CAST, 120, 64)
    hit(4 * bars, CLAP, 120, 64)
    return s


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, fn in (("band", band), ("orchestra", orchestra), ("piano", piano),
                     ("castanets", castanets)):
        fn().write(os.path.join(out, name + ".mid"))


if __name__ == "__main__":
    main()
