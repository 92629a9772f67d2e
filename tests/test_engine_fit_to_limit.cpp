// The fit-or-silence driver both engines quantize through: it tries the
// engine's settings from the finest, takes the first frame the engine takes,
// and sends silence when no setting is left or a frame taken is still too
// large for the limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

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

TEST_F(FitToLimit, SilenceThatDoesNotFitFails) {
    ScriptedSteps steps(inst_, {900}, 500, false, 601);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), -1);
    EXPECT_EQ(steps.silenced, 1);
}

TEST_F(FitToLimit, AFrameTakenAtTheLimitItselfGoesOut) {
    ScriptedSteps steps(inst_, {600}, 600, false, 20);
    EXPECT_EQ(fitOrSilence(inst_, steps, 600), 600);
    EXPECT_EQ(steps.silenced, 0);
}

} // namespace
