// The vector variants of the kernel table, written once with Highway and
// compiled for each of its targets (SSE4, AVX2, AVX-512, NEON, ...). The
// file is compiled once per target through foreach_target; the table of the
// best target this processor runs is picked at run time.
//
// Every kernel does the same operations in the same order as the portable
// one (products and sums kept apart, never fused), so all variants give the
// same bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/dsp_kernels_hwy.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "dsp/dsp_kernels_vector.h"
#include "dsp/fft_pass_scalar.h"
#include "dsp/filter_scalar.h"
#include "dsp/quantize_scalar.h"

HWY_BEFORE_NAMESPACE();
namespace nuboenc_dsp {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using Tag = hn::ScalableTag<double>;
using Vec = hn::Vec<Tag>;

// (xr + i xi) * (wr + i wi), written to (pr, pi).
template <class V>
HWY_INLINE void multiply(V xr, V xi, V wr, V wi, V &pr, V &pi) {
    pr = hn::Sub(hn::Mul(xr, wr), hn::Mul(xi, wi));
    pi = hn::Add(hn::Mul(xr, wi), hn::Mul(xi, wr));
}

// Radix-4 butterflies of one vector of positions j.. of the group starting
// at b, on vectors of the tag D.
template <class D>
HWY_INLINE void radix4Vector(D d, double *re, double *im, int b, int j, int m,
                             const double *tw) {
    using V = hn::Vec<D>;
    const int i0 = b + j, i1 = i0 + m, i2 = i1 + m, i3 = i2 + m;
    V r1, q1, r2, q2, r3, q3;
    multiply(hn::LoadU(d, re + i1), hn::LoadU(d, im + i1), hn::LoadU(d, tw + 2 * m + j),
             hn::LoadU(d, tw + 3 * m + j), r1, q1);
    multiply(hn::LoadU(d, re + i2), hn::LoadU(d, im + i2), hn::LoadU(d, tw + j),
             hn::LoadU(d, tw + m + j), r2, q2);
    multiply(hn::LoadU(d, re + i3), hn::LoadU(d, im + i3), hn::LoadU(d, tw + 4 * m + j),
             hn::LoadU(d, tw + 5 * m + j), r3, q3);
    const V r0 = hn::LoadU(d, re + i0), q0 = hn::LoadU(d, im + i0);
    const V sr = hn::Add(r0, r1), si = hn::Add(q0, q1);
    const V dr = hn::Sub(r0, r1), di = hn::Sub(q0, q1);
    const V tr = hn::Add(r2, r3), ti = hn::Add(q2, q3);
    const V ur = hn::Sub(r2, r3), ui = hn::Sub(q2, q3);
    hn::StoreU(hn::Add(sr, tr), d, re + i0);
    hn::StoreU(hn::Add(si, ti), d, im + i0);
    hn::StoreU(hn::Sub(sr, tr), d, re + i2);
    hn::StoreU(hn::Sub(si, ti), d, im + i2);
    hn::StoreU(hn::Add(dr, ui), d, re + i1);
    hn::StoreU(hn::Sub(di, ur), d, im + i1);
    hn::StoreU(hn::Sub(dr, ui), d, re + i3);
    hn::StoreU(hn::Add(di, ur), d, im + i3);
}

// The whole pass on vectors of the tag D, whose lane count divides m.
template <class D>
HWY_INLINE void radix4Pass(D d, double *re, double *im, int n, int m, const double *tw) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int b = 0; b < n; b += 4 * m)
        for (int j = 0; j < m; j += lanes) radix4Vector(d, re, im, b, j, m, tw);
}

void FftRadix2Pass(double *re, double *im, int n) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int g = 0;
    for (; g + 2 * lanes <= n; g += 2 * lanes) {
        Vec ar, br, ai, bi;
        hn::LoadInterleaved2(d, re + g, ar, br);
        hn::LoadInterleaved2(d, im + g, ai, bi);
        hn::StoreInterleaved2(hn::Add(ar, br), hn::Sub(ar, br), d, re + g);
        hn::StoreInterleaved2(hn::Add(ai, bi), hn::Sub(ai, bi), d, im + g);
    }
    dsp_scalar::radix2Pass(re, im, n, g);
}

