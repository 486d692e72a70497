// Helpers shared by the effect sources: allocation, the rate clamp, and the
// float rules (max, min, truncation) that decide how NaN travels.
#pragma once

#include "soundpipe.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sp_detail {

// max(a, b) is "b if a < b, else a"; min(a, b) is "a if a < b, else b".
inline float maxOf(float a, float b) { return a < b ? b : a; }
inline float minOf(float a, float b) { return a < b ? a : b; }

// Float to int toward zero as the x86-64 conversion does it: NaN and values
// outside the int32 range give INT32_MIN (a plain cast would be undefined).
inline int32_t truncToInt(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Rate of the envelope, compressor, phaser and reverb constants:
// the context's rate clamped to 1..192000 Hz.
inline float clampedRate(const sp_data* sp) {
    int sr = sp->sr;
    if (sr < 1) sr = 1;
    if (sr > 192000) sr = 192000;
    return static_cast<float>(sr);
}

// (float)((double)w * cos((double)theta)), bit for bit as with the scalar
// library cos, given `approx`, a cosine of theta within a few ulp (as the
// block paths' polynomial gives it). Every cosine within COS_TOLERANCE of approx rounds to
// the same float product except within about 1e-5 of a float rounding
// boundary; only there (and for non-finite or huge inputs) the scalar cos
// decides.
constexpr double COS_TOLERANCE = 1e-12;

inline float timesCosNear(float w, float theta, double approx) {
    if (std::isfinite(w) && std::fabs(theta) <= 1e5f) {
        const float low = static_cast<float>(static_cast<double>(w) * (approx - COS_TOLERANCE));
        const float high = static_cast<float>(static_cast<double>(w) * (approx + COS_TOLERANCE));
        uint32_t lowBits, highBits;
        std::memcpy(&lowBits, &low, 4);
        std::memcpy(&highBits, &high, 4);
        if (lowBits == highBits) return low;
    }
    return static_cast<float>(static_cast<double>(w) * std::cos(static_cast<double>(theta)));
}

// f(v) for the v that a scalar maths function gives, given `approx`, a value
// of the same quantity from a cheaper function within a few ulp of it. f must
// be monotonic and end in a rounding to float: when f gives one float over
// every value within VALUE_TOLERANCE (relative) of approx, that float is the
// answer; otherwise (about once in 10^4 calls, and for non-finite values) the
// exact function is called.
constexpr double VALUE_TOLERANCE = 1e-12;

template <class F, class Exact>
float floatOfNear(double approx, F f, Exact exact) {
    if (std::isfinite(approx)) {
        const float low = f(approx * (1.0 - VALUE_TOLERANCE));
        const float high = f(approx * (1.0 + VALUE_TOLERANCE));
        uint32_t lowBits, highBits;
        std::memcpy(&lowBits, &low, 4);
        std::memcpy(&highBits, &high, 4);
        if (lowBits == highBits) return low;
    }
    return f(exact());
}

// sin x and cos x for |x| <= SMALL_ANGLE (false beyond, and for NaN), within
// a few ulp: their Taylor series to x^13 and x^14 (truncation below 1e-16
// relative), as the approximations of floatOfNear.
constexpr double SMALL_ANGLE = 0.5;

inline bool sinCosSmall(double x, double& sine, double& cosine) {
    if (!(std::fabs(x) <= SMALL_ANGLE)) return false;
    const double z = x * x;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    // sin x = x + x z (s1 + s2 z + ... + s6 z^5), cos x = 1 + z (c1 + c2 z + ... + c7 z^6).
    const double sLow = (-1.0 / 6.0 + z * (1.0 / 120.0)) + z2 * (-1.0 / 5040.0 + z * (1.0 / 362880.0));
    const double sHigh = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);
    sine = x == 0.0 ? x : x + (x * z) * (sLow + z4 * sHigh);  // sin(-0) is -0
    const double cLow = (-0.5 + z * (1.0 / 24.0)) + z2 * (-1.0 / 720.0 + z * (1.0 / 40320.0));
    const double cHigh = (-1.0 / 3628800.0 + z * (1.0 / 479001600.0)) + z2 * (-1.0 / 87178291200.0);
    cosine = 1.0 + z * (cLow + z4 * cHigh);
    return true;
}

