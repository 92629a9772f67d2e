// Band replication's frame description: one frame per element that carries
// replication data (none for the second channel of a pair or an LFE), the
// header where asked, each frame coded against what the decoder holds from
// the one before, and a pair of equal channels coupled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/qmf_analysis.h"
#include "core/channel_element.h"
#include "sbr/sbr_encoder.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_writer.h"
#include "support/signals.h"

namespace {

constexpr int kRows = 3 * kQmfSlotsPerFrame;
constexpr int kFrame = kQmfSlotsPerFrame * kQmfSlotLength;
constexpr int kChannels = 4; // centre, a pair, LFE

// The QMF slots of one channel: the two frames before and this one.
struct Rows {
    double re[kRows][kQmfBands];
    double im[kRows][kQmfBands];
    QmfState qmf;
};

class SbrEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        buildQmfTables(&tables_);
        SbrHeader header;
        ASSERT_TRUE(chooseSbrHeader(44100, 24000, 0, false, &header));
        SbrBands bands;
        ASSERT_TRUE(buildSbrBands(44100, header, &bands));
        std::memset(&sbr_, 0, sizeof sbr_);
        setSbrLayout(&sbr_, 44100, header, bands);
        std::memset(elements_, 0, sizeof elements_);
        assignChannelElements(elements_, kChannels, 1, 0);
        // Channels 1 and 2 (the pair) hear the same music; the centre
        // clicks (whose grids reach into the next frame), the LFE hums.
        const int length = 4 * kFrame;
        signals_ = {testsig::clicks(length, 2300, 12000, 7), testsig::music(length, 44100, 3),
                    testsig::music(length, 44100, 3), testsig::sine(length, 60, 44100, 8000)};
        for (Rows &r : rows_) {
            std::memset(&r, 0, sizeof r);
            resetQmfState(&r.qmf);
        }
    }

    // Analyses frame `frame` of every channel and describes it.
    void describe(int frame, bool sendHeader, SbrElementFrame *frames) {
        SbrSlots slots[kChannels];
        for (int c = 0; c < kChannels; c++) {
            Rows &r = rows_[c];
            constexpr int kNewest = kRows - kQmfSlotsPerFrame;
            std::memmove(r.re[0], r.re[kQmfSlotsPerFrame], kNewest * sizeof r.re[0]);
            std::memmove(r.im[0], r.im[kQmfSlotsPerFrame], kNewest * sizeof r.im[0]);
            qmfAnalyse(&tables_, &r.qmf, signals_[c].data() + frame * kFrame, kQmfSlotsPerFrame,
                       r.re + kNewest, r.im + kNewest);
            slots[c] = {r.re, r.im, kQmfSlotsPerFrame - 8};
        }
        describeSbrFrame(&sbr_, slots, elements_, kChannels, sendHeader, frames);
    }

    QmfTables tables_;
    SbrEncoder sbr_;
    ChannelElement elements_[kChannels];
    std::vector<std::vector<double>> signals_;
    Rows rows_[kChannels];
};

TEST_F(SbrEncoderTest, DescribesEachElementThatCarriesReplicationData) {
    ASSERT_TRUE(elements_[1].cpe && elements_[1].leading && elements_[3].lfe);
    SbrElementFrame frames[kChannels];
    std::memset(frames, 0xff, sizeof frames); // whatever the ring held before
    describe(0, true, frames);
    EXPECT_EQ(frames[0].present, 1);
    EXPECT_EQ(frames[0].pair, 0);
    EXPECT_EQ(frames[1].present, 1);
    EXPECT_EQ(frames[1].pair, 1);
    const SbrElementFrame empty{};
    EXPECT_EQ(std::memcmp(&frames[2], &empty, sizeof empty), 0) << "the pair's second channel";
    EXPECT_EQ(std::memcmp(&frames[3], &empty, sizeof empty), 0) << "the LFE";
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].sendHeader, 1);
        EXPECT_EQ(std::memcmp(&frames[i].header, &sbr_.header, sizeof sbr_.header), 0);
        EXPECT_EQ(frames[i].envelopeBands, sbr_.bands.highCount);
        EXPECT_EQ(frames[i].noiseBands, sbr_.bands.noiseCount);
        EXPECT_EQ(frames[i].timeAllowed, 0) << "a frame with a header codes in frequency";
        EXPECT_GT(writeSbrFill(frames[i], nullptr, 0), 0);
    }
    // Two channels of the same signal code as level and balance.
    EXPECT_EQ(frames[1].coupled, 1);
}

TEST_F(SbrEncoderTest, CodesEachFrameAgainstTheOneBefore) {
    SbrElementFrame before[kChannels], now[kChannels];
    describe(0, true, before);
    int overhangs = 0;
    for (int frame = 1; frame < 4; frame++) {
        describe(frame, false, now);
        for (int i : {0, 1}) {
            SCOPED_TRACE(std::to_string(frame) + ", element " + std::to_string(i));
            EXPECT_EQ(now[i].sendHeader, 0);
            // Without a header and in the same coupling, differences may
            // reach back to the frame before.
            EXPECT_EQ(now[i].timeAllowed, now[i].coupled == before[i].coupled ? 1 : 0);
            for (int k = 0; k < (before[i].pair ? 2 : 1); k++) {
                const SbrChannelFrame &sent = before[i].channels[k];
                const int e = sent.envelopeCount - 1;
                EXPECT_EQ(std::memcmp(now[i].previousEnvelope[k], sent.envelope[e],
                                      sizeof now[i].previousEnvelope[k]),
                          0);
                EXPECT_EQ(std::memcmp(now[i].previousNoise[k], sent.noise[sent.noiseCount - 1],
                                      sizeof now[i].previousNoise[k]),
                          0);
                EXPECT_EQ(now[i].previousFreqRes[k], sent.grid.freqRes[e]);
                // The grid starts where the one before reached into its frame.
                const int overhang = sent.grid.border[sent.envelopeCount] - kSbrTimeSlots;
                EXPECT_EQ(now[i].channels[k].grid.border[0], overhang);
                overhangs += overhang > 0 ? 1 : 0;
            }
        }
        std::memcpy(before, now, sizeof now);
    }
    EXPECT_GT(overhangs, 0) << "no grid reached into the next frame";
}

} // namespace
