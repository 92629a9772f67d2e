// Psychoacoustic model: the short-window band energies, the attack detector,
// and the sequencing of block types through start and stop frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "core/encoder_instance.h"
#include "engine/engine.h"
#include "support/signals.h"

namespace {

// Short-window scalefactor band widths of 44100 and 48000 Hz.
const int kShortWidths44k[15] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16, 0};
constexpr int kShortBands44k = 14;
const int kLongWidths44k[49] = {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,
                                12, 12, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32,
                                32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 96};
constexpr int kLongBands44k = 49;

// Drives the model the way the encoder does: every call analyses the new
// block of each channel (LFE channels outside a pair excepted); from the
// fourth call on, it decides and sequences the block types.
class PsyModelTest : public ::testing::Test {
protected:
    void open(int channels, int sampleRate = 44100, int bandWidth = 16000) {
        inst_ = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        inst_->channelCount = channels;
        inst_->sampleRate = sampleRate;
        fft_initialize(&inst_->fftTables);
        psymodel2.initModel(&inst_->psyGlobal, inst_->psyChannels, channels, sampleRate,
                            kLongWidths44k, kLongBands44k, kShortWidths44k, kShortBands44k);
        bandWidth_ = bandWidth;
        for (int ch = 0; ch < channels; ch++) {
            inst_->elements[ch].present = 1;
            inst_->elements[ch].partner = ch;
        }
    }
    void makePair(int first) {
        for (int ch : {first, first + 1}) {
            inst_->elements[ch].cpe = 1;
            inst_->elements[ch].commonWindow = 1;
        }
        inst_->elements[first].leading = 1;
        inst_->elements[first].partner = first + 1;
        inst_->elements[first + 1].partner = first;
    }
    void TearDown() override {
        if (inst_ == nullptr) return;
        psymodel2.endModel(&inst_->psyGlobal, inst_->psyChannels, inst_->channelCount);
        fft_terminate(&inst_->fftTables);
        std::free(inst_);
        inst_ = nullptr;
    }

    int channels() const { return static_cast<int>(inst_->channelCount); }

    void analyse(int ch, const double *block) {
        psymodel2.analyseBlock(&inst_->fftTables, &inst_->psyGlobal, &inst_->psyChannels[ch], block,
                               bandWidth_, kShortWidths44k, kShortBands44k);
    }

    // One encoder call; returns false during the first three calls.
    bool call(const std::vector<const double *> &blocks) {
        calls_++;
        for (int ch = 0; ch < channels(); ch++) {
            const ChannelElement &e = inst_->elements[ch];
            if (e.lfe && !e.cpe) continue;
            analyse(ch, blocks[ch]);
        }
        if (calls_ < 4) return false;
        decideAndApply();
        return true;
    }
    void decideAndApply() {
        psymodel2.decideBlocks(inst_->elements, &inst_->psyGlobal, inst_->psyChannels,
                               kLongWidths44k, kLongBands44k, kShortWidths44k, kShortBands44k,
                               channels());
        psymodel2.applyBlocks(inst_->coders, inst_->psyChannels, channels());
    }

    // Feeds whole signals (one per channel) block by block; returns the block
    // type of channel 0 per decided frame, as digits, and checks that every
    // channel carries the same type.
    std::string run(const std::vector<std::vector<double>> &signals) {
        std::string types;
        const size_t blocks = signals[0].size() / 1024;
        for (size_t b = 0; b < blocks; b++) {
            std::vector<const double *> pointers;
            for (const auto &s : signals) pointers.push_back(s.data() + 1024 * b);
            if (!call(pointers)) continue;
            for (int ch = 1; ch < channels(); ch++)
                EXPECT_EQ(inst_->coders[ch].blockType, inst_->coders[0].blockType)
                    << "channel " << ch;
            types += static_cast<char>('0' + inst_->coders[0].blockType);
        }
        return types;
    }