// (float)sin(phi) and (float)cos(phi) for a float angle phi, as the double
// functions give them. Below 2^-13 in magnitude no function is needed:
// sin(phi) lies within phi^2 / 6 < 2^-28 (relative) of the float phi, and
// cos(phi) within phi^2 / 2 < 2^-27 of 1, both far inside half a float ulp
// (at least 2^-25 relative), so they round to phi and 1. Up to SMALL_ANGLE
// the short series decide where they can (floatOfNear).
inline void rotationOf(float phi, float& sine, float& cosine) {
    const double angle = static_cast<double>(phi);
    const auto toFloat = [](double v) { return static_cast<float>(v); };
    double sineNear, cosineNear;
    if (std::fabs(phi) < 0x1p-13f) {
        sine = phi;
        cosine = 1.0f;
    } else if (sinCosSmall(angle, sineNear, cosineNear)) {
        sine = floatOfNear(sineNear, toFloat, [&] { return std::sin(angle); });
        cosine = floatOfNear(cosineNear, toFloat, [&] { return std::cos(angle); });
    } else {
        sine = toFloat(std::sin(angle));
        cosine = toFloat(std::cos(angle));
    }
}

// The autowah's quotient P / 2^q, with q the double of the float
// 1 + 2 (1 - w), from gainPower = 2^(2w) (gainExponent = 2w): q = 3 - 2w + d
// where d is the float rounding of q (|d| <= 2^-23), so P / 2^q =
// P 2^(2w) / 8 * 2^-d, with 2^-d to d^2 (the rest is below 1e-21). Within a
// few ulp of the quotient, no division and no third power needed.
inline double autowahQuotientNear(float pitch, double qExponent, double gainExponent, double gainPower) {
    const double d = qExponent - (3.0 - gainExponent);
    return static_cast<double>(pitch) * gainPower * 0.125 * (1.0 - d * (0.6931471805599453 - d * 0.2402265069591007));
}

// Exact comparison of parameter sets by bit pattern, so a cache keyed on them
// tells -0 from +0 and a NaN equals itself.
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// sp_X_create: a zeroed effect struct (plain C data, freed with free()).
template <class T>
int createZeroed(T** p) {
    *p = static_cast<T*>(std::calloc(1, sizeof(T)));
    return *p != nullptr ? SP_OK : SP_NOT_OK;
}

// sp_X_init for effects with private state: replaces any earlier state with a
// fresh value-initialised one (all zero unless its members say otherwise).
template <class State>
State* renewState(State*& slot) {
    delete slot;
    slot = new (std::nothrow) State{};
    return slot;
}

