// The fit-or-silence driver both engines quantize through: it tries the
// engine's settings from the finest, takes the first frame the engine takes,
// and sends silence when no setting is left or a frame taken is still too
// large for the limit (bare silence when the engine's does not fit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "bitstream/frame_writer.h"
#include "core/channel_element.h"
#include "core/encoder_instance.h"
#include "engine/fit_to_limit.h"

namespace {

// Steps whose frame sizes come from a list, one per setting: the engine takes
// a frame at or below `aim`, or any frame at the last setting when
// `takesLast`.
class ScriptedSteps final : public FitSteps {
public:
    ScriptedSteps(EncoderInstance *inst, std::vector<int> sizes, int aim, bool takesLast,
                  int silence)
        : inst_(inst), sizes_(std::move(sizes)), aim_(aim), takesLast_(takesLast),
          silence_(silence) {}
    int quantize() override {
        quantized++;
        return sizes_[setting];
    }
    bool takes(int bytes) override {
        const bool last = setting + 1 == sizes_.size();
        const bool taken = bytes <= aim_ || (takesLast_ && last);
        if (taken) takenFrames++;
        return taken;
    }
    bool coarsen() override {
        if (setting + 1 == sizes_.size()) return false;
        setting++;
        return true;
    }
    int quantizeSilence() override {
        silenced++;
        for (uint32_t i = 0; i < inst_->channelCount; i++)
            for (int k = 0; k < kBlockLength; k++)
                if (inst_->spectrum[i][k] != 0.0) silentSpectra = false;
        return silence_;
    }

    size_t setting = 0;
    int quantized = 0;
    int silenced = 0;
    bool silentSpectra = true;
    int takenFrames = 0;

private:
    EncoderInstance *inst_;
    std::vector<int> sizes_;
    int aim_;
    bool takesLast_;
    int silence_;
};

class FitToLimit : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        ASSERT_NE(inst_, nullptr);
        inst_->channelCount = 2;
        for (int i = 0; i < 2; i++) {
            spectra_[i].assign(kBlockLength, 1.0 + i);
            inst_->spectrum[i] = spectra_[i].data();
        }
    }
    void TearDown() override { std::free(inst_); }
    bool spectraKept() const {
        for (const auto &s : spectra_)
            for (double v : s)
                if (v == 0.0) return false;
        return true;
    }

    EncoderInstance *inst_ = nullptr;
    std::vector<double> spectra_[2];
};

TEST_F(FitToLimit, TheFirstFrameTakenThatFitsGoesOut) {
    ScriptedSteps steps(inst_, {900, 700, 450, 300}, 500, false, 20);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 450);
    EXPECT_EQ(steps.setting, 2u); // coarsened twice, not beyond
    EXPECT_EQ(steps.quantized, 3);
    EXPECT_EQ(steps.takenFrames, 1);
    EXPECT_EQ(steps.silenced, 0);
    EXPECT_TRUE(spectraKept());
}

TEST_F(FitToLimit, AFrameTakenAtOnceNeedsNoCoarsening) {
    ScriptedSteps steps(inst_, {400, 100}, 500, false, 20);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 400);
    EXPECT_EQ(steps.setting, 0u);
    EXPECT_EQ(steps.quantized, 1);
    EXPECT_TRUE(spectraKept());
}

TEST_F(FitToLimit, NoSettingLeftSendsSilence) {
    ScriptedSteps steps(inst_, {900, 800, 700}, 500, false, 20);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 20);
    EXPECT_EQ(steps.quantized, 3);
    EXPECT_EQ(steps.silenced, 1);
    EXPECT_TRUE(steps.silentSpectra); // zeroed before the silence is quantized
}

TEST_F(FitToLimit, AFrameTakenOverTheLimitSendsSilence) {
    // The engine takes its coarsest setting whatever it counts; beyond the
    // hard limit that frame gives way to silence, with no further attempt.
    ScriptedSteps steps(inst_, {900, 800}, 500, true, 30);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 30);
    EXPECT_EQ(steps.takenFrames, 1);
    EXPECT_EQ(steps.quantized, 2);
    EXPECT_EQ(steps.silenced, 1);
    EXPECT_TRUE(steps.silentSpectra);
}