// The first radix-4 pass (1-point blocks, no twiddles): each vector holds
// one point of as many groups as it has lanes.
void radix4FirstPass(double *re, double *im, int n) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int b = 0;
    for (; b + 4 * lanes <= n; b += 4 * lanes) {
        Vec r0, r1, r2, r3, q0, q1, q2, q3;
        hn::LoadInterleaved4(d, re + b, r0, r1, r2, r3);
        hn::LoadInterleaved4(d, im + b, q0, q1, q2, q3);
        const Vec sr = hn::Add(r0, r1), si = hn::Add(q0, q1);
        const Vec dr = hn::Sub(r0, r1), di = hn::Sub(q0, q1);
        const Vec tr = hn::Add(r2, r3), ti = hn::Add(q2, q3);
        const Vec ur = hn::Sub(r2, r3), ui = hn::Sub(q2, q3);
        hn::StoreInterleaved4(hn::Add(sr, tr), hn::Add(dr, ui), hn::Sub(sr, tr), hn::Sub(dr, ui),
                              d, re + b);
        hn::StoreInterleaved4(hn::Add(si, ti), hn::Sub(di, ur), hn::Sub(si, ti), hn::Add(di, ur),
                              d, im + b);
    }
    dsp_scalar::radix4Pass(re, im, n, 1, nullptr, b / 4);
}

void FftRadix4Pass(double *re, double *im, int n, int m, const double *twiddles) {
    const Tag full;
    const int lanes = static_cast<int>(hn::Lanes(full));
    // Block sizes are powers of two, so a vector no wider than m fills
    // whole rows; narrow blocks take narrower vectors where the target has
    // them.
    if (m == 1) {
        radix4FirstPass(re, im, n);
    } else if (m >= lanes) {
        radix4Pass(full, re, im, n, m, twiddles);
    } else if (m >= 4 && hn::Lanes(hn::CappedTag<double, 4>()) == 4) {
        radix4Pass(hn::CappedTag<double, 4>(), re, im, n, m, twiddles);
    } else if (m >= 2 && hn::Lanes(hn::CappedTag<double, 2>()) == 2) {
        radix4Pass(hn::CappedTag<double, 2>(), re, im, n, m, twiddles);
    } else {
        dsp_scalar::radix4Pass(re, im, n, m, twiddles, 0);
    }
}

// The split in whole vectors of lines from line 1, each line's mirror read
// as a reversed vector; the lines a vector does not fill go scalar.
void FftRealSplit(const double *zr, const double *zi, const double *cosSin, double *x, int n) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int half = n / 2;
    const double *c = cosSin, *s = cosSin + half;
    const Vec h = hn::Set(d, 0.5);
    int k = 1;
    for (; k + lanes <= half; k += lanes) {
        const int mirror = half - k - lanes + 1; // lowest of the mirrored lines
        const Vec ar = hn::LoadU(d, zr + k), ai = hn::LoadU(d, zi + k);
        const Vec br = hn::Reverse(d, hn::LoadU(d, zr + mirror));
        const Vec bi = hn::Reverse(d, hn::LoadU(d, zi + mirror));
        const Vec ck = hn::LoadU(d, c + k), sk = hn::LoadU(d, s + k);
        const Vec er = hn::Mul(h, hn::Add(ar, br));
        const Vec ei = hn::Mul(h, hn::Sub(ai, bi));
        const Vec oddR = hn::Mul(h, hn::Add(ai, bi));
        const Vec oddI = hn::Mul(h, hn::Sub(br, ar));
        hn::StoreU(hn::Add(hn::Add(er, hn::Mul(ck, oddR)), hn::Mul(sk, oddI)), d, x + k);
        hn::StoreU(hn::Sub(hn::Add(ei, hn::Mul(ck, oddI)), hn::Mul(sk, oddR)), d, x + half + k);
    }
    dsp_scalar::realSplit(zr, zi, cosSin, x, n, k);
}