// sp_X_destroy for effects with private state.
template <class T>
int destroyWithState(T** p) {
    if (p != nullptr && *p != nullptr) {
        delete (*p)->state;
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

}  // namespace sp_detail

// ---- Cheap log10, exp and exp10 for guarded use (compressor) -------------
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Table-driven, in plain double arithmetic, relative error below 1e-13 over
// the ranges they accept (see each), with short dependency chains. They are
// meant only as the `approx` of floatOfNear, which decides whether the exact
// function must be called; outside their range they return NaN, so that the
// guard calls it there. Being approximations, they may use fused
// multiply-adds (Fused = true, for callers compiled for FMA): the guard does
// not care which of the two it gets.
namespace sp_detail {

// a * b + c, fused or in two roundings.
template <bool Fused>
inline double mulAdd(double a, double b, double c) {
    if constexpr (Fused)
        return __builtin_fma(a, b, c);
    else
        return a * b + c;
}

struct NearTables {
    static constexpr int LOG_BITS = 7;
    static constexpr int EXP_STEPS = 128;
    // log: for the mantissa m in [1, 2) with top bits j, the anchor a of its
    // interval and 1/a, ln a. Below sqrt 2 the anchor is the interval's left
    // end (so m near 1 has a = 1); above, m / 2 is used and the anchor is the
    // right end of its interval (so m / 2 near 1 has a = 1): either way the
    // remainder r = m / a - 1 is exact and ln m = r(...) without cancellation
    // where ln m is near 0.
    double inverse[1 << LOG_BITS];
    double logOf[1 << LOG_BITS];
    uint64_t mantissaOr[1 << LOG_BITS];  // exponent bits of m: 1 or 1/2
    double exponentAdd[1 << LOG_BITS];   // biased exponent to e: -1023, or -1022 where m is halved
    double powerOfTwo[EXP_STEPS];        // 2^(j/128)

    NearTables() {
        for (int j = 0; j < (1 << LOG_BITS); ++j) {
            const double low = 1.0 + j / 128.0;
            const bool halve = low >= 1.4140625;  // 1 + 53/128: the interval that holds sqrt 2 stays whole
            mantissaOr[j] = halve ? 0x3fe0000000000000ULL : 0x3ff0000000000000ULL;
            exponentAdd[j] = halve ? -1022.0 : -1023.0;
            const double anchor = halve ? (low + 1.0 / 128.0) * 0.5 : low;
            inverse[j] = 1.0 / anchor;
            logOf[j] = std::log(anchor);
        }
        for (int j = 0; j < EXP_STEPS; ++j) powerOfTwo[j] = std::exp2(j / 128.0);
    }
};

inline const NearTables nearTables;

// log10(v) for positive normal finite v; NaN otherwise.
template <bool Fused = false>
inline double log10Near(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    const uint64_t biased = bits >> 52;  // sign bit included: negative v fails the test below
    if (biased == 0 || biased >= 0x7ff) return std::numeric_limits<double>::quiet_NaN();
    const int j = static_cast<int>((bits >> (52 - NearTables::LOG_BITS)) & ((1u << NearTables::LOG_BITS) - 1));
    const uint64_t mantissaBits = (bits & 0x000fffffffffffffULL) | nearTables.mantissaOr[j];
    double m;
    std::memcpy(&m, &mantissaBits, 8);
    const double e = static_cast<double>(biased) + nearTables.exponentAdd[j];
    // |r| < 1/128, exact: m * inverse rounds to within 2^-53 of a value near 1.
    const double r = mulAdd<Fused>(m, nearTables.inverse[j], -1.0);
    // ln(1 + r) to r^8 (1/128^9 / 9 < 1e-19), by Estrin's scheme.
    const double r2 = r * r;
    const double p01 = mulAdd<Fused>(-0.5, r2, r);
    const double p23 = mulAdd<Fused>(-0.25, r, 1.0 / 3.0);
    const double p45 = mulAdd<Fused>(-1.0 / 6.0, r, 0.2);
    const double p67 = mulAdd<Fused>(-0.125, r, 1.0 / 7.0);
    const double tail = mulAdd<Fused>(p67, r2, p45) * r2;
    const double ln1p = mulAdd<Fused>(p23 + tail, r2 * r, p01);
    return mulAdd<Fused>(e, 0.69314718055994531, nearTables.logOf[j] + ln1p) * 0.43429448190325182;
}

// exp(x) for |x| <= 700; NaN otherwise. x = (n / 128) ln2 + t, |t| <= ln2 / 256,
// with ln2 / 128 split so that n times its high part is exact.
template <bool Fused = false>
inline double expNear(double x) {
    if (!(std::fabs(x) <= 700.0)) return std::numeric_limits<double>::quiet_NaN();
    constexpr double STEP_HIGH = 0.693147180369123816490 / 128.0;  // 32 significant bits
    constexpr double STEP_LOW = 1.90821492927058770002e-10 / 128.0;
    // Round to the nearest integer by the 1.5 * 2^52 shift (|n| < 2^17).
    const double n = mulAdd<Fused>(x, 128.0 / 0.69314718055994531, 6755399441055744.0) - 6755399441055744.0;
    const double t = mulAdd<Fused>(-n, STEP_LOW, mulAdd<Fused>(-n, STEP_HIGH, x));
    // exp(t) to t^6 (0.0028^7 / 7! < 1e-21), by Estrin's scheme.
    const double t2 = t * t;
    const double p01 = 1.0 + t;
    const double p23 = mulAdd<Fused>(1.0 / 6.0, t, 0.5);
    const double p45 = mulAdd<Fused>(1.0 / 120.0, t, 1.0 / 24.0);
    const double series = mulAdd<Fused>(mulAdd<Fused>(mulAdd<Fused>(1.0 / 720.0, t2, p45), t2, p23), t2, p01);
    const int64_t k = static_cast<int64_t>(n);
    const int64_t whole = k >> 7;  // floor(n / 128)
    // 2^whole in two factors, so that results near the ends of the range stay
    // normal (|whole| <= 1010).
    const int64_t half = whole / 2;
    const uint64_t p1 = static_cast<uint64_t>(half + 1023) << 52;
    const uint64_t p2 = static_cast<uint64_t>(whole - half + 1023) << 52;
    double f1, f2;
    std::memcpy(&f1, &p1, 8);
    std::memcpy(&f2, &p2, 8);
    return nearTables.powerOfTwo[k & 127] * series * f1 * f2;
}

// 10^y for |y| <= 30; NaN otherwise. The rounding of y ln10 adds a relative
// error of at most |y ln10| * 2^-53 (below 1e-14 here).
template <bool Fused = false>
inline double exp10Near(double y) {
    if (!(std::fabs(y) <= 30.0)) return std::numeric_limits<double>::quiet_NaN();
    return expNear<Fused>(y * 2.302585092994046);
}

#if defined(__x86_64__)
// log10Near<true> of four floats at once (AVX2, FMA): the same operations in
// each lane, so the same results.
[[gnu::target("avx2,fma")]] inline void log10Near4(const float* v, double* out) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(v));
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i biased = _mm256_srli_epi64(bits, 52);
    const __m256i j = _mm256_and_si256(_mm256_srli_epi64(bits, 52 - NearTables::LOG_BITS),
                                       _mm256_set1_epi64x((1 << NearTables::LOG_BITS) - 1));
    const __m256i mantissaBits =
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                        _mm256_i64gather_epi64(reinterpret_cast<const long long*>(nearTables.mantissaOr), j, 8));
    const __m256d m = _mm256_castsi256_pd(mantissaBits);
    // The biased exponent (0..4095) as a double: 2^52 + biased, less 2^52.
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d biasedValue =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_castpd_si256(two52))), two52);
    const __m256d e = _mm256_add_pd(biasedValue, _mm256_i64gather_pd(nearTables.exponentAdd, j, 8));
    const __m256d r = _mm256_fmadd_pd(m, _mm256_i64gather_pd(nearTables.inverse, j, 8), _mm256_set1_pd(-1.0));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p01 = _mm256_fmadd_pd(_mm256_set1_pd(-0.5), r2, r);
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(-0.25), r, _mm256_set1_pd(1.0 / 3.0));
    const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(-1.0 / 6.0), r, _mm256_set1_pd(0.2));
    const __m256d p67 = _mm256_fmadd_pd(_mm256_set1_pd(-0.125), r, _mm256_set1_pd(1.0 / 7.0));
    const __m256d tail = _mm256_mul_pd(_mm256_fmadd_pd(p67, r2, p45), r2);
    const __m256d ln1p = _mm256_fmadd_pd(_mm256_add_pd(p23, tail), _mm256_mul_pd(r2, r), p01);
    const __m256d result =
        _mm256_mul_pd(_mm256_fmadd_pd(e, _mm256_set1_pd(0.69314718055994531),
                                      _mm256_add_pd(_mm256_i64gather_pd(nearTables.logOf, j, 8), ln1p)),
                      _mm256_set1_pd(0.43429448190325182));
    // Positive normal finite inputs only: 0 < biased < 0x7ff (the sign bit makes negatives larger).
    const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi64(biased, _mm256_setzero_si256()),
                                           _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x7ff), biased));
    _mm256_storeu_pd(out, _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), result,
                                           _mm256_castsi256_pd(valid)));
}

