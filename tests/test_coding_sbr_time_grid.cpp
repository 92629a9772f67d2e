// The time grid and the envelope coding of spectral band replication, read
// back the way a decoder reads them (tests/support/sbr_reader): every grid
// the chooser makes sends the borders and resolutions it meant, with the
// noise-floor borders and the attack envelope a decoder derives being the
// ones the encoder measures; and envelope values coded as differences in
// time against an envelope of the other frequency resolution come back as
// the values meant, the decoder's view of the envelope before re-derived
// from the band frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sbr/sbr_writer.h"
#include "sbr/sbr_envelope_coding.h"
#include "core/bit_stream.h"
#include "support/bit_reader.h"
#include "support/sbr_reader.h"
#include "support/signals.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_time_grid.h"

namespace {

// Every request the encoder can make: leads 0..3, an attack anywhere from
// the lead on or none, an attack in the next frame's reach or none, 1, 2 or
// 4 envelopes for a steady frame.
std::vector<SbrGridRequest> everyRequest() {
    std::vector<SbrGridRequest> all;
    for (int lead = 0; lead <= kSbrLargestOverhang; lead++)
        for (int attack = lead - 1; attack < kSbrTimeSlots; attack++)
            for (int next = kSbrTimeSlots - 1; next <= kSbrTimeSlots + kSbrLargestOverhang; next++)
                for (const int steady : {1, 2, 4})
                    all.push_back({lead, attack < lead ? -1 : attack,
                                   next < kSbrTimeSlots ? -1 : next, steady});
    return all;
}

std::string describe(const SbrGridRequest &q) {
    return "lead " + std::to_string(q.lead) + ", attack " + std::to_string(q.attack) + ", next " +
           std::to_string(q.nextAttack) + ", steady " + std::to_string(q.steadyEnvelopes);
}

// The layout of the header chosen for a rate, its crossover moved up by
// `xover` master bands (which makes the count of high bands odd or even).
SbrBands layout(int rate, uint32_t bitRate, int xover = 0) {
    SbrHeader header;
    SbrBands bands{};
    EXPECT_TRUE(chooseSbrHeader(rate, bitRate, 0, false, &header));
    header.xoverBand = xover;
    EXPECT_TRUE(buildSbrBands(rate, header, &bands));
    return bands;
}

// A single-channel frame on grid g with every value `level`.
SbrElementFrame frameOn(const SbrBands &bands, const SbrGrid &g, int level) {
    SbrElementFrame f{};
    f.present = 1;
    f.envelopeBands = bands.highCount;
    f.noiseBands = bands.noiseCount;
    SbrChannelFrame &c = f.channels[0];
    c.grid = g;
    c.envelopeCount = g.envelopeCount;
    c.noiseCount = g.noiseCount;
    for (int e = 0; e < g.envelopeCount; e++)
        std::fill(c.envelope[e], c.envelope[e] + kSbrMaxMasterBands, level);
    for (int q = 0; q < g.noiseCount; q++)
        std::fill(c.noise[q], c.noise[q] + kSbrMaxNoiseBands, 10);
    return f;
}

// Writes f as a fill element and reads it back.
bool writeAndRead(const SbrElementFrame &f, const SbrBands &bands, sbrread::State *state,
                  sbrread::Channel *out) {
    std::vector<unsigned char> bytes(1024, 0);
    BitStream s;
    startBitStream(&s, static_cast<int>(bytes.size()), bytes.data());
    writeSbrFill(f, &s, 1);
    BitReader r(bytes.data(), static_cast<size_t>(bitStreamBytes(&s)));
    return sbrread::readFill(r, bands, state, out);
}

TEST(SbrTimeGrid, EveryChosenGridReadsBackAsMeant) {
    const SbrBands bands = layout(44100, 24000);
    int perClass[4] = {};
    for (const SbrGridRequest &q : everyRequest()) {
        SCOPED_TRACE(describe(q));
        SbrGrid g;
        chooseSbrGrid(q, &g);
        perClass[g.frameClass]++;
        const int n = g.envelopeCount;
        ASSERT_GE(n, 1);
        ASSERT_LE(n, kSbrMaxEnvelopes);
        // The frame starts where the frame before ended; an attack starts an
        // envelope (at most a time slot early) of at most one slot more than
        // kSbrAttackSlots, at low resolution, marked unless it is the frame's
        // first; a frame without attack ends at the next frame's attack.
        EXPECT_EQ(g.border[0], q.lead);
        if (q.attack >= 0) {
            int e = 0;
            while (e + 1 < n && g.border[e + 1] <= q.attack) e++;
            EXPECT_GE(g.border[e], q.attack - 1);
            EXPECT_LE(g.border[e + 1] - g.border[e], kSbrAttackSlots + 1);
            EXPECT_EQ(g.freqRes[e], kSbrLowResolution);
            EXPECT_EQ(g.transient, e > 0 ? e : -1);
        } else {
            EXPECT_EQ(g.border[n], std::max(q.nextAttack, kSbrTimeSlots));
        }
        sbrread::State state;
        state.overhang = q.lead;
        sbrread::Channel read;
        ASSERT_TRUE(writeAndRead(frameOn(bands, g, 30), bands, &state, &read));
        EXPECT_TRUE(read.continues);
        EXPECT_EQ(read.grid.frameClass, g.frameClass);
        ASSERT_EQ(read.grid.envelopes, n);
        for (int e = 0; e <= n; e++) EXPECT_EQ(read.grid.border[e], g.border[e]) << e;
        for (int e = 0; e < n; e++) EXPECT_EQ(read.grid.freqRes[e], g.freqRes[e]) << e;
        ASSERT_EQ(read.grid.noiseFloors, g.noiseCount);
        for (int k = 0; k <= g.noiseCount; k++)
            EXPECT_EQ(read.grid.noiseBorder[k], g.noiseBorder[k]) << k;
        EXPECT_EQ(read.grid.transient, g.transient);
        // The attack envelope is marked where the class can mark it.

        EXPECT_EQ(state.overhang, g.border[n] - kSbrTimeSlots);
    }
    for (int k = 0; k < 4; k++) EXPECT_GT(perClass[k], 0) << "class " << k;
}

// Intended values of random frames on random grids and resolutions, coded
// with every envelope that may code in time forced to (and, in a second
// pass, the directions the encoder chooses), decode as meant.
TEST(SbrTimeGrid, TimeDifferencesAcrossResolutionsDecodeAsMeant) {
    struct Layout {
        int rate;
        uint32_t bitRate;
        int xover;
    };
    const Layout layouts[] = {
        {44100, 24000, 0}, {44100, 24000, 1}, {48000, 16000, 1}, {24000, 12000, 0}};
    const std::vector<SbrGridRequest> requests = everyRequest();
    bool odd = false, even = false;
    int acrossResolutions = 0;
    testsig::Random random(7);
    for (const Layout &l : layouts) {
        const SbrBands bands = layout(l.rate, l.bitRate, l.xover);
        (bands.highCount % 2 ? odd : even) = true;
        // A spectrum per QMF band that the values follow, so that the
        // previous envelope is close to the next one at either resolution.
        int profile[kQmfBands];
        for (int k = 0; k < kQmfBands; k++) profile[k] = 30 + static_cast<int>(random.next() >> 29);
        for (const bool chosen : {false, true}) {
            sbrread::State state;
            SbrElementFrame before{};
            for (int frame = 0; frame < 400; frame++) {
                SCOPED_TRACE(std::to_string(l.rate) + " Hz, frame " + std::to_string(frame));
                const SbrGridRequest &q = requests[random.next() % requests.size()];
                SbrGridRequest request = q;
                request.lead = state.overhang;
                if (request.attack >= 0 && request.attack < request.lead) request.attack = -1;
                SbrGrid g;
                chooseSbrGrid(request, &g);
                if (g.frameClass != kSbrFixFix)
                    for (int e = 0; e < g.envelopeCount; e++) g.freqRes[e] = random.next() >> 31;
                SbrElementFrame f = frameOn(bands, g, 0);
                f.timeAllowed = frame > 0;
                SbrChannelFrame &c = f.channels[0];
                for (int e = 0; e < g.envelopeCount; e++) {
                    const int *edges = g.freqRes[e] ? bands.high : bands.low;
                    for (int k = 0; k < sbrResolutionBands(bands, g.freqRes[e]); k++)
                        c.envelope[e][k] =
                            profile[edges[k]] + static_cast<int>(random.next() % 5) - 2;
                }
                for (int q2 = 0; q2 < c.noiseCount; q2++)
                    for (int k = 0; k < bands.noiseCount; k++)
                        c.noise[q2][k] = static_cast<int>(random.next() % 31);
                if (frame > 0) {
                    const SbrChannelFrame &p = before.channels[0];
                    const int last = p.envelopeCount - 1;
                    std::copy(p.envelope[last], p.envelope[last] + kSbrMaxMasterBands,
                              f.previousEnvelope[0]);
                    f.previousFreqRes[0] = p.grid.freqRes[last];
                    std::copy(p.noise[p.noiseCount - 1],
                              p.noise[p.noiseCount - 1] + kSbrMaxNoiseBands, f.previousNoise[0]);
                }
                limitSbrDifferences(&f);
                chooseSbrDirections(&f);
                if (!chosen)
                    for (int e = 0; e < c.envelopeCount; e++)
                        c.envelopeInTime[e] = f.timeAllowed || e > 0;
                for (int e = 0; e < c.envelopeCount; e++) {
                    const int res = g.freqRes[e];
                    const int previous = e > 0 ? g.freqRes[e - 1] : f.previousFreqRes[0];
                    if (c.envelopeInTime[e] && res != previous) acrossResolutions++;
                }
                sbrread::Channel read;
                ASSERT_TRUE(writeAndRead(f, bands, &state, &read));
                for (int e = 0; e < c.envelopeCount; e++)
                    for (int k = 0; k < sbrResolutionBands(bands, g.freqRes[e]); k++)
                        ASSERT_EQ(read.envelope[e][k], c.envelope[e][k])
                            << "envelope " << e << " band " << k;
                for (int q2 = 0; q2 < c.noiseCount; q2++)
                    for (int k = 0; k < bands.noiseCount; k++)
                        ASSERT_EQ(read.noise[q2][k], c.noise[q2][k]) << "noise " << q2;
                before = f;
            }
        }
    }
    EXPECT_TRUE(odd && even) << "layouts of an odd and an even count of high bands";
    EXPECT_GT(acrossResolutions, 500);
}

} // namespace
