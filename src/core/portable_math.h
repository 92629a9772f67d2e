// Elementary functions for the tables the encoder builds at set-up, from
// the four operations on doubles alone: double-double arithmetic (about 104
// significant bits) with a fixed sequence of additions, multiplications and
// divisions, which IEEE-754 rounds the same on every machine. Neither the C
// library (whose sin, pow or exp may round differently between
// architectures, and between a library's FMA and plain variants) nor long
// double (80 bits on x86-64, 128 on aarch64 and s390x) takes part, so a
// table, and every stream coded with it, has the same bits everywhere. Each result is the double
// nearest the exact value unless that lies within about 2^-100 of its own size of a midpoint
// between two doubles.
//
// A call costs a few hundred operations: for set-up, not for every line of a
// frame.
#pragma once

#include <cfloat>
#include <cstdint>

// Double-double needs every operation rounded to double, not to a wider
// register format (as x87 code does).
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "portable_math needs double arithmetic evaluated in double (SSE2 on x86)"
#endif

// hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble ddAdd(DoubleDouble a, DoubleDouble b);
DoubleDouble ddMul(DoubleDouble a, DoubleDouble b);
DoubleDouble ddDiv(DoubleDouble a, DoubleDouble b);
// The double nearest hi + lo.
inline double ddRound(DoubleDouble a) {
    return a.hi + a.lo;
}

// sin and cos of 2 pi num / den, den > 0: the angle is reduced exactly, in
// integers, so no rounding of pi enters it. A result that is exactly zero
// is +0.
void sinCosTurnsDd(int64_t num, int64_t den, DoubleDouble *sine, DoubleDouble *cosine);
void sinCosTurns(int64_t num, int64_t den, double *sine, double *cosine);

// sin and cos of the double x, |x| < 2^30.
double portableSin(double x);
double portableCos(double x);
// e^x; 0 below and infinity above the range of doubles.
double portableExp(double x);
// The natural and the binary logarithm of a normal x > 0.
double portableLog(double x);
double portableLog2(double x);
// x^y for a normal x > 0 and a finite y, e^(y log x) evaluated in
// double-double. Other arguments, and those of the logarithms, go to the C
// library, whose special values (0, infinities, NaN) are the same
// everywhere.
double portablePow(double x, double y);
double portableAtan(double x);
// portablePow(x, 4.0 / 3.0) and portablePow(x, 0.75) for a normal x > 0,
// the same doubles (the exponent of the first is the double nearest 4/3,
// not 4/3), from square roots and one Newton step for the cube root in
// double-double: about a tenth of the operations, for the quantizer's
// tables of 8193 entries each, built at every open.
double portablePowFourThirds(double x);
double portablePowThreeQuarters(double x);