// exp10Near<true> of four values at once (AVX2, FMA): the same operations in
// each lane, so the same results (2^whole in one factor, exact here: the
// range keeps it far from the ends of the exponent range).
[[gnu::target("avx2,fma")]] inline void exp10Near4(const double* y, double* out) {
    const __m256d v = _mm256_loadu_pd(y);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    const __m256d valid = _mm256_cmp_pd(magnitude, _mm256_set1_pd(30.0), _CMP_LE_OQ);
    const __m256d x = _mm256_mul_pd(v, _mm256_set1_pd(2.302585092994046));
    const __m256d shift = _mm256_set1_pd(6755399441055744.0);
    const __m256d shifted = _mm256_fmadd_pd(x, _mm256_set1_pd(128.0 / 0.69314718055994531), shift);
    const __m256d n = _mm256_sub_pd(shifted, shift);
    const __m256d t = _mm256_fnmadd_pd(n, _mm256_set1_pd(1.90821492927058770002e-10 / 128.0),
                                       _mm256_fnmadd_pd(n, _mm256_set1_pd(0.693147180369123816490 / 128.0), x));
    const __m256d t2 = _mm256_mul_pd(t, t);
    const __m256d p01 = _mm256_add_pd(_mm256_set1_pd(1.0), t);
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 6.0), t, _mm256_set1_pd(0.5));
    const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 120.0), t, _mm256_set1_pd(1.0 / 24.0));
    const __m256d series =
        _mm256_fmadd_pd(_mm256_fmadd_pd(_mm256_fmadd_pd(_mm256_set1_pd(1.0 / 720.0), t2, p45), t2, p23), t2, p01);
    // shifted holds 2^51 + n in its low 52 bits: n mod 128 indexes the
    // table, n >> 7 is the power of two.
    const __m256i low = _mm256_and_si256(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(0x000fffffffffffffLL));
    const __m256i index = _mm256_and_si256(low, _mm256_set1_epi64x(127));
    const __m256i whole = _mm256_sub_epi64(_mm256_srli_epi64(low, 7), _mm256_set1_epi64x(1LL << 44));
    const __m256d power = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(whole, _mm256_set1_epi64x(1023)), 52));
    const __m256d result =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_i64gather_pd(nearTables.powerOfTwo, index, 8), series), power);
    _mm256_storeu_pd(out, _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), result, valid));
}
#endif

