#include "engine/perceptual/masked_mid_side.h"

#include <algorithm>
#include <cmath>

#include "core/channel_coder.h"
#include "core/channel_element.h"

namespace {

// Bits a window of a band needs, roughly: lines times log2 of its
// signal-to-allowed-noise ratio.
double entropyOf(double energy, int lines, double allowed) {
    if (!(allowed > 0.0) || energy <= allowed) return 0.0;
    return lines * std::log2(energy / allowed);
}

double energyOf(const double *x, int first, int end) {
    double e = 0.0;
    for (int i = first; i < end; i++) e += x[i] * x[i];
    return e;
}

void midSide(double *left, double *right, int first, int end) {
    for (int i = first; i < end; i++) {
        const double l = left[i];
        const double r = right[i];
        left[i] = 0.5 * (l + r);
        right[i] = 0.5 * (l - r);
    }
}

} // namespace

void codeMidSideByMasking(const ChannelCoder *lead, ChannelElement *leadElement,
                          ChannelElement *partnerElement, double *left, double *right,
                          BandNoise *leftNoise, BandNoise *rightNoise, const bool *keepSeparate) {
    const int bands = std::clamp(lead->bandCount, 0, kNoiseBands);
    int used = 0;
    for (int b = 0; b < bands; b++) {
        const int first = std::clamp(lead->bandOffsets[b], 0, 1024);
        const int end = std::clamp(lead->bandOffsets[b + 1], first, 1024);
        const int windows = std::clamp(leftNoise->windows[b], 1, kNoiseWindows);
        const int width = (end - first) / windows;
        double separate = 0.0;
        double joint = 0.0;
        double shared[kNoiseWindows];
        // Whether each channel holds anything heard in the band.
        bool leftHeard = false;
        bool rightHeard = false;
        for (int w = 0; w < windows; w++) {
            const int s = first + w * width;
            const int e = s + width;
            const double tl = leftNoise->threshold[b][w];
            const double tr = rightNoise->threshold[b][w];
            shared[w] = std::min(tl, tr);
            const double el = energyOf(left, s, e);
            const double er = energyOf(right, s, e);
            leftHeard = leftHeard || el > tl;
            rightHeard = rightHeard || er > tr;
            separate += entropyOf(el, width, tl) + entropyOf(er, width, tr);
            // Mid and side as they would be coded.
            double em = 0.0;
            double es = 0.0;
            for (int i = s; i < e; i++) {
                const double m = 0.5 * (left[i] + right[i]);
                const double d = 0.5 * (left[i] - right[i]);
                em += m * m;
                es += d * d;
            }
            joint += entropyOf(em, width, shared[w]) + entropyOf(es, width, shared[w]);
        }
        // A channel under its threshold needs no bits apart, and nothing it
        // could gain from mid/side pays for moving the other channel's signal
        // and noise into it: the noise of mid and side each at the shared
        // threshold adds up to twice it in both channels, so the entropy
        // comparison above favours mid/side by a line's bit per channel. A
        // hard-panned pair (one channel silent) took mid/side in 1 to 14 % of
        // its bands and decoded noise at -96 dBFS into the silent channel at
        // 128 kbit/s; coded apart it decodes silent.
        const int ms = joint < separate && leftHeard && rightHeard &&
                       !(keepSeparate && keepSeparate[b]);
        leadElement->msUsed[b] = partnerElement->msUsed[b] = ms;
        if (!ms) continue;
        used++;
        midSide(left, right, first, end);
        for (int w = 0; w < windows; w++)
            leftNoise->threshold[b][w] = rightNoise->threshold[b][w] = shared[w];
    }
    leadElement->msMaskPresent = partnerElement->msMaskPresent = used > 0 ? 1 : 0;
}
