#!/usr/bin/env python3
"""Tables of nuboenc-perceptual rows beside the peers' rows of another measurement.

Usage: compare_rows.py NEW.csv[,NEW2.csv] PEERS.csv [--items]
NEW: measure.py rows (nuboenc-perceptual taken); PEERS: rows whose fdk and ffmpeg
encoders are taken (e.g. results/baseline.csv). Prints Markdown: the means per cell
and half (basic, advanced, rate, decoded band) and, with --items, every item.
"""
import csv, sys, math
from collections import defaultdict
new_files = sys.argv[1].split(',')
base = sys.argv[2]
rows = {}
def key(r): return (r['cell'], r['item'], r['encoder'])
for r in csv.DictReader(open(base)):
    if r['encoder'] in ('fdk', 'ffmpeg'): rows[key(r)] = r
for f in new_files:
    for r in csv.DictReader(open(f)):
        if r['encoder'] == 'nuboenc-perceptual': rows[key(r)] = r
cells = ['LC-48','LC-64','LC-96','LC-128','HE-32','HE-48','HE-64','HEv2-24','HEv2-32','LC-32-mono','LC-64-mono','LC-128-mono']
encs = ['nuboenc-perceptual','fdk','ffmpeg']
def f(x):
    try:
        v = float(x); return None if math.isnan(v) else v
    except: return None
def fmt(v, d=2): return '-' if v is None else f'{v:.{d}f}'
items = defaultdict(dict)
for (c, i, e), r in rows.items(): items[c].setdefault(i, {})[e] = r
# means
print('## Means per half (ODG basic / advanced; kbit/s; decoded band kHz)\n')
print('| cell | half | n | nuboenc basic | fdk basic | FFmpeg basic | nuboenc adv. | fdk adv. | FFmpeg adv. | nuboenc kbit/s | fdk kbit/s | nuboenc band | fdk band |')
print('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
for c in cells:
    for half in ('tune', 'held'):
        its = [i for i, d in items[c].items() if 'nuboenc-perceptual' in d and d['nuboenc-perceptual']['half'] == half]
        # basic mean leaves out items NaN for every encoder
        def mean(e, col, basic=False):
            vals = []
            for i in its:
                d = items[c][i]
                if e not in d: return None
                v = f(d[e][col])
                if basic and all(f(d[x]['odg_basic']) is None for x in d): continue
                if v is None: return None
                vals.append(v)
            return sum(vals) / len(vals) if vals else None
        n = len(its)
        print(f"| {c} | {half} | {n} | " + ' | '.join(fmt(mean(e, 'odg_basic', True)) for e in encs) + ' | ' +
              ' | '.join(fmt(mean(e, 'odg_adv')) for e in encs) + ' | ' +
              ' | '.join(fmt(mean(e, 'kbps'), 1) for e in encs[:2]) + ' | ' +
              ' | '.join(fmt(None if mean(e, 'bw_hz') is None else mean(e, 'bw_hz') / 1000, 1) for e in encs[:2]) + ' |')
if len(sys.argv) > 3 and sys.argv[3] == '--items':
    print('\n## Every item (ODG basic / advanced, kbit/s)\n')
    print('| cell | item | half | nuboenc | fdk | FFmpeg |')
    print('|---|---|---|---|---|---|')
    for c in cells:
        for i in sorted(items[c]):
            d = items[c][i]
            if 'nuboenc-perceptual' not in d: continue
            cellv = []
            for e in encs:
                if e in d:
                    r = d[e]; cellv.append(f"{fmt(f(r['odg_basic']))} / {fmt(f(r['odg_adv']))} ({fmt(f(r['kbps']),1)})")
                else: cellv.append('-')
            print(f"| {c} | {i} | {d['nuboenc-perceptual']['half']} | " + ' | '.join(cellv) + ' |')