// The compressor's block form on a chosen path: fused = true runs the variant
// compiled for AVX2 and FMA (only where the processor has both; otherwise the
// call is refused and returns false). For tests of both paths.
bool compressorUseFused(sp_compressor* p, bool fused);

// The pitch shifter's phase increment, (float)(top - powf(2, y)), without
// the power where every float near 2^y gives the same increment. 2^y comes
// from a table of 2^(n/128) and a quadratic (relative error below 2^-27);
// any powf within a relative 2^-21 - 2^-26 of 2^y (that is within 3 ulp;
// glibc's is within 1) lies in [low, high] below, and the rounded subtraction
// is monotonic in the power, so equal increments at both ends decide it.
// Returns false where they differ (a few calls in 100 at a window of 1000)
// and for |y| > 4 (shifts past four octaves) or NaN.
struct PshiftPowers {
    static constexpr int STEPS = 128;       // per octave
    static constexpr int OCTAVES = 4;       // either way
    double power[2 * OCTAVES * STEPS + 1];  // 2^(n/128), n from -512 to 512

    PshiftPowers() {
        for (int n = -OCTAVES * STEPS; n <= OCTAVES * STEPS; ++n)
            power[n + OCTAVES * STEPS] = std::exp2(static_cast<double>(n) / STEPS);
    }
};

inline const PshiftPowers pshiftPowers;

inline bool pshiftIncrementNear(float y, float top, float& increment) {
    if (!(std::fabs(y) <= 4.0f)) return false;
    // Adding 1.5 * 2^45 rounds to a multiple of 1/128 and leaves 128 times it
    // in the low bits.
    constexpr double SHIFTER = 52776558133248.0;
    constexpr double TOLERANCE = 1.0 / (1 << 21);
    const double yd = static_cast<double>(y);
    const double shifted = yd + SHIFTER;
    const double r = yd - (shifted - SHIFTER);  // exact, |r| <= 1/256
    int64_t n;
    std::memcpy(&n, &shifted, 8);
    n -= 0x42c8000000000000LL;  // the integer nearest y * 128, |n| <= 512
    const double power = pshiftPowers.power[n + PshiftPowers::OCTAVES * PshiftPowers::STEPS];
    // 2^r = e^t, t = r ln2, |t| < 0.0028: 1 + t + t^2 / 2 is within
    // t^3 / 6 * 1.01 < 2^-28; the tolerance is folded into its coefficients
    // (their roundings add below 2^-52).
    constexpr double C1 = 0.69314718055994531;
    constexpr double C2 = C1 * C1 * 0.5;
    constexpr double DOWN = 1.0 - TOLERANCE, UP = 1.0 + TOLERANCE;
    // Low and high side by side, one lane each.
    using Doubles = double __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(8)));
    const Doubles rr = {r, r};
    const Doubles series =
        (Doubles{DOWN, UP} + Doubles{C1 * DOWN, C1 * UP} * rr) + Doubles{C2 * DOWN, C2 * UP} * (rr * rr);
    const Floats bounds = __builtin_convertvector(Doubles{power, power} * series, Floats);
    const Floats from = Floats{top, top} - bounds;
    uint64_t bits;
    std::memcpy(&bits, &from, 8);
    if (static_cast<uint32_t>(bits) != static_cast<uint32_t>(bits >> 32)) return false;
    increment = from[0];
    return true;
}