// Whole vectors of the product; returns where the scalar tail starts.
template <bool kConjugate>
int multiplyVectors(double *re, double *im, const double *wr, const double *wi, int count) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        const Vec a = hn::LoadU(d, re + k), b = hn::LoadU(d, im + k);
        const Vec c = hn::LoadU(d, wr + k), s = hn::LoadU(d, wi + k);
        if (kConjugate) {
            hn::StoreU(hn::Add(hn::Mul(a, c), hn::Mul(b, s)), d, re + k);
            hn::StoreU(hn::Sub(hn::Mul(b, c), hn::Mul(a, s)), d, im + k);
        } else {
            hn::StoreU(hn::Sub(hn::Mul(a, c), hn::Mul(b, s)), d, re + k);
            hn::StoreU(hn::Add(hn::Mul(a, s), hn::Mul(b, c)), d, im + k);
        }
    }
    return k;
}

void ComplexMultiply(double *re, double *im, const double *wr, const double *wi, int count) {
    const int k = multiplyVectors<false>(re, im, wr, wi, count);
    dsp_scalar::complexMultiply(re, im, wr, wi, k, count);
}

void ComplexMultiplyConjugate(double *re, double *im, const double *wr, const double *wi,
                              int count) {
    const int k = multiplyVectors<true>(re, im, wr, wi, count);
    dsp_scalar::complexMultiplyConjugate(re, im, wr, wi, k, count);
}

// The classic quantizer's step, a vector of lines at a time: the rounding
// trick, the gather of the corrections and the exact integer sum of squares
// are the scalar kernel's operations lane by lane.
double ScaleAndQuantize(double *magnitudes, double factor, const double *quantAdjust,
                        int *quantized, int count) {
    const Tag d;
    const hn::RebindToSigned<Tag> di;
    const hn::Rebind<int32_t, Tag> d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const Vec f = hn::Set(d, factor);
    const Vec zero = hn::Zero(d);
    const Vec largest = hn::Set(d, dsp_scalar::kLargestQuantized);
    const Vec shift = hn::Set(d, 6755399441055744.0);
    Vec sum = zero;
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Vec m = hn::Mul(hn::LoadU(d, magnitudes + i), f);
        hn::StoreU(m, d, magnitudes + i);
        // NaN fails the comparison and becomes 0, as in the scalar kernel.
        const Vec v = hn::IfThenElseZero(hn::Ge(m, zero), hn::Min(m, largest));
        // v + 1.5 * 2^52 holds round(v) in its low mantissa bits: the
        // table index without a conversion.
        const Vec shifted = hn::Add(v, shift);
        const auto k = hn::Sub(hn::BitCast(di, shifted), hn::BitCast(di, shift));
        const Vec adjust = hn::GatherIndex(d, quantAdjust, k);
        const Vec q = hn::Sub(hn::Add(hn::Add(v, adjust), shift), shift);
        hn::StoreU(hn::DemoteTo(d32, q), d32, quantized + i);
        sum = hn::Add(sum, hn::Mul(q, q));
    }
    return hn::GetLane(hn::SumOfLanes(d, sum)) +
           dsp_scalar::scaleAndQuantize(magnitudes, factor, quantAdjust, quantized, i, count);
}

void ThreeQuarterPower(const double *x, double *out, int count) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Vec a = hn::Abs(hn::LoadU(d, x + i));
        hn::StoreU(hn::Sqrt(hn::Mul(a, hn::Sqrt(a))), d, out + i);
    }
    dsp_scalar::threeQuarterPower(x, out, i, count);
}

