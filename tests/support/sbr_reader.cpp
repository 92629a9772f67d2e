/*
 * Parses the fill element that carries band replication data into a time grid, envelope values and
 * noise floors. The grid is read first, because its envelope count and resolutions decide how many
 * fields follow. State carries the last envelope, noise floor, step size and overhang between
 * frames, so frames must be read in stream order for time differences to add up. The search
 * through a raw frame tries successive bit offsets on copies of that state and stores one only
 * when the rest of the frame fits.
 */
#include "support/sbr_reader.h"

#include <algorithm>

#include "sbr/sbr_huffman.h"

namespace sbrread {

namespace {

constexpr int kFrameSlots = 16;

// Smallest width that holds 0 to envelopes: 1 envelope takes 1 bit, 3 take 2, 5 take 3.
int pointerBits(int envelopes) {
    int bits = 0;
    while ((1 << bits) < envelopes + 1) bits++;
    return bits;
}

// The difference the next codeword of table t stands for; false when no
// codeword of up to 24 bits matches.
bool readDifference(BitReader &r, const SbrHuffmanTable &t, int *difference) {
    uint32_t code = 0;
    // Length and code must both match, because codes of different lengths can have the same
    // numeric value. The entry's index less the table's offset is the signed difference.
    for (int length = 1; length <= 24; length++) {
        code = (code << 1) | r.read(1);
        for (int i = 0; i < t.count; i++)
            if (t.codes[i].length == length && t.codes[i].code == code) {
                *difference = i - t.offset;
                return true;
            }
    }
    return false;
}

void relativesForward(BitReader &r, int count, Grid *g) {
    for (int i = 0; i < count; i++) g->border[i + 1] = g->border[i] + 2 * int(r.read(2)) + 2;
}

// Works backwards from border[n], which must already be set: from 16, fields 0 and 1 give 14, then
// 10.
void relativesBack(BitReader &r, int count, Grid *g) {
    const int n = g->envelopes;
    for (int i = 0; i < count; i++)
        g->border[n - 1 - i] = g->border[n - i] - 2 * int(r.read(2)) - 2;
}

// Envelope values of the frame before (at resolution `from`, band edges
// fromEdges) as the bands of resolution `to` read them: a low band takes the
// high band that starts where it starts, a high band the low band that
// holds its start.
void mapByFrequency(const SbrBands &b, const int *values, int from, int to, int *mapped) {
    const int count = to ? b.highCount : b.lowCount;
    const int *edges = to ? b.high : b.low;
    const int *fromEdges = from ? b.high : b.low;
    const int fromCount = from ? b.highCount : b.lowCount;
    for (int k = 0; k < count; k++) {
        // Stops at the last source band starting at or below this one: with source edges 0, 4, 8,
        // a band starting at 6 reads the one from 4 to 8.
        int i = 0;
        while (i + 1 < fromCount && fromEdges[i + 1] <= edges[k]) i++;
        mapped[k] = values[i];
    }
}

bool readEnvelopes(BitReader &r, const SbrBands &b, const State &state, Channel *c) {
    // One envelope of fixed borders always counts 1.5 dB steps.
    const int ampRes = c->grid.frameClass == 0 && c->grid.envelopes == 1 ? 0 : state.ampRes;
    const SbrHuffmanTable &timeTable = ampRes ? kSbrEnvelopeTime30 : kSbrEnvelopeTime15;
    const SbrHuffmanTable &freqTable = ampRes ? kSbrEnvelopeFreq30 : kSbrEnvelopeFreq15;
    c->ampRes = ampRes;
    for (int e = 0; e < c->grid.envelopes; e++) {
        const int res = c->grid.freqRes[e];
        const int count = res ? b.highCount : b.lowCount;
        int *v = c->envelope[e];
        int d = 0;
        if (c->envelopeInTime[e]) {
            // The first envelope refers to the frame before, later ones to their predecessor here;
            // the two may differ in band count, hence the mapping.
            int before[kSbrMaxMasterBands];
            mapByFrequency(b, e == 0 ? state.envelope : c->envelope[e - 1],
                           e == 0 ? state.freqRes : c->grid.freqRes[e - 1], res, before);
            for (int k = 0; k < count; k++) {
                if (!readDifference(r, timeTable, &d)) return false;
                v[k] = before[k] + d;
            }
        } else {
            // The lowest band is absolute; half the step needs twice the values for the same
            // range, hence the extra bit.
            v[0] = int(r.read(ampRes ? 6 : 7));
            for (int k = 1; k < count; k++) {
                if (!readDifference(r, freqTable, &d)) return false;
                v[k] = v[k - 1] + d;
            }
        }
    }
    return true;
}

bool readNoise(BitReader &r, const SbrBands &b, const State &state, const int *inTime, Channel *c) {
    for (int q = 0; q < c->grid.noiseFloors; q++) {
        int *v = c->noise[q];
        const int *before = q == 0 ? state.noise : c->noise[q - 1];
        int d = 0;
        for (int k = 0; k < b.noiseCount; k++) {
            if (inTime[q]) {
                if (!readDifference(r, kSbrNoiseTime30, &d)) return false;
                v[k] = before[k] + d;
            } else if (k == 0) {
                v[k] = int(r.read(5));
            } else {
                // Frequency differences of noise use the 3 dB envelope table whatever step the
                // envelopes have; only time differences have a noise table.
                if (!readDifference(r, kSbrEnvelopeFreq30, &d)) return false;
                v[k] = v[k - 1] + d;
            }
        }
    }
    return true;
}

// The header's step size; its other fields are the layout the caller
// gives (the optional groups are skipped).
void readHeader(BitReader &r, State *state) {
    state->ampRes = int(r.read(1));
    r.read(4 + 4 + 3 + 2); // start, stop, crossover, reserved
    const uint32_t scales = r.read(1), limiter = r.read(1);
    if (scales) r.read(2 + 1 + 2);      // frequency scale, alter scale, noise bands
    if (limiter) r.read(2 + 2 + 1 + 1); // limiter bands and gains, interpolation, smoothing
}

bool readChannelElement(BitReader &r, const SbrBands &b, const State &state, Channel *c) {
    if (r.read(1) != 0) return false; // extra data
    if (!readGrid(r, &c->grid)) return false;
    const Grid &g = c->grid;
    // A variable leading border must equal the overhang, a fixed one needs an overhang of 0: after
    // a trailing border of 18, only a leading border of 2 continues. A mismatch is reported, not
    // refused.
    c->continues = (g.frameClass & 2) ? g.border[0] == state.overhang : state.overhang == 0;
    for (int e = 0; e < g.envelopes; e++) c->envelopeInTime[e] = int(r.read(1));
    for (int q = 0; q < g.noiseFloors; q++) c->noiseInTime[q] = int(r.read(1));
    r.read(2 * b.noiseCount); // whitening
    if (!readEnvelopes(r, b, state, c) || !readNoise(r, b, state, c->noiseInTime, c)) return false;
    if (r.read(1) != 0)
        for (int k = 0; k < b.highCount; k++) c->harmonic[k] = int(r.read(1));
    return true;
}

// The middle noise border and the attack envelope follow from the pointer:
// counted back from the end in grids of a variable trailing border, forward
// in the others.
void deriveTiming(Grid *g) {
    const int n = g->envelopes, p = g->pointer;
    g->noiseFloors = n > 1 ? 2 : 1;
    g->noiseBorder[0] = g->border[0];
    g->noiseBorder[g->noiseFloors] = g->border[n];
    int middle = n / 2;
    g->transient = -1;
    // With 4 envelopes, pointer 3 puts both the middle border and the attack at 2; pointer 1 gives
    // border 3 and attack 4, one past the last envelope.
    if (g->frameClass == 1 || g->frameClass == 3) {
        middle = p <= 1 ? n - 1 : n + 1 - p;
        if (p > 0) g->transient = n + 1 - p;
    } else if (g->frameClass == 2) {
        middle = p == 0 ? 1 : p == 1 ? n - 1 : p - 1;
        if (p > 1) g->transient = p - 1;
    }
    // With one envelope, noiseBorder[1] is already the end of the grid and must stay.
    if (n > 1) g->noiseBorder[1] = g->border[middle];
}

} // namespace

bool readGrid(BitReader &r, Grid *g) {
    *g = Grid{};
    g->frameClass = int(r.read(2));
    int n = 0;
    if (g->frameClass == 0) {
        n = 1 << r.read(2);
        if (n > 4) return false;
        g->envelopes = n;
        const int res = int(r.read(1));
        for (int e = 0; e < n; e++) g->freqRes[e] = res;
        for (int i = 0; i <= n; i++) g->border[i] = i * kFrameSlots / n;
    } else {
        const bool varLead = g->frameClass & 2, varTrail = g->frameClass & 1;
        const int lead = varLead ? int(r.read(2)) : 0;
        const int trail = kFrameSlots + (varTrail ? int(r.read(2)) : 0);
        const int leadRelatives = varLead ? int(r.read(2)) : 0;
        const int trailRelatives = varTrail ? int(r.read(2)) : 0;
        n = leadRelatives + trailRelatives + 1;
        // Three relative borders on each side would make 3 + 3 + 1 = 7 envelopes, more than the
        // arrays hold.
        if (n > 5) return false;
        g->envelopes = n;
        g->border[0] = lead;
        g->border[n] = trail;
        relativesForward(r, leadRelatives, g);
        relativesBack(r, trailRelatives, g);
        g->pointer = int(r.read(pointerBits(n)));
        if (g->pointer > n + 1) return false;
        // Class 1 sends the resolutions last envelope first: of 3 envelopes, the first bit belongs
        // to index 2.
        for (int e = 0; e < n; e++) g->freqRes[g->frameClass == 1 ? n - 1 - e : e] = int(r.read(1));
    }
    // Borders counted from the two ends can cross: 3 + 8 = 11 from the front and 16 - 8 = 8 from
    // the back is refused.
    for (int i = 0; i < n; i++)
        if (g->border[i + 1] <= g->border[i]) return false;
    deriveTiming(g);
    return true;
}

bool readFill(BitReader &r, const SbrBands &bands, State *state, Channel *out) {
    if (r.read(3) != 6) return false;
    int count = int(r.read(4));
    // A count of 15 is extended by the next byte less 1: a byte of 20 gives 34 bytes.
    if (count == 15) count += int(r.read(8)) - 1;
    const size_t start = r.position();
    if (r.read(4) != 13) return false;
    Channel c;
    c.header = r.read(1) != 0;
    // The header changes state at once, even if a later field fails, so a caller that may need the
    // old state passes a copy.
    if (c.header) readHeader(r, state);
    if (!readChannelElement(r, bands, *state, &c) || r.read(1) != 0 || r.overrun()) return false;
    const size_t used = r.position() - start;
    // Testing for too many bits first keeps the unsigned subtraction from wrapping. With a count
    // of 10 and 75 bits used, 5 remain, and these must be zero.
    if (used > size_t(8 * count) || 8 * size_t(count) - used >= 8) return false;
    if (r.read(int(8 * count - used)) != 0) return false;
    const Grid &g = c.grid;
    const int last = g.envelopes - 1;
    const int lastCount = g.freqRes[last] ? bands.highCount : bands.lowCount;
    for (int k = 0; k < lastCount; k++) state->envelope[k] = c.envelope[last][k];
    state->freqRes = g.freqRes[last];
    for (int k = 0; k < bands.noiseCount; k++) state->noise[k] = c.noise[g.noiseFloors - 1][k];
    state->overhang = g.border[g.envelopes] - kFrameSlots;
    *out = c;
    return true;
}

bool findFill(const std::vector<uint8_t> &frame, const SbrBands &bands, State *state,
              Channel *out) {
    const size_t bits = 8 * frame.size();
    for (size_t p = 0; p + 11 < bits; p++) {
        BitReader r(frame.data(), frame.size());
        for (size_t skip = p; skip > 0; skip -= std::min<size_t>(skip, 16))
            r.read(int(std::min<size_t>(skip, 16)));
        State s = *state;
        Channel c;
        if (!readFill(r, bands, &s, &c)) continue;
        // Fill elements that pad the frame to its rate may follow, then the
        // element that ends the frame, then the byte's padding.
        int id = static_cast<int>(r.read(3));
        while (id == 6 && !r.overrun()) {
            int count = static_cast<int>(r.read(4));
            if (count == 15) count += static_cast<int>(r.read(8)) - 1;
            for (int k = 0; k < count; k++) r.read(8);
            id = static_cast<int>(r.read(3));
        }
        // A chance match inside other data is dropped here unless the end element follows with
        // less than a byte left.
        if (id != 7 || r.overrun() || r.bitsLeft() >= 8) continue;
        *state = s;
        *out = c;
        return true;
    }
    return false;
}

} // namespace sbrread