// The bit crusher's level count, (float)pow(2, floor(bitdepth)), bit for bit,
// without the power function where the double power is exact.
float bitcrushLevels(float bitdepth);

}  // namespace sp_detail

// ---- Block paths of the phaser, autowah and reverb -------------------------
// Cosines and powers of two for many values at once, accurate to about 1e-14
// (far inside COS_TOLERANCE and VALUE_TOLERANCE), so that timesCosNear and
// floatOfNear-style guards can take them as their approximations. The SSE2
// baseline runs on any x86-64; the AVX2+FMA variants are chosen at run time.
#if defined(__x86_64__)
#include <immintrin.h>

// The AVX2 helpers pass vectors only among themselves, all inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sp_detail {

// Tests set this before init to run the SSE2 baseline on any processor.
inline bool& baselineSimdForced() {
    static bool forced = false;
    return forced;
}

// Whether an effect initialised now takes the AVX2+FMA variants.
inline bool useAvx2Fma() {
    return !baselineSimdForced() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace approx {

// pi = PI_HI + PI_LO within 6e-24; PI_HI has 24 significant bits, so k * PI_HI
// is exact for the |k| < 2^15 that |x| <= COS_LIMIT gives.
constexpr double PI_HI = 3.1415927410125732;
constexpr double PI_LO = -8.742278000372485e-08;
constexpr double INV_PI = 0.3183098861837907;
constexpr double ROUNDER = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
constexpr double COS_LIMIT = 1e5;
// cos r = sum (-1)^j r^2j / (2j)! for |r| <= pi/2, j <= 10 (truncation < 2e-17).
constexpr double COS_C[11] = {1.0,
                              -0.5,
                              0.041666666666666664,
                              -0.001388888888888889,
                              2.48015873015873e-05,
                              -2.755731922398589e-07,
                              2.08767569878681e-09,
                              -1.1470745597729725e-11,
                              4.779477332387385e-14,
                              -1.5619206968586225e-16,
                              4.110317623312165e-19};
// 2^f = sum (f ln 2)^j / j! for |f| <= 1/2, j <= 13 (truncation < 1e-17).
constexpr double EXP2_C[14] = {1.0,
                               0.6931471805599453,
                               0.24022650695910072,
                               0.05550410866482158,
                               0.009618129107628477,
                               0.0013333558146428443,
                               0.0001540353039338161,
                               1.5252733804059841e-05,
                               1.321548679014431e-06,
                               1.01780860092397e-07,
                               7.054911620801123e-09,
                               4.4455382718708116e-10,
                               2.5678435993488206e-11,
                               1.3691488853904128e-12};
constexpr double EXP2_LIMIT = 1000.0;

}  // namespace approx

// The polynomials in Estrin's form (short dependency chains: a block of one
// sample waits for them).
inline __m128d cosPolySse2(__m128d z) {
    using namespace approx;
    const auto pair = [&](int j) {
        return _mm_add_pd(_mm_set1_pd(COS_C[j]), _mm_mul_pd(_mm_set1_pd(COS_C[j + 1]), z));
    };
    const __m128d z2 = _mm_mul_pd(z, z);
    const __m128d z4 = _mm_mul_pd(z2, z2);
    const __m128d b0 = _mm_add_pd(pair(0), _mm_mul_pd(z2, pair(2)));
    const __m128d b1 = _mm_add_pd(pair(4), _mm_mul_pd(z2, pair(6)));
    const __m128d b2 = _mm_add_pd(pair(8), _mm_mul_pd(z2, _mm_set1_pd(COS_C[10])));
    return _mm_add_pd(b0, _mm_mul_pd(z4, _mm_add_pd(b1, _mm_mul_pd(z4, b2))));
}

// c[0] + c[1] x.
__attribute__((target("avx2,fma"))) inline __m256d linearAvx2(const double* c, __m256d x) {
    return _mm256_fmadd_pd(_mm256_set1_pd(c[1]), x, _mm256_set1_pd(c[0]));
}

__attribute__((target("avx2,fma"))) inline __m256d cosPolyAvx2(__m256d z) {
    using namespace approx;
    const __m256d z2 = _mm256_mul_pd(z, z);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d b0 = _mm256_fmadd_pd(z2, linearAvx2(COS_C + 2, z), linearAvx2(COS_C + 0, z));
    const __m256d b1 = _mm256_fmadd_pd(z2, linearAvx2(COS_C + 6, z), linearAvx2(COS_C + 4, z));
    const __m256d b2 = _mm256_fmadd_pd(z2, _mm256_set1_pd(COS_C[10]), linearAvx2(COS_C + 8, z));
    return _mm256_fmadd_pd(z4, _mm256_fmadd_pd(z4, b2, b1), b0);
}

inline __m128d exp2PolySse2(__m128d f) {
    using namespace approx;
    const auto pair = [&](int j) {
        return _mm_add_pd(_mm_set1_pd(EXP2_C[j]), _mm_mul_pd(_mm_set1_pd(EXP2_C[j + 1]), f));
    };
    const __m128d f2 = _mm_mul_pd(f, f);
    const __m128d f4 = _mm_mul_pd(f2, f2);
    const __m128d f8 = _mm_mul_pd(f4, f4);
    const __m128d d0 = _mm_add_pd(_mm_add_pd(pair(0), _mm_mul_pd(f2, pair(2))),
                                  _mm_mul_pd(f4, _mm_add_pd(pair(4), _mm_mul_pd(f2, pair(6)))));
    const __m128d d1 = _mm_add_pd(_mm_add_pd(pair(8), _mm_mul_pd(f2, pair(10))), _mm_mul_pd(f4, pair(12)));
    return _mm_add_pd(d0, _mm_mul_pd(f8, d1));
}

__attribute__((target("avx2,fma"))) inline __m256d exp2PolyAvx2(__m256d f) {
    using namespace approx;
    const __m256d f2 = _mm256_mul_pd(f, f);
    const __m256d f4 = _mm256_mul_pd(f2, f2);
    const __m256d f8 = _mm256_mul_pd(f4, f4);
    const __m256d d0 = _mm256_fmadd_pd(f4, _mm256_fmadd_pd(f2, linearAvx2(EXP2_C + 6, f), linearAvx2(EXP2_C + 4, f)),
                                       _mm256_fmadd_pd(f2, linearAvx2(EXP2_C + 2, f), linearAvx2(EXP2_C + 0, f)));
    const __m256d d1 = _mm256_fmadd_pd(f4, linearAvx2(EXP2_C + 12, f),
                                       _mm256_fmadd_pd(f2, linearAvx2(EXP2_C + 10, f), linearAvx2(EXP2_C + 8, f)));
    return _mm256_fmadd_pd(f8, d1, d0);
}

// ~ cos(v) in both lanes for |v| <= COS_LIMIT, NaN otherwise (and for NaN).
inline __m128d cosNear2(__m128d v) {
    using namespace approx;
    const __m128d valid = _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), v), _mm_set1_pd(COS_LIMIT));
    const __m128d rounded = _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(INV_PI)), _mm_set1_pd(ROUNDER));
    const __m128d k = _mm_sub_pd(rounded, _mm_set1_pd(ROUNDER));
    const __m128d r = _mm_sub_pd(_mm_sub_pd(v, _mm_mul_pd(k, _mm_set1_pd(PI_HI))), _mm_mul_pd(k, _mm_set1_pd(PI_LO)));
    const __m128d z = _mm_mul_pd(r, r);
    __m128d p = cosPolySse2(z);
    // cos(x) = (-1)^k cos(x - k pi): the parity of k is the low bit of `rounded`.
    p = _mm_xor_pd(p, _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(rounded), 63)));
    return _mm_or_pd(_mm_and_pd(valid, p), _mm_andnot_pd(valid, _mm_set1_pd(__builtin_nan(""))));
}

