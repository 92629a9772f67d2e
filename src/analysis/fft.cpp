// Radix-2 decimation-in-time FFT. Twiddles (single precision, half a turn)
// and bit-reversal tables are built on first use of a size, or all at once by
// fftBuildTables, and kept in the caller's FftTables until fft_terminate.
#include "analysis/fft.h"
#include "core/constants.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRfftMaxLog = 8;

[[noreturn]] void failSize(const char *message) {
    std::fputs(message, stderr);
    std::exit(1);
}

// Builds the cosine and sine tables of a size; false (and no table) when
// memory runs out.
bool buildTwiddles(FftTables *tables, int logm) {
    const int n = 1 << logm;
    const int half = n / 2;
    float *cosTable = static_cast<float *>(std::malloc(sizeof(float) * half));
    float *sinTable = static_cast<float *>(std::malloc(sizeof(float) * half));
    if (cosTable == nullptr || sinTable == nullptr) {
        std::free(cosTable);
        std::free(sinTable);
        return false;
    }
    for (int i = 0; i < half; i++) {
        const double angle = kTwoPi * i / n;
        cosTable[i] = static_cast<float>(std::cos(angle));
        sinTable[i] = -static_cast<float>(std::sin(angle));
    }
    tables->cosTables[logm] = cosTable;
    tables->sinTables[logm] = sinTable;
    return true;
}

// Builds the bit-reversal table of a size; false (and no table) when memory
// runs out.
bool buildReorder(uint16_t **reorderTables, int logm) {
    const int n = 1 << logm;
    uint16_t *table = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * n));
    if (table == nullptr) return false;
    for (int i = 0; i < n; i++) {
        int reversed = 0;
        for (int bit = 0; bit < logm; bit++)
            if (i & (1 << bit)) reversed |= 1 << (logm - 1 - bit);
        table[i] = static_cast<uint16_t>(reversed);
    }
    reorderTables[logm] = table;
    return true;
}

// Bit-reversal permutation of one array; the index table of the size is
// built the first time the size is met (an array whose table cannot be built
// stays as it is).
void fft_reorder(uint16_t **reorderTables, double *x, int logm) {
    if (reorderTables[logm] == nullptr && !buildReorder(reorderTables, logm)) return;
    const uint16_t *table = reorderTables[logm];
    const int n = 1 << logm;
    for (int i = 0; i < n; i++) {
        const int r = table[i];
        if (r > i) {
            const double t = x[i];
            x[i] = x[r];
            x[r] = t;
        }
    }
}

} // namespace

extern "C" void fft_initialize(FftTables *tables) {
    tables->cosTables = static_cast<float **>(std::calloc(kFftSlots, sizeof(float *)));
    tables->sinTables = static_cast<float **>(std::calloc(kFftSlots, sizeof(float *)));
    tables->reorderTables = static_cast<uint16_t **>(std::calloc(kFftSlots, sizeof(uint16_t *)));
}

bool fftBuildTables(FftTables *tables) {
    if (tables->cosTables == nullptr || tables->sinTables == nullptr ||
        tables->reorderTables == nullptr)
        return false;
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        if (tables->cosTables[logm] == nullptr) {
            std::free(tables->sinTables[logm]);
            tables->sinTables[logm] = nullptr;
            if (!buildTwiddles(tables, logm)) return false;
        }
        if (tables->reorderTables[logm] == nullptr && !buildReorder(tables->reorderTables, logm))
            return false;
    }
    return true;
}

extern "C" void fft_terminate(FftTables *tables) {
    for (int i = 0; i < kFftSlots; i++) {
        if (tables->cosTables != nullptr && tables->cosTables[i] != nullptr)
            std::free(tables->cosTables[i]);
        if (tables->sinTables != nullptr && tables->sinTables[i] != nullptr)
            std::free(tables->sinTables[i]);
        if (tables->reorderTables != nullptr && tables->reorderTables[i] != nullptr)
            std::free(tables->reorderTables[i]);
    }
    std::free(tables->cosTables);
    std::free(tables->sinTables);
    std::free(tables->reorderTables);
    tables->cosTables = nullptr;
    tables->sinTables = nullptr;
    tables->reorderTables = nullptr;
}

extern "C" void fft(FftTables *tables, double *re, double *im, int logm) {
    if (logm > kFftMaxLog) failSize("fft size too big\n");
    if (logm <= 0) return;

    if (tables->cosTables[logm] == nullptr) {
        if (tables->sinTables[logm] != nullptr) {
            std::free(tables->sinTables[logm]);
            tables->sinTables[logm] = nullptr;
        }
        // Without memory for the tables the arrays stay as they are.
        if (!buildTwiddles(tables, logm)) return;
    }
    const float *cosTable = tables->cosTables[logm];
    const float *sinTable = tables->sinTables[logm];

    if (tables->reorderTables[logm] == nullptr && !buildReorder(tables->reorderTables, logm))
        return;
    fft_reorder(tables->reorderTables, re, logm);
    fft_reorder(tables->reorderTables, im, logm);

    const int n = 1 << logm;

    // First pass: the only twiddle is 1.
    for (int g = 0; g < n; g += 2) {
        const double a = re[g + 1], b = im[g + 1];
        re[g + 1] = re[g] - a;
        im[g + 1] = im[g] - b;
        re[g] += a;
        im[g] += b;
    }

    // Remaining passes; every butterfly of one twiddle is done while the
    // twiddle is at hand.
    for (int m = 2, stride = n / 4; m < n; m *= 2, stride /= 2) {
        for (int j = 0; j < m; j++) {
            const double c = cosTable[j * stride];
            const double s = sinTable[j * stride];
            for (int top = j; top < n; top += 2 * m) {
                const int bottom = top + m;
                const double a = re[bottom];
                const double b = im[bottom];
                const double pr = a * c - b * s;
                const double pi = a * s + b * c;
                re[bottom] = re[top] - pr;
                im[bottom] = im[top] - pi;
                re[top] += pr;
                im[top] += pi;
            }
        }
    }
}

extern "C" void rfft(FftTables *tables, double *x, int logm) {
    if (logm > kRfftMaxLog) failSize("rfft size too big\n");
    if (logm <= 0) return;

    const int n = 1 << logm;
    double imag[1 << kRfftMaxLog];
    for (int i = 0; i < n; i++) imag[i] = 0.0;
    fft(tables, x, imag, logm);
    for (int i = 0; i < n / 2; i++) x[n / 2 + i] = imag[i];
}

extern "C" void ffti(FftTables *tables, double *re, double *im, int logm) {
    // Exchanging real and imaginary parts around a forward transform gives
    // the inverse; the results land in the exchanged arrays, so no copy.
    fft(tables, im, re, logm);
    if (logm <= 0) return;
    const int n = 1 << logm;
    const double scale = 1.0 / n;
    for (int i = 0; i < n; i++) {
        re[i] *= scale;
        im[i] *= scale;
    }
}
