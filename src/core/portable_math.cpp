// Double-double elementary functions (core/portable_math.h). The error-free
// sum and product are Knuth's and Dekker's (the product through Veltkamp's
// split, without a fused multiply-add); the series are summed to beyond
// 2^-106 of their first term. The constants are the leading doubles of pi/2,
// pi/4 and ln 2 (their hex values from a 400-bit evaluation).
#include "core/portable_math.h"

#include <cmath>

namespace {

// pi/2 = kHalfPi1 + kHalfPi2 + kHalfPi3 to about 160 bits.
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
// ln 2 likewise.
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Mid = 0x1.abc9e3b39803fp-56;
constexpr double kLn2Lo = 0x1.7b57a079a1934p-111;

DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// |a| >= |b| (or a == 0).
DoubleDouble quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

void split(double a, double *hi, double *lo) {
    const double c = 134217729.0 * a; // 2^27 + 1
    *hi = c - (c - a);
    *lo = a - *hi;
}

DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, &ah, &al);
    split(b, &bh, &bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DoubleDouble dd(double a) {
    return {a, 0.0};
}

DoubleDouble ddNeg(DoubleDouble a) {
    return {-a.hi, -a.lo};
}

DoubleDouble ddSub(DoubleDouble a, DoubleDouble b) {
    return ddAdd(a, ddNeg(b));
}

DoubleDouble ddScale(DoubleDouble a, double power) {
    return {a.hi * power, a.lo * power};
}

DoubleDouble ddSqrt(DoubleDouble a) {
    if (a.hi <= 0.0) return dd(0.0);
    const double s = std::sqrt(a.hi); // correctly rounded everywhere
    const DoubleDouble e = ddSub(a, twoProduct(s, s));
    return quickTwoSum(s, e.hi / (2.0 * s));
}

DoubleDouble ddDivInt(DoubleDouble a, int divisor) {
    return ddDiv(a, dd(static_cast<double>(divisor)));
}

// The series' coefficients, computed once (the four operations only):
// (-1)^k / (2k+1)! and (-1)^k / (2k)! for sin and cos on |x| <= pi/4
// (17 terms: the last below 2^-150 of the first), 1/k! for e^r on
// |r| <= 0.35 (26 terms: below 2^-120), 1/(2k+1) for atanh and atan
// (27 terms).
constexpr int kSinCosTerms = 17;
constexpr int kExpTerms = 26;
constexpr int kOddTerms = 27;
struct Coefficients {
    DoubleDouble sine[kSinCosTerms], cosine[kSinCosTerms];
    DoubleDouble exp[kExpTerms];
    DoubleDouble odd[kOddTerms];
    Coefficients() {
        // 1/n! for n < 2 kSinCosTerms (more than kExpTerms).
        static_assert(2 * kSinCosTerms >= kExpTerms, "the factorials cover the series of e^r");
        DoubleDouble inverseFactorial[2 * kSinCosTerms];
        inverseFactorial[0] = dd(1.0);
        for (int n = 1; n < 2 * kSinCosTerms; n++)
            inverseFactorial[n] = ddDivInt(inverseFactorial[n - 1], n);
        for (int k = 0; k < kSinCosTerms; k++) {
            const bool odd = k % 2 != 0;
            cosine[k] = odd ? ddNeg(inverseFactorial[2 * k]) : inverseFactorial[2 * k];
            sine[k] = odd ? ddNeg(inverseFactorial[2 * k + 1]) : inverseFactorial[2 * k + 1];
        }
        for (int n = 0; n < kExpTerms; n++) exp[n] = inverseFactorial[n];
        for (int k = 0; k < kOddTerms; k++) odd[k] = ddDivInt(dd(1.0), 2 * k + 1);
    }
};

const Coefficients &coefficients() {
    static const Coefficients c;
    return c;
}

// sum_k c[k] t^k by Horner's rule.
DoubleDouble horner(const DoubleDouble *c, int count, DoubleDouble t) {
    DoubleDouble sum = c[count - 1];
    for (int k = count - 2; k >= 0; k--) sum = ddAdd(ddMul(sum, t), c[k]);
    return sum;
}

// sum_k (sign)^k t^(2k+1) / (2k+1), sign -1 for atan and +1 for atanh.
DoubleDouble oddSeries(DoubleDouble t, int count, bool alternating) {
    const Coefficients &c = coefficients();
    DoubleDouble signedOdd[kOddTerms];
    for (int k = 0; k < count; k++)
        signedOdd[k] = alternating && k % 2 ? ddNeg(c.odd[k]) : c.odd[k];
    return ddMul(t, horner(signedOdd, count, ddMul(t, t)));
}

// sin and cos of x, |x| <= pi/4.
void sinCosSmall(DoubleDouble x, DoubleDouble *sine, DoubleDouble *cosine) {
    const Coefficients &c = coefficients();
    const DoubleDouble square = ddMul(x, x);
    *sine = ddMul(x, horner(c.sine, kSinCosTerms, square));
    *cosine = horner(c.cosine, kSinCosTerms, square);
}

// (sin, cos) of x + quadrant * pi/2 from those of x.
void rotate(int64_t quadrant, DoubleDouble *sine, DoubleDouble *cosine) {
    const DoubleDouble s = *sine, c = *cosine;
    switch (quadrant & 3) {
    case 0:
        break;
    case 1:
        *sine = c;
        *cosine = ddNeg(s);
        break;
    case 2:
        *sine = ddNeg(s);
        *cosine = ddNeg(c);
        break;
    default:
        *sine = ddNeg(c);
        *cosine = s;
        break;
    }
    // No negative zero from the reflections.
    if (sine->hi == 0.0) *sine = dd(0.0);
    if (cosine->hi == 0.0) *cosine = dd(0.0);
}

void sinCosOfDouble(double x, DoubleDouble *sine, DoubleDouble *cosine) {
    // x - k pi/2 with pi/2 to 160 bits: k P1 and k P2 are exact products,
    // so the cancellation near a multiple of pi/2 loses nothing.
    const double k = std::nearbyint(x * (1.0 / kHalfPi1));
    DoubleDouble r = ddSub(dd(x), twoProduct(k, kHalfPi1));
    r = ddSub(r, twoProduct(k, kHalfPi2));
    r = ddSub(r, dd(k * kHalfPi3));
    sinCosSmall(r, sine, cosine);
    rotate(static_cast<int64_t>(k), sine, cosine);
}

// e^r for |r| <= 0.35.
DoubleDouble expSmall(DoubleDouble r) {
    return horner(coefficients().exp, kExpTerms, r);
}

DoubleDouble expDd(DoubleDouble x) {
    const double k = std::nearbyint(x.hi * (1.0 / kLn2Hi));
    DoubleDouble r = ddSub(x, twoProduct(k, kLn2Hi));
    r = ddSub(r, twoProduct(k, kLn2Mid));
    r = ddSub(r, dd(k * kLn2Lo));
    const DoubleDouble e = expSmall(r);
    const int power = static_cast<int>(k);
    return {std::ldexp(e.hi, power), std::ldexp(e.lo, power)}; // exact scalings
}

// log x for a normal x > 0: x = 2^e m with sqrt(1/2) <= m < sqrt(2), and
// log m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172 (24 terms of
// s^(2k+1) / (2k+1): the last below 2^-120).
DoubleDouble logDd(double x) {
    int e = 0;
    double m = std::frexp(x, &e); // exact: 1/2 <= m < 1
    if (m < 0.70710678118654752) {
        m *= 2.0;
        e -= 1;
    }
    const DoubleDouble s = ddDiv(dd(m - 1.0), twoSum(m, 1.0)); // m - 1 is exact
    const DoubleDouble sum = oddSeries(s, 24, false);
    const double ed = static_cast<double>(e);
    DoubleDouble log2Part = ddAdd(twoProduct(ed, kLn2Hi), twoProduct(ed, kLn2Mid));
    log2Part = ddAdd(log2Part, dd(ed * kLn2Lo));
    return ddAdd(log2Part, ddScale(sum, 2.0));
}

// atan x for |x| <= 1: two halvings, atan x = 2 atan(x / (1 + sqrt(1 + x^2))),
// bring |x| to tan(pi/16) < 0.2 (27 terms of the series: the last below
// 2^-120).
DoubleDouble atanSmall(DoubleDouble x) {
    for (int halving = 0; halving < 2; halving++) {
        const DoubleDouble root = ddSqrt(ddAdd(dd(1.0), ddMul(x, x)));
        x = ddDiv(x, ddAdd(dd(1.0), root));
    }
    const DoubleDouble sum = oddSeries(x, kOddTerms, true);
    return ddScale(sum, 4.0);
}

} // namespace