bool QuantizeMagnitudes(const double *magnitudes, const bool *negative, double multiplier,
                        double roundingOffset, int *quantized, int count) {
    const Tag d;
    const hn::Rebind<int32_t, Tag> d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const Vec m = hn::Set(d, multiplier);
    const Vec offset = hn::Set(d, roundingOffset);
    const Vec largest = hn::Set(d, dsp_scalar::kLargestQuantized);
    Vec peak = hn::Zero(d);
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Vec t =
            hn::Min(hn::Floor(hn::Add(hn::Mul(hn::LoadU(d, magnitudes + i), m), offset)), largest);
        peak = hn::Max(peak, t);
        hn::StoreU(hn::DemoteTo(d32, t), d32, quantized + i);
    }
    for (int k = 0; k < i; k++)
        if (negative[k]) quantized[k] = -quantized[k];
    const bool any = hn::GetLane(hn::MaxOfLanes(d, peak)) > 0.0;
    return dsp_scalar::quantizeMagnitudes(magnitudes, negative, multiplier, roundingOffset,
                                          quantized, i, count) ||
           any;
}

// One term of a phase sum for the vector of outputs from b on.
HWY_INLINE Vec phaseTerm(Tag d, Vec evenTap, Vec oddTap, const double *even, const double *odd,
                         int b, int i, int pairs) {
    const Vec e = hn::Add(hn::LoadU(d, even + b + i), hn::LoadU(d, even + b + 2 * pairs - i));
    const Vec o = hn::Add(hn::LoadU(d, odd + b + i), hn::LoadU(d, odd + b + 2 * pairs - 1 - i));
    return hn::Add(hn::Mul(evenTap, e), hn::Mul(oddTap, o));
}

// Four vectors of outputs from j on, their sums kept apart (the taps are
// read once for all four).
HWY_INLINE void phaseOutputs4(Tag d, const double *taps, const double *even, const double *odd,
                              int pairs, int j, double *out) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int b0 = j, b1 = j + lanes, b2 = j + 2 * lanes, b3 = j + 3 * lanes;
    const Vec centre = hn::Set(d, taps[2 * pairs]);
    Vec s0 = hn::Mul(centre, hn::LoadU(d, even + b0 + pairs));
    Vec s1 = hn::Mul(centre, hn::LoadU(d, even + b1 + pairs));
    Vec s2 = hn::Mul(centre, hn::LoadU(d, even + b2 + pairs));
    Vec s3 = hn::Mul(centre, hn::LoadU(d, even + b3 + pairs));
    for (int i = 0; i < pairs; i++) {
        const Vec et = hn::Set(d, taps[2 * i]), ot = hn::Set(d, taps[2 * i + 1]);
        s0 = hn::Add(s0, phaseTerm(d, et, ot, even, odd, b0, i, pairs));
        s1 = hn::Add(s1, phaseTerm(d, et, ot, even, odd, b1, i, pairs));
        s2 = hn::Add(s2, phaseTerm(d, et, ot, even, odd, b2, i, pairs));
        s3 = hn::Add(s3, phaseTerm(d, et, ot, even, odd, b3, i, pairs));
    }
    hn::StoreU(s0, d, out + b0);
    hn::StoreU(s1, d, out + b1);
    hn::StoreU(s2, d, out + b2);
    hn::StoreU(s3, d, out + b3);
}

void HalfBandPhases(const double *taps, const double *even, const double *odd, int pairs,
                    int count, double *out) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int j = 0;
    for (; j + 4 * lanes <= count; j += 4 * lanes)
        phaseOutputs4(d, taps, even, odd, pairs, j, out);
    for (; j + lanes <= count; j += lanes) {
        Vec sum = hn::Mul(hn::Set(d, taps[2 * pairs]), hn::LoadU(d, even + j + pairs));
        for (int i = 0; i < pairs; i++)
            sum = hn::Add(sum, phaseTerm(d, hn::Set(d, taps[2 * i]), hn::Set(d, taps[2 * i + 1]),
                                         even, odd, j, i, pairs));
        hn::StoreU(sum, d, out + j);
    }
    dsp_scalar::halfBandPhases(taps, even, odd, pairs, j, count, out);
}