    // Sets every analysed band of the history to given amplitudes over the
    // sixteen windows the detector reads (j = 0..15), band by band.
    void setDetectorAmplitudes(int ch, const std::vector<std::vector<double>> &bands) {
        PsyEnergyHistory *h = inst_->psyChannels[ch].energyHistory;
        h->analysedBands = static_cast<int>(bands.size());
        for (size_t b = 0; b < bands.size(); b++) {
            for (int j = 0; j < 16; j++) {
                float *window = j < 4    ? h->energy[3][4 + j]
                                : j < 12 ? h->energy[2][j - 4]
                                         : h->energy[1][j - 12];
                window[b] = static_cast<float>(bands[b][j] * bands[b][j]);
            }
        }
    }

    EncoderInstance *inst_ = nullptr;
    int bandWidth_ = 16000;
    int calls_ = 0;
};

TEST(PsyModelTable, ListsTheClassicAndThePerceptualModel) {
    EXPECT_EQ(kPsyModelList[0].model, &psymodel2);
    EXPECT_STREQ(kPsyModelList[0].description, "rivezodev psychoacoustic");
    ASSERT_NE(kPsyModelList[1].model, nullptr);
    EXPECT_STREQ(kPsyModelList[1].description, "nuboenc perceptual");
    EXPECT_EQ(kPsyModelList[2].model, nullptr);
    EXPECT_EQ(kPsyModelList[2].description, nullptr);
    for (const PsyModel *m : {&psymodel2, kPsyModelList[1].model}) {
        EXPECT_NE(m->initModel, nullptr);
        EXPECT_NE(m->endModel, nullptr);
        EXPECT_NE(m->decideBlocks, nullptr);
        EXPECT_NE(m->analyseBlock, nullptr);
        EXPECT_NE(m->applyBlocks, nullptr);
    }
}

TEST_F(PsyModelTest, InitBuildsZeroStateAndHannWindow) {
    open(3, 48000);
    EXPECT_EQ(inst_->psyGlobal.sampleRate, 48000.0);
    ASSERT_NE(inst_->psyGlobal.hannWindow, nullptr);
    for (int i = 0; i < 256; i++)
        EXPECT_NEAR(inst_->psyGlobal.hannWindow[i],
                    0.5 * (1 - std::cos(2 * M_PI * (i + 0.5) / 256)), 1e-15);
    for (int ch = 0; ch < 3; ch++) {
        const PsyChannelState &s = inst_->psyChannels[ch];
        EXPECT_EQ(s.longLength, 1024);
        EXPECT_EQ(s.shortLength, 128);
        ASSERT_NE(s.prevBlock, nullptr);
        for (int i = 0; i < 1024; i++) ASSERT_EQ(s.prevBlock[i], 0.0);
        ASSERT_NE(s.energyHistory, nullptr);
        for (int age = 0; age < 4; age++)
            for (int w = 0; w < 8; w++)
                for (int b = 0; b < 15; b++) ASSERT_EQ(s.energyHistory->energy[age][w][b], 0.0f);
    }
    EXPECT_EQ(inst_->psyChannels[3].energyHistory, nullptr);

    psymodel2.endModel(&inst_->psyGlobal, inst_->psyChannels, 3);
    EXPECT_EQ(inst_->psyGlobal.hannWindow, nullptr);
    EXPECT_EQ(inst_->psyChannels[0].prevBlock, nullptr);
    EXPECT_EQ(inst_->psyChannels[2].energyHistory, nullptr);
    // A restart begins again from zero.
    psymodel2.initModel(&inst_->psyGlobal, inst_->psyChannels, 3, 48000, kLongWidths44k,
                        kLongBands44k, kShortWidths44k, kShortBands44k);
    EXPECT_NE(inst_->psyChannels[2].energyHistory, nullptr);
}