DoubleDouble ddAdd(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble s = twoSum(a.hi, b.hi);
    const DoubleDouble t = twoSum(a.lo, b.lo);
    DoubleDouble r = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(r.hi, r.lo + t.lo);
}

DoubleDouble ddMul(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble ddDiv(DoubleDouble a, DoubleDouble b) {
    // Three quotient digits, each from the remainder the last one leaves.
    const double q1 = a.hi / b.hi;
    DoubleDouble r = ddSub(a, ddMul(dd(q1), b));
    const double q2 = r.hi / b.hi;
    r = ddSub(r, ddMul(dd(q2), b));
    const double q3 = r.hi / b.hi;
    const DoubleDouble q = quickTwoSum(q1, q2);
    return ddAdd(q, dd(q3));
}

void sinCosTurnsDd(int64_t num, int64_t den, DoubleDouble *sine, DoubleDouble *cosine) {
    // 4 num / den = quadrant + r / den, 0 <= r < den, exactly in integers;
    // the angle left, (r / den) pi/2, is taken from the nearer end of its
    // quadrant, so the series always sees at most pi/4.
    int64_t r = (4 * (num % den)) % (4 * den);
    if (r < 0) r += 4 * den;
    int64_t quadrant = r / den;
    r -= quadrant * den;
    const bool upper = 2 * r > den;
    const int64_t part = upper ? den - r : r;
    const DoubleDouble halfPi = twoSum(kHalfPi1, kHalfPi2);
    const DoubleDouble x =
        ddMul(ddDiv(dd(static_cast<double>(part)), dd(static_cast<double>(den))), halfPi);
    DoubleDouble s, c;
    sinCosSmall(x, &s, &c);
    if (upper) {
        // The angle is pi/2 - x: sin and cos exchanged.
        *sine = c;
        *cosine = s;
    } else {
        *sine = s;
        *cosine = c;
    }
    rotate(quadrant, sine, cosine);
}

void sinCosTurns(int64_t num, int64_t den, double *sine, double *cosine) {
    DoubleDouble s, c;
    sinCosTurnsDd(num, den, &s, &c);
    *sine = ddRound(s);
    *cosine = ddRound(c);
}

double portableSin(double x) {
    DoubleDouble s, c;
    sinCosOfDouble(x, &s, &c);
    return ddRound(s);
}

double portableCos(double x) {
    DoubleDouble s, c;
    sinCosOfDouble(x, &s, &c);
    return ddRound(c);
}

double portableExp(double x) {
    if (x > 709.8) return HUGE_VAL;
    if (x < -708.0) return 0.0; // the subnormal range is never needed
    return ddRound(expDd(dd(x)));
}

// x outside the normal positive doubles (0, negative, subnormal, infinite,
// NaN): the C library's logarithm or power, whose results there (infinities,
// NaN, 0) are the same everywhere or never reach a table.
namespace {
bool outsideLogDomain(double x) {
    return !(x >= DBL_MIN && x <= DBL_MAX);
}
} // namespace

double portableLog(double x) {
    if (outsideLogDomain(x)) return std::log(x);
    return ddRound(logDd(x));
}

double portableLog2(double x) {
    if (outsideLogDomain(x)) return std::log2(x);
    const DoubleDouble ln2 = ddAdd(twoSum(kLn2Hi, kLn2Mid), dd(kLn2Lo));
    return ddRound(ddDiv(logDd(x), ln2));
}

double portablePow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (outsideLogDomain(x) || !std::isfinite(y)) return std::pow(x, y);
    const DoubleDouble exponent = ddMul(dd(y), logDd(x));
    if (exponent.hi > 709.8) return HUGE_VAL;
    if (exponent.hi < -708.0) return 0.0;
    return ddRound(expDd(exponent));
}