void FoldWindow5(const double *window, const double *samples, int count, double *out) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int q = 0;
    const double *s1 = samples + count, *s2 = s1 + count, *s3 = s2 + count, *s4 = s3 + count;
    const double *w1 = window + count, *w2 = w1 + count, *w3 = w2 + count, *w4 = w3 + count;
    for (; q + lanes <= count; q += lanes) {
        Vec sum = hn::Mul(hn::LoadU(d, samples + q), hn::LoadU(d, window + q));
        sum = hn::Add(sum, hn::Mul(hn::LoadU(d, s1 + q), hn::LoadU(d, w1 + q)));
        sum = hn::Add(sum, hn::Mul(hn::LoadU(d, s2 + q), hn::LoadU(d, w2 + q)));
        sum = hn::Add(sum, hn::Mul(hn::LoadU(d, s3 + q), hn::LoadU(d, w3 + q)));
        sum = hn::Add(sum, hn::Mul(hn::LoadU(d, s4 + q), hn::LoadU(d, w4 + q)));
        hn::StoreU(sum, d, out + q);
    }
    dsp_scalar::foldWindow5(window, samples, q, count, out);
}

void RotateGathered(const double *x, const int32_t *index, const double *cr, const double *ci,
                    double *outRe, double *outIm, int count) {
    const Tag d;
    const hn::RebindToSigned<Tag> di;
    const hn::Rebind<int32_t, Tag> d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto one = hn::Set(di, 1);
    int a = 0;
    for (; a + lanes <= count; a += lanes) {
        const auto at = hn::PromoteTo(di, hn::LoadU(d32, index + a));
        const Vec first = hn::GatherIndex(d, x, at);
        const Vec second = hn::GatherIndex(d, x, hn::Sub(at, one));
        const Vec c = hn::LoadU(d, cr + a), s = hn::LoadU(d, ci + a);
        hn::StoreU(hn::Sub(hn::Mul(first, c), hn::Mul(second, s)), d, outRe + a);
        hn::StoreU(hn::Add(hn::Mul(first, s), hn::Mul(second, c)), d, outIm + a);
    }
    dsp_scalar::rotateGathered(x, index, cr, ci, outRe, outIm, a, count);
}

// Whole vectors of bands from 0 on, each band's mirror read as a reversed
// vector; the bands a vector does not fill go scalar.
void CombineMirrored(const double *zr, const double *zi, const double *pr, const double *pi,
                     const double *qr, const double *qi, double *re, double *im, int count) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        const int mirror = count - k - lanes; // lowest of the mirrored bands
        const Vec ar = hn::LoadU(d, zr + k), ai = hn::LoadU(d, zi + k);
        const Vec br = hn::Reverse(d, hn::LoadU(d, zr + mirror));
        const Vec bi = hn::Neg(hn::Reverse(d, hn::LoadU(d, zi + mirror)));
        const Vec p = hn::LoadU(d, pr + k), pj = hn::LoadU(d, pi + k);
        const Vec q = hn::LoadU(d, qr + k), qj = hn::LoadU(d, qi + k);
        const Vec r = hn::Sub(hn::Add(hn::Sub(hn::Mul(p, ar), hn::Mul(pj, ai)), hn::Mul(q, br)),
                              hn::Mul(qj, bi));
        const Vec m = hn::Add(hn::Add(hn::Add(hn::Mul(p, ai), hn::Mul(pj, ar)), hn::Mul(q, bi)),
                              hn::Mul(qj, br));
        hn::StoreU(r, d, re + k);
        hn::StoreU(m, d, im + k);
    }
    dsp_scalar::combineMirrored(zr, zi, pr, pi, qr, qi, re, im, k, count);
}

// A vector of columns at a time down the rows, the row before kept in
// registers.
void SlotCorrelations(const double *re, const double *im, int stride, int rows, int count,
                      double *power, double *crossRe, double *crossIm) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        Vec pr = hn::LoadU(d, re + k), pi = hn::LoadU(d, im + k);
        Vec sum = hn::Zero(d), cr = hn::Zero(d), ci = hn::Zero(d);
        for (int l = 1; l <= rows; l++) {
            const Vec r = hn::LoadU(d, re + l * stride + k), i = hn::LoadU(d, im + l * stride + k);
            sum = hn::Add(sum, hn::Add(hn::Mul(r, r), hn::Mul(i, i)));
            cr = hn::Add(cr, hn::Add(hn::Mul(r, pr), hn::Mul(i, pi)));
            ci = hn::Add(ci, hn::Sub(hn::Mul(i, pr), hn::Mul(r, pi)));
            pr = r;
            pi = i;
        }
        hn::StoreU(sum, d, power + k);
        hn::StoreU(cr, d, crossRe + k);
        hn::StoreU(ci, d, crossIm + k);
    }
    dsp_scalar::slotCorrelations(re, im, stride, rows, k, count, power, crossRe, crossIm);
}