// Band energies of the eight Hann-windowed short spectra of (previous block,
// new block), against a direct DFT.
TEST_F(PsyModelTest, BandEnergiesMatchDirectSpectrum) {
    open(1);
    const auto first = testsig::noise(1024, 8000.0, 51);
    const auto second = testsig::chord(1024, {700.0, 3100.0, 9000.0}, 44100, 12000.0);
    analyse(0, first.data());
    analyse(0, second.data());
    const PsyEnergyHistory *h = inst_->psyChannels[0].energyHistory;
    EXPECT_EQ(h->lastLine, 92);
    EXPECT_EQ(h->analysedBands, 12);

    std::vector<double> frame(first);
    frame.insert(frame.end(), second.begin(), second.end());
    const int starts[14] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112};
    for (int w = 0; w < 8; w++) {
        std::vector<double> power(128);
        for (int k = 0; k < 128; k++) {
            long double re = 0, im = 0;
            for (int n = 0; n < 256; n++) {
                const double hann = 0.5 * (1 - std::cos(2 * M_PI * (n + 0.5) / 256));
                const long double angle = -2 * M_PI * ((n * k) % 256) / 256.0;
                re += frame[448 + 128 * w + n] * hann * std::cos(angle);
                im += frame[448 + 128 * w + n] * hann * std::sin(angle);
            }
            power[k] = static_cast<double>(re * re + im * im);
        }
        // Single-precision twiddles bound the accuracy relative to the
        // window's whole spectrum, so amplitudes are compared against it.
        double windowPower = 0;
        for (double p : power) windowPower += p;
        for (int b = 0; b < 14; b++) {
            double expected = 0;
            if (b < 12) {
                const int end = starts[b] + kShortWidths44k[b];
                for (int k = std::max(1, starts[b]); k < end; k++) expected += power[k];
            }
            const double stored = h->energy[0][w][b];
            EXPECT_NEAR(std::sqrt(stored), std::sqrt(expected), 1e-6 * std::sqrt(windowPower))
                << "window " << w << " band " << b;
            if (b >= 12) {
                EXPECT_EQ(stored, 0.0f);
            }
        }
    }
    // The block is kept for the next analysis.
    for (int i = 0; i < 1024; i++) ASSERT_EQ(inst_->psyChannels[0].prevBlock[i], second[i]);
}

TEST_F(PsyModelTest, HistoryAgesByRotatingPointers) {
    open(1);
    PsyEnergyHistory *h = inst_->psyChannels[0].energyHistory;
    float *before[4][8];
    std::memcpy(before, h->energy, sizeof before);
    const auto block = testsig::noise(1024, 5000.0, 52);
    analyse(0, block.data());
    std::vector<float> newest(h->energy[0][3], h->energy[0][3] + 15);
    for (int w = 0; w < 8; w++) {
        EXPECT_EQ(h->energy[0][w], before[3][w]);
        EXPECT_EQ(h->energy[1][w], before[0][w]);
        EXPECT_EQ(h->energy[2][w], before[1][w]);
        EXPECT_EQ(h->energy[3][w], before[2][w]);
    }
    analyse(0, block.data());
    EXPECT_EQ(std::vector<float>(h->energy[1][3], h->energy[1][3] + 15), newest);
}

TEST_F(PsyModelTest, VeryLowBandwidthAnalysesNoBandAndStaysLong) {
    open(1, 44100, 150); // 2 * 128 * 150 / 44100 = 0.87 lines
    std::vector<double> signal = testsig::noise(12 * 1024, 10.0, 53);
    for (int i = 0; i < 2000; i++) signal[6 * 1024 + i] += 25000.0 * std::exp(-i / 300.0);
    const std::string types = run({signal});
    EXPECT_EQ(inst_->psyChannels[0].energyHistory->analysedBands, 0);
    EXPECT_EQ(inst_->psyChannels[0].energyHistory->lastLine, 0);
    EXPECT_EQ(types, std::string(types.size(), '0'));
}