namespace {
// The cube root of a normal x > 0: Newton's steps in double from a guess on
// the mantissa (frexp and ldexp are exact), then one step in double-double
// on the residual, which doubles the precision of a root good to a few ulps.
DoubleDouble cubeRootDd(double x) {
    int exponent = 0;
    double m = std::frexp(x, &exponent); // x = m 2^exponent, m in [0.5, 1)
    const int shift = ((exponent % 3) + 3) % 3;
    m = std::ldexp(m, shift); // m in [0.5, 4), exponent - shift divisible by 3
    double c = 0.7 + 0.25 * m;
    for (int k = 0; k < 7; k++) c -= (c * c * c - m) / (3.0 * c * c);
    c = std::ldexp(c, (exponent - shift) / 3);
    const DoubleDouble residual = ddSub(dd(x), ddMul(twoProduct(c, c), dd(c)));
    return quickTwoSum(c, residual.hi / (3.0 * c * c));
}

// The natural logarithm to about a double's precision (no more is needed
// where it enters below): the atanh series on the mantissa.
double seriesLog(double x) {
    int exponent = 0;
    double m = std::frexp(x, &exponent);
    if (m < 0.70710678118654752) {
        m *= 2.0;
        exponent--;
    }
    const double s = (m - 1.0) / (m + 1.0); // |s| < 0.172
    const double s2 = s * s;
    double sum = 0.0;
    for (int k = 14; k >= 0; k--) sum = sum * s2 + 1.0 / (2 * k + 1);
    return exponent * 0.69314718055994531 + 2.0 * s * sum;
}

} // namespace

