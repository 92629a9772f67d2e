// Mid/side coding of channel pairs: per band, the pair is coded as half-sum
// and half-difference wherever the weaker of mid and side is weaker than the
// weaker of left and right, both in energy and in peak amplitude.
#include "tools/mid_side.h"

#include <cmath>

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "core/constants.h"

namespace {

// The leading channel of a pair whose partner is a valid channel index.
bool leadsPair(const ChannelElement *elements, int i, int channelCount) {
    const ChannelElement &e = elements[i];
    return e.present && e.cpe && e.leading && e.partner >= 0 && e.partner < channelCount &&
           e.partner != i;
}

// Bands of the leading channel that can be visited: at most the flag array,
// and only while the offsets stay inside the spectrum.
int usableBands(const ChannelCoder &coder) {
    int bands = coder.bandCount < kMaxCodedBands ? coder.bandCount : kMaxCodedBands;
    if (bands < 0) bands = 0;
    while (bands > 0 && coder.bandOffsets[bands] > kBlockLength) bands--;
    return bands;
}

// peak = fmax(peak, v) for a peak that is never NaN: a NaN line leaves it as
// it is. Written out, it compiles to one instruction instead of a call.
inline void raisePeak(double &peak, double v) {
    if (v > peak) peak = v;
}

bool prefersMidSide(const double *left, const double *right, int first, int end) {
    double energyL = 0, energyR = 0, energyM = 0, energyS = 0;
    double peakL = 0, peakR = 0, peakM = 0, peakS = 0;
    for (int n = first; n < end; n++) {
        const double l = left[n];
        const double r = right[n];
        const double m = (l + r) * 0.5;
        const double s = (l - r) * 0.5;
        energyL += l * l;
        energyR += r * r;
        energyM += m * m;
        energyS += s * s;
        raisePeak(peakL, std::fabs(l));
        raisePeak(peakR, std::fabs(r));
        raisePeak(peakM, std::fabs(m));
        raisePeak(peakS, std::fabs(s));
    }
    // Strict comparisons: ties, empty bands and a silent channel stay left/right.
    return std::fmin(energyL, energyR) > std::fmin(energyM, energyS) &&
           std::fmin(peakL, peakR) > std::fmin(peakM, peakS);
}

// Codes the pair as mid/side in every band where that is better; the pair's
// common window is decided.
void codePair(ChannelElement &lead, ChannelElement &second, const ChannelCoder &coder, double *left,
              double *right) {
    lead.msMaskPresent = 1;
    second.msMaskPresent = 1;
    const int bands = usableBands(coder);
    for (int b = 0; b < bands; b++) {
        const int first = coder.bandOffsets[b];
        const int end = coder.bandOffsets[b + 1];
        const int used = first < end && prefersMidSide(left, right, first, end);
        lead.msUsed[b] = used;
        second.msUsed[b] = used;
        if (!used) continue;
        for (int n = first; n < end; n++) {
            const double l = left[n];
            const double r = right[n];
            left[n] = (l + r) * 0.5;
            right[n] = (l - r) * 0.5;
        }
    }
}

} // namespace

bool pairSharesWindow(const ChannelCoder &lead, const ChannelCoder &second, int allowMidSide) {
    return allowMidSide && lead.blockType == second.blockType;
}

void codeSharedPairs(ChannelCoder *coders, ChannelElement *elements, double **spectra,
                     int channelCount) {
    for (int i = 0; i < channelCount; i++) {
        if (!leadsPair(elements, i, channelCount)) continue;
        const int p = elements[i].partner;
        elements[i].msMaskPresent = 0;
        elements[p].msMaskPresent = 0;
        if (!elements[i].commonWindow) continue;
        codePair(elements[i], elements[p], coders[i], spectra[i], spectra[p]);
    }
}

extern "C" void MSEncode(ChannelCoder *coders, ChannelElement *elements, double **spectra,
                         int channelCount, int allowMidSide) {
    for (int i = 0; i < channelCount; i++) {
        if (!leadsPair(elements, i, channelCount)) continue;
        const int p = elements[i].partner;
        elements[i].msMaskPresent = 0;
        elements[p].msMaskPresent = 0;
        if (!pairSharesWindow(coders[i], coders[p], allowMidSide)) continue;
        elements[i].commonWindow = 1;
        codePair(elements[i], elements[p], coders[i], spectra[i], spectra[p]);
    }
}

extern "C" void MSReconstruct(ChannelCoder *coders, ChannelElement *elements, int channelCount) {
    for (int i = 0; i < channelCount; i++) {
        if (!leadsPair(elements, i, channelCount) || !elements[i].msMaskPresent) continue;
        const int p = elements[i].partner;
        const ChannelCoder &coder = coders[i];
        double *mid = coders[i].requantized;
        double *side = coders[p].requantized;
        if (mid == nullptr || side == nullptr) continue;
        const int bands = usableBands(coder);
        for (int b = 0; b < bands; b++) {
            if (!elements[i].msUsed[b]) continue;
            for (int n = coder.bandOffsets[b]; n < coder.bandOffsets[b + 1]; n++) {
                const double m = mid[n];
                const double s = side[n];
                mid[n] = m + s;
                side[n] = m - s;
            }
        }
    }
}
