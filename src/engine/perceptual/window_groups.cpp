#include "engine/perceptual/window_groups.h"

#include <cstring>

#include "core/encoder_instance.h"
#include "engine/perceptual/perceptual_engine.h"

namespace {

// Splits the eight windows of a short block into groups of similar energy:
// a window starts a new group when its energy is far from the group's, so
// that quiet windows before an attack do not share scale factors with it.
void chooseGroups(const double *windowEnergy, ChannelCoder *c) {
    constexpr double kGroupSpread = 4.0; // energy ratio that splits a group
    int groups = 0;
    double groupEnergy = 0.0;
    int length = 0;
    for (int w = 0; w < kMaskingWindows; w++) {
        const double e = windowEnergy[w] + 1.0;
        const double mean = length > 0 ? groupEnergy / length : e;
        if (length > 0 && (e > kGroupSpread * mean || e * kGroupSpread < mean)) {
            c->groupLengths[groups++] = length;
            groupEnergy = 0.0;
            length = 0;
        }
        groupEnergy += e;
        length++;
    }
    c->groupLengths[groups++] = length;
    for (int g = groups; g < kMaskingWindows; g++) c->groupLengths[g] = 0;
    c->groupCount = groups;
}

void addWindowEnergies(const MaskingResult &mask, double *windowEnergy) {
    for (int w = 0; w < kMaskingWindows; w++)
        for (int b = 0; b < mask.bandCount; b++) windowEnergy[w] += mask.energy[w][b];
}

} // namespace

void groupShortWindows(EncoderInstance *inst) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        ChannelCoder &c = inst->coders[i];
        const ChannelElement &e = inst->elements[i];
        if (c.blockType != EIGHT_SHORT_SEQUENCE) continue;
        // The second channel of a pair with one window follows its leader.
        if (e.cpe && !e.leading && inst->elements[e.partner].commonWindow) continue;
        double windowEnergy[kMaskingWindows] = {};
        addWindowEnergies(inst->perceptual->masks[i], windowEnergy);
        const bool shared = e.cpe && e.leading && e.commonWindow;
        if (shared) addWindowEnergies(inst->perceptual->masks[e.partner], windowEnergy);
        chooseGroups(windowEnergy, &c);
        if (shared) {
            ChannelCoder &p = inst->coders[e.partner];
            p.groupCount = c.groupCount;
            std::memcpy(p.groupLengths, c.groupLengths, sizeof p.groupLengths);
        }
    }
}