// out[i] ~ cos(x[i]) for |x| <= COS_LIMIT, NaN otherwise (and for NaN).
// n is a multiple of 2.
inline void cosNearSse2(const double* x, double* out, int n) {
    for (int i = 0; i < n; i += 2) _mm_storeu_pd(out + i, cosNear2(_mm_loadu_pd(x + i)));
}

// As cosNear2, four lanes.
__attribute__((target("avx2,fma"))) inline __m256d cosNear4(__m256d v) {
    using namespace approx;
    const __m256d valid =
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), _mm256_set1_pd(COS_LIMIT), _CMP_LE_OQ);
    const __m256d rounded = _mm256_fmadd_pd(v, _mm256_set1_pd(INV_PI), _mm256_set1_pd(ROUNDER));
    const __m256d k = _mm256_sub_pd(rounded, _mm256_set1_pd(ROUNDER));
    const __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(PI_LO), _mm256_fnmadd_pd(k, _mm256_set1_pd(PI_HI), v));
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d p = cosPolyAvx2(z);
    p = _mm256_xor_pd(p, _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(rounded), 63)));
    return _mm256_blendv_pd(_mm256_set1_pd(__builtin_nan("")), p, valid);
}

// As cosNearSse2; n is a multiple of 4.
__attribute__((target("avx2,fma"))) inline void cosNearAvx2(const double* x, double* out, int n) {
    for (int i = 0; i < n; i += 4) _mm256_storeu_pd(out + i, cosNear4(_mm256_loadu_pd(x + i)));
}