// The detector over a hand-made history: band 1 steps from amplitude 1 to a
// at window 10, band 0 only adds to the total.
TEST_F(PsyModelTest, DetectorThresholds) {
    open(1);
    struct Case {
        double step;  // amplitude of band 1 from window 10 on
        double band0; // amplitude of band 0 in every window
        int expected; // decision
    };
    // With two bands, ratioSum / 2 = (a - 1) / 2 must exceed 1, and
    // (a - 1) / sqrt(total) must exceed 0.04.
    for (const Case &c : {Case{3.5, 0.0, 2}, Case{2.9, 0.0, 0}, Case{3.5, 100.0, 0},
                          Case{3.5, 10.0, 2}, Case{1.0, 0.0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << " band0 " << c.band0);
        std::vector<double> band1(16, 1.0);
        for (int j = 10; j < 16; j++) band1[j] = c.step;
        setDetectorAmplitudes(0, {std::vector<double>(16, c.band0), band1});
        // The newest analysis does not take part.
        for (int w = 0; w < 8; w++)
            for (int b = 0; b < 2; b++)
                inst_->psyChannels[0].energyHistory->energy[0][w][b] = 1e12f;
        inst_->psyChannels[0].blockDecision = -1;
        decideAndApply();
        EXPECT_EQ(inst_->psyChannels[0].blockDecision, c.expected);
    }
}

TEST_F(PsyModelTest, SilenceStaysLong) {
    open(2);
    makePair(0);
    const std::vector<double> silence(16 * 1024, 0.0);
    const std::string types = run({silence, silence});
    EXPECT_EQ(types, std::string(13, '0'));
}

TEST_F(PsyModelTest, SteadyToneStaysLong) {
    for (double frequency : {440.0, 1000.0, 5000.0}) {
        SCOPED_TRACE(frequency);
        TearDown();
        calls_ = 0;
        open(1);
        const auto tone = testsig::sine(20 * 1024, frequency, 44100, 12000.0);
        const std::string types = run({tone});
        EXPECT_EQ(types, std::string(17, '0'));
    }
}

std::vector<double> quietWithAttack(int blocks, int attackBlock, int offset, uint32_t seed) {
    std::vector<double> s = testsig::noise(blocks * 1024, 20.0, seed);
    testsig::Noise burst(seed + 1);
    const int at = attackBlock * 1024 + offset;
    for (int i = 0; at + i < blocks * 1024 && i < 3000; i++)
        s[at + i] += 25000.0 * std::exp(-i / 400.0) * burst.next();
    return s;
}

TEST_F(PsyModelTest, IsolatedAttackGoesThroughStartAndStop) {
    open(1);
    const int attackBlock = 10;
    const std::string types = run({quietWithAttack(24, attackBlock, 300, 61)});
    ASSERT_EQ(types.size(), 21u);
    // Decided frame i is the frame (block i - 1, block i), blocks counted
    // from 0: the frame whose short windows hold the attack must be short.
    const size_t attackFrame = attackBlock;
    EXPECT_EQ(types[attackFrame], '2') << types;
    const size_t start = types.find('1');
    ASSERT_NE(start, std::string::npos) << types;
    EXPECT_EQ(types.find_first_not_of('0'), start) << types;
    const size_t stop = types.find('3');
    ASSERT_NE(stop, std::string::npos) << types;
    EXPECT_GT(stop, start + 1);
    EXPECT_EQ(types.substr(start + 1, stop - start - 1), std::string(stop - start - 1, '2'))
        << types;
    EXPECT_EQ(types.substr(stop + 1), std::string(types.size() - stop - 1, '0')) << types;
}

// The first decision (fourth call) already sees the first three analyses:
// an attack in the second block makes the very first frame a start frame.
TEST_F(PsyModelTest, FirstDecisionSeesTheFirstBlocks) {
    open(1);
    const std::string types = run({quietWithAttack(10, 1, 300, 65)});
    EXPECT_EQ(types.substr(0, 2), "12") << types;
}

TEST_F(PsyModelTest, DecisionSequenceDrivesTheStateMachine) {
    open(2);
    const int decisions[] = {0, 2, 2, 0, 0, 0};
    std::string types;
    for (int d : decisions) {
        inst_->psyChannels[1].blockDecision = d;
        psymodel2.applyBlocks(inst_->coders, inst_->psyChannels, 2);
        EXPECT_EQ(inst_->coders[0].blockType, inst_->coders[1].blockType);
        types += static_cast<char>('0' + inst_->coders[0].blockType);
    }
    EXPECT_EQ(types, "012230");
}

// Any decisions at all: no short frame right after a long or stop frame, no
// long frame right after a start or short frame.
TEST_F(PsyModelTest, SequencingNeverSkipsTransitionWindows) {
    open(3);
    std::mt19937 random(71);
    int previous = inst_->coders[0].blockType;
    for (int frame = 0; frame < 2000; frame++) {
        for (int ch = 0; ch < 3; ch++)
            inst_->psyChannels[ch].blockDecision = (random() % 4 == 0) ? 2 : 0;
        psymodel2.applyBlocks(inst_->coders, inst_->psyChannels, 3);
        const int current = inst_->coders[0].blockType;
        for (int ch = 1; ch < 3; ch++) ASSERT_EQ(inst_->coders[ch].blockType, current);
        const bool previousEndsLong =
            previous == ONLY_LONG_SEQUENCE || previous == LONG_STOP_SEQUENCE;
        if (previousEndsLong)
            ASSERT_TRUE(current == ONLY_LONG_SEQUENCE || current == LONG_START_SEQUENCE) << frame;
        else
            ASSERT_TRUE(current == EIGHT_SHORT_SEQUENCE || current == LONG_STOP_SEQUENCE) << frame;
        previous = current;
    }
}

TEST_F(PsyModelTest, MusicKeepsTheSequenceValid) {
    open(2);
    makePair(0);
    const auto left = testsig::music(60 * 1024, 44100, 81);
    auto right = testsig::noise(60 * 1024, 30.0, 83);
    const auto clicks = testsig::clicks(60 * 1024, 9000, 20000.0, 82);
    for (size_t i = 0; i < right.size(); i++) right[i] += clicks[i];
    const std::string types = run({left, right});
    for (size_t i = 1; i < types.size(); i++) {
        const char p = types[i - 1], c = types[i];
        if (p == '0' || p == '3')
            EXPECT_TRUE(c == '0' || c == '1') << types;
        else
            EXPECT_TRUE(c == '2' || c == '3') << types;
    }
    EXPECT_NE(types.find('2'), std::string::npos) << types;
}

TEST_F(PsyModelTest, AttackInEitherChannelSwitchesThePair) {
    for (int attacked : {0, 1}) {
        SCOPED_TRACE(attacked);
        TearDown();
        calls_ = 0;
        open(2);
        makePair(0);
        std::vector<std::vector<double>> signals = {testsig::noise(16 * 1024, 20.0, 91),
                                                    testsig::noise(16 * 1024, 20.0, 92)};
        signals[attacked] = quietWithAttack(16, 8, 300, 93);
        const std::string types = run(signals);
        EXPECT_EQ(types[8], '2') << types;
        EXPECT_EQ(inst_->psyChannels[attacked].energyHistory->analysedBands, 12);
    }
}

// 5.1 layout: centre, two pairs, LFE. An attack in the second pair's
// trailing channel switches everything; the LFE is never analysed, never
// asks for short blocks, and follows the common type.
TEST_F(PsyModelTest, MultichannelSwitchesTogetherAndLfeNeverAsks) {
    open(6);
    makePair(1);
    makePair(3);
    inst_->elements[5].lfe = 1;
    std::vector<std::vector<double>> signals;
    for (int ch = 0; ch < 6; ch++) signals.push_back(testsig::noise(16 * 1024, 20.0, 100 + ch));
    signals[4] = quietWithAttack(16, 8, 300, 110);
    // An LFE full of attacks must not matter.
    signals[5] = testsig::clicks(16 * 1024, 1500, 30000.0, 111);
    inst_->psyChannels[5].blockDecision = 2;

    const std::string types = run(signals);
    EXPECT_NE(types.find('2'), std::string::npos) << types;
    EXPECT_EQ(inst_->psyChannels[5].blockDecision, 0);
    // Never analysed: its history and previous block are untouched.
    const PsyChannelState &lfe = inst_->psyChannels[5];
    EXPECT_EQ(lfe.energyHistory->analysedBands, 0);
    EXPECT_EQ(lfe.energyHistory->lastLine, 0);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(lfe.prevBlock[i], 0.0);
}

TEST_F(PsyModelTest, LfeAloneNeverSwitches) {
    open(2);
    inst_->elements[1].lfe = 1;
    const auto quiet = testsig::noise(16 * 1024, 20.0, 120);
    const auto lfe = quietWithAttack(16, 8, 300, 121);
    const std::string types = run({quiet, lfe});
    EXPECT_EQ(types, std::string(types.size(), '0'));
}

TEST_F(PsyModelTest, AbsentChannelIsNotDecided) {
    open(2);
    inst_->elements[1].present = 0;
    inst_->psyChannels[1].blockDecision = 2;
    decideAndApply();
    EXPECT_EQ(inst_->psyChannels[1].blockDecision, 2);
    EXPECT_EQ(inst_->psyChannels[0].blockDecision, 0);
}

} // namespace