void PairDownmixEnergies(const double *lre, const double *lim, const double *rre, const double *rim,
                         int stride, int rows, int count, double *pair, double *sum) {
    const Tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const Vec half = hn::Set(d, 0.5);
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        Vec p = hn::Zero(d), s = hn::Zero(d);
        for (int l = 0; l < rows; l++) {
            const int at = l * stride + k;
            const Vec lr = hn::LoadU(d, lre + at), li = hn::LoadU(d, lim + at);
            const Vec rr = hn::LoadU(d, rre + at), ri = hn::LoadU(d, rim + at);
            const Vec e = hn::Add(hn::Add(hn::Add(hn::Mul(lr, lr), hn::Mul(li, li)), hn::Mul(rr, rr)),
                                  hn::Mul(ri, ri));
            p = hn::Add(p, hn::Mul(half, e));
            const Vec mr = hn::Mul(half, hn::Add(lr, rr)), mi = hn::Mul(half, hn::Add(li, ri));
            s = hn::Add(s, hn::Add(hn::Mul(mr, mr), hn::Mul(mi, mi)));
        }
        hn::StoreU(p, d, pair + k);
        hn::StoreU(s, d, sum + k);
    }
    dsp_scalar::pairDownmixEnergies(lre, lim, rre, rim, stride, rows, k, count, pair, sum);
}

DspKernels MakeKernels() {
    DspKernels kernels{};
    kernels.name = hwy::TargetName(HWY_TARGET);
    kernels.fftRadix2Pass = FftRadix2Pass;
    kernels.fftRadix4Pass = FftRadix4Pass;
    kernels.fftRealSplit = FftRealSplit;
    kernels.complexMultiply = ComplexMultiply;
    kernels.complexMultiplyConjugate = ComplexMultiplyConjugate;
    kernels.scaleAndQuantize = ScaleAndQuantize;
    kernels.threeQuarterPower = ThreeQuarterPower;
    kernels.quantizeMagnitudes = QuantizeMagnitudes;
    kernels.halfBandPhases = HalfBandPhases;
    kernels.foldWindow5 = FoldWindow5;
    kernels.rotateGathered = RotateGathered;
    kernels.combineMirrored = CombineMirrored;
    kernels.slotCorrelations = SlotCorrelations;
    kernels.pairDownmixEnergies = PairDownmixEnergies;
    return kernels;
}

} // namespace HWY_NAMESPACE
} // namespace nuboenc_dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuboenc_dsp {
HWY_EXPORT(MakeKernels);
} // namespace nuboenc_dsp

bool bestVectorDspKernels(DspKernels *kernels) {
    *kernels = HWY_DYNAMIC_DISPATCH(nuboenc_dsp::MakeKernels)();
    return true;
}

// Restricting the supported targets to one at a time makes the dispatcher
// pick each in turn. This changes a process-wide setting, so it is for
// tests and benchmarks, not for use while encoders run on other threads.
int vectorDspVariants(DspKernels *out, int capacity) {
    int count = 0;
    // Lower bits are the better targets.
    for (int64_t targets = hwy::SupportedTargets() & HWY_TARGETS; targets != 0;
         targets &= targets - 1) {
        if (count == capacity) break;
        hwy::SetSupportedTargetsForTest(targets & -targets);
        out[count++] = HWY_DYNAMIC_DISPATCH(nuboenc_dsp::MakeKernels)();
    }
    hwy::SetSupportedTargetsForTest(0);
    return count;
}
#endif // HWY_ONCE