// out[i] ~ 2^x[i] for |x| <= EXP2_LIMIT, NaN otherwise (and for NaN).
// n is a multiple of 2.
inline void exp2NearSse2(const double* x, double* out, int n) {
    using namespace approx;
    const __m128d signBit = _mm_set1_pd(-0.0);
    for (int i = 0; i < n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        const __m128d valid = _mm_cmple_pd(_mm_andnot_pd(signBit, v), _mm_set1_pd(EXP2_LIMIT));
        const __m128d inRange = _mm_and_pd(valid, v);  // NaN and out-of-range lanes compute 2^0
        const __m128d rounded = _mm_add_pd(inRange, _mm_set1_pd(ROUNDER));
        const __m128d f = _mm_sub_pd(inRange, _mm_sub_pd(rounded, _mm_set1_pd(ROUNDER)));
        __m128d p = exp2PolySse2(f);
        // 2^k from the integer in the low bits of `rounded`.
        const __m128i k = _mm_sub_epi64(_mm_castpd_si128(rounded), _mm_castpd_si128(_mm_set1_pd(ROUNDER)));
        const __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(k, _mm_set1_epi64x(1023)), 52));
        p = _mm_mul_pd(p, scale);
        p = _mm_or_pd(_mm_and_pd(valid, p), _mm_andnot_pd(valid, _mm_set1_pd(__builtin_nan(""))));
        _mm_storeu_pd(out + i, p);
    }
}

// As exp2NearSse2; n is a multiple of 4.
__attribute__((target("avx2,fma"))) inline void exp2NearAvx2(const double* x, double* out, int n) {
    using namespace approx;
    const __m256d signBit = _mm256_set1_pd(-0.0);
    for (int i = 0; i < n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d valid = _mm256_cmp_pd(_mm256_andnot_pd(signBit, v), _mm256_set1_pd(EXP2_LIMIT), _CMP_LE_OQ);
        const __m256d inRange = _mm256_and_pd(valid, v);
        const __m256d rounded = _mm256_add_pd(inRange, _mm256_set1_pd(ROUNDER));
        const __m256d f = _mm256_sub_pd(inRange, _mm256_sub_pd(rounded, _mm256_set1_pd(ROUNDER)));
        __m256d p = exp2PolyAvx2(f);
        const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(rounded), _mm256_castpd_si256(_mm256_set1_pd(ROUNDER)));
        const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k, _mm256_set1_epi64x(1023)), 52));
        p = _mm256_mul_pd(p, scale);
        p = _mm256_blendv_pd(_mm256_set1_pd(__builtin_nan("")), p, valid);
        _mm256_storeu_pd(out + i, p);
    }
}

}  // namespace sp_detail
#pragma GCC diagnostic pop
#endif