// The engine's silence may keep side information that has no use in a
// silent frame: noise and intensity bands, temporal noise shaping, a
// mid/side mask. When it does not fit, the frame goes out as bare silence,
// which keeps only what the predictors need (temporal noise shaping where
// long-term prediction is added, which the filter shaped), and which is no
// larger than the bound a call checks its buffer against.
class BareSilence : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        inst_ = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        ASSERT_NE(inst_, nullptr);
        inst_->channelCount = 2;
        inst_->sampleRate = 44100;
        inst_->sampleRateIndex = GetSRIndex(44100);
        inst_->rateInfo = &kSampleRateTable[inst_->sampleRateIndex];
        inst_->config.objectType = GetParam() ? NUBOENC_LTP : NUBOENC_LOW;
        inst_->config.outputFormat = NUBOENC_OUTPUT_ADTS;
        inst_->config.useTns = 1;
        assignChannelElements(inst_->elements, 2, 1, 0);
        const bool shortBlocks = !GetParam();
        for (int i = 0; i < 2; i++) {
            spectra_[i].assign(kBlockLength, 0.0);
            inst_->spectrum[i] = spectra_[i].data();
            ChannelCoder &c = inst_->coders[i];
            c.blockType = shortBlocks ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
            c.groupCount = shortBlocks ? 8 : 1;
            for (int g = 0; g < 8; g++) c.groupLengths[g] = 1;
            c.maxSfb = shortBlocks ? inst_->rateInfo->shortBandCount : 40;
            c.bandCount = c.maxSfb * c.groupCount;
            // Intensity positions in the second channel, noise in the first.
            for (int b = 0; b < c.bandCount; b++) {
                c.codebooks[b] = i == 1
                                     ? (b % 2 ? kIntensityCodebook : kIntensityOutOfPhaseCodebook)
                                     : (b % 3 == 2 ? kNoiseCodebook : 0);
                c.scaleFactors[b] = (b * 7) % 23;
            }
            c.globalGain = 100;
            c.tns.tnsDataPresent = 1;
            for (TnsWindowData &w : c.tns.windows) {
                w.numFilters = 1;
                w.coefResolution = 4;
                w.filters[0].order = shortBlocks ? 7 : 12;
                w.filters[0].length = 10;
            }
            c.ltp.ltpDataPresent = i == 0 && GetParam();
            c.ltp.longUsed[3] = 1;
        }
        inst_->elements[0].commonWindow = 1;
        inst_->elements[0].msMaskPresent = 1;
    }
    void TearDown() override { std::free(inst_); }

    EncoderInstance *inst_ = nullptr;
    std::vector<double> spectra_[2];
};

TEST_P(BareSilence, SilenceThatDoesNotFitGoesOutBare) {
    const int full = countFrameBytes(inst_, inst_->coders, inst_->elements, 2);
    ScriptedSteps steps(inst_, {900}, 500, false, full);
    const int bare = fitOrSilence(inst_, steps, full - 1);
    EXPECT_EQ(steps.silenced, 1);
    ASSERT_GT(bare, 0);
    EXPECT_LT(bare, full);
    EXPECT_EQ(bare, countFrameBytes(inst_, inst_->coders, inst_->elements, 2));
    EXPECT_LE(bare, countSilentFrameBound(inst_, inst_->elements, 2, nullptr, 10));
    for (int i = 0; i < 2; i++) {
        const ChannelCoder &c = inst_->coders[i];
        for (int b = 0; b < c.bandCount; b++) EXPECT_EQ(c.codebooks[b], 0);
        EXPECT_EQ(c.tns.tnsDataPresent, c.ltp.ltpDataPresent) << "channel " << i;
    }
    EXPECT_EQ(inst_->elements[0].msMaskPresent, 0);
    // Where not even bare silence fits, the frame fails.
    ScriptedSteps again(inst_, {900}, 500, false, full);
    EXPECT_EQ(fitOrSilence(inst_, again, bare - 1), -1);
}

INSTANTIATE_TEST_SUITE_P(BlockTypes, BareSilence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "long_blocks_with_ltp" : "short_blocks";
                         });

TEST_F(FitToLimit, AFrameTakenAtTheLimitItselfGoesOut) {
    ScriptedSteps steps(inst_, {600}, 600, false, 20);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 600);
    EXPECT_EQ(steps.silenced, 0);
}

} // namespace
