#include "sbr/sbr_patches.h"

#include <algorithm>
#include <cmath>

#include "core/portable_math.h"

namespace {

// The first patch aims to end near 16 kHz at a 44.1 kHz output (the goal
// band is this many QMF bands at 1 Hz, over the rate).
constexpr double kGoalNumerator = 2.048e6;
// A patch that ends within this many bands of the goal's border moves the
// goal to the top of the replicated band, and a last patch narrower than
// it is dropped.
constexpr int kNarrowestPatch = 3;

// Limiter bands per octave (the header's default), and the least width in
// octaves, at that density, of a band that stays apart.
constexpr double kLimiterBandsPerOctave = 2.0;
constexpr double kNarrowestLimiterBand = 0.49;

bool isPatchBorder(const int *borders, int count, int k) {
    return std::find(borders, borders + count, k) != borders + count;
}

} // namespace

void buildSbrPatches(int fs, const SbrBands &b, SbrPatches *p) {
    p->count = 0;
    const int goal = static_cast<int>(std::lround(kGoalNumerator / fs));
    const int top = b.k2; // kx + the replicated band's width
    int k = b.masterCount;
    if (goal < top) {
        k = 0;
        while (k < b.masterCount && b.master[k] < goal) k++;
    }
    int msb = b.k0, usb = b.kx, sb = 0;
    int size = 0;
    // A layout a decoder takes ends within a few rounds; the bound keeps a
    // layout it would refuse from looping.
    for (int round = 0; round < 4 * kSbrMaxPatches; round++) {
        // The highest master border that a copy of the low band from
        // below msb reaches, keeping the source's parity.
        int j = k + 1, odd = 0;
        do {
            j--;
            sb = b.master[j];
            odd = (sb - 2 + b.k0) % 2;
        } while (j > 0 && sb > b.k0 - 1 + msb - odd);
        size = std::max(sb - usb, 0);
        if (size > 0 && p->count < kSbrMaxPatches) {
            p->start[p->count] = b.k0 - odd - size;
            p->size[p->count] = size;
            p->first[p->count] = usb;
            p->count++;
            usb = sb;
            msb = sb;
        } else {
            msb = b.kx;
        }
        if (b.master[k] - sb < kNarrowestPatch) k = b.masterCount;
        if (sb == top || p->count == kSbrMaxPatches) break;
    }
    if (p->count > 1 && p->size[p->count - 1] < kNarrowestPatch) p->count--;
}

int sbrSourceBand(const SbrPatches &p, int k) {
    for (int i = 0; i < p.count; i++)
        if (k >= p.first[i] && k < p.first[i] + p.size[i]) return p.start[i] + k - p.first[i];
    return -1;
}

void buildSbrLimiterBands(const SbrBands &b, const SbrPatches &p, SbrLimiterBands *limiter) {
    int patchBorders[kSbrMaxPatches + 1];
    patchBorders[0] = b.kx;
    for (int i = 0; i < p.count; i++) patchBorders[i + 1] = patchBorders[i] + p.size[i];
    int *border = limiter->border;
    int count = 0;
    for (int k = 0; k <= b.lowCount; k++) border[count++] = b.low[k];
    for (int i = 1; i < p.count; i++) border[count++] = patchBorders[i];
    std::sort(border, border + count);
    // Borders closer than the narrowest band merge: the later one goes,
    // unless it is a patch border and the earlier one is not.
    int k = 1;
    while (k < count) {
        const double octaves = portableLog2(static_cast<double>(border[k]) / border[k - 1]);
        if (octaves * kLimiterBandsPerOctave >= kNarrowestLimiterBand) {
            k++;
            continue;
        }
        int drop = k;
        if (border[k] != border[k - 1] && isPatchBorder(patchBorders, p.count + 1, border[k])) {
            if (isPatchBorder(patchBorders, p.count + 1, border[k - 1])) {
                k++;
                continue;
            }
            drop = k - 1;
        }
        std::copy(border + drop + 1, border + count, border + drop);
        count--;
    }
    limiter->count = count - 1;
}