double portablePowFourThirds(double x) {
    if (outsideLogDomain(x)) return std::pow(x, 4.0 / 3.0);
    // The exponent is the double nearest 4/3, which lies 2^-52 / 3 below
    // it: x^(4/3) e^(-t), t = (2^-52 / 3) ln x, of which the series' first
    // three terms reach far below the double-double's precision.
    const double t = 0x1p-52 / 3.0 * seriesLog(x);
    const DoubleDouble shortfall = quickTwoSum(1.0, 0.5 * t * t - t);
    return ddRound(ddMul(ddMul(dd(x), cubeRootDd(x)), shortfall));
}

double portablePowThreeQuarters(double x) {
    if (outsideLogDomain(x)) return std::pow(x, 0.75);
    const DoubleDouble root = ddSqrt(dd(x));
    return ddRound(ddMul(root, ddSqrt(root)));
}

double portableAtan(double x) {
    const double magnitude = std::fabs(x);
    DoubleDouble a;
    if (magnitude <= 1.0) {
        a = atanSmall(dd(magnitude));
    } else {
        // atan x = pi/2 - atan(1/x).
        const DoubleDouble halfPi = ddAdd(twoSum(kHalfPi1, kHalfPi2), dd(kHalfPi3));
        a = ddSub(halfPi, atanSmall(ddDiv(dd(1.0), dd(magnitude))));
    }
    return x < 0 ? -ddRound(a) : ddRound(a);
}
