// Per sample, the smallest and the largest value across n input rows, with
// the row holding each. Strict comparisons: among equal values the lowest row
// wins, and a NaN never replaces the value held (on row 0 it stays, with both
// indices 0). Indices go out multiplied by `indexScale`.
//
// extremesAcross is the fast form (SSE2 where the target has it, eight
// samples at a time); extremesAcrossScalar is the reference it must equal bit
// for bit, also under flush-to-zero and denormals-are-zero.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace signal_tool {

// Output rows of one scan.
struct ExtremesOut {
    float* min;
    float* minIndex;
    float* max;
    float* maxIndex;
};

// Samples [from, count) of rows in[0 .. n), n >= 1.
inline void extremesAcrossScalar(const float* const* in, int32_t n, int32_t from, int32_t count, float indexScale,
                                 const ExtremesOut& out) {
    for (int32_t s = from; s < count; ++s) {
        float lo = in[0][s];
        float hi = lo;
        int32_t loIndex = 0;
        int32_t hiIndex = 0;
        for (int32_t k = 1; k < n; ++k) {
            const float v = in[k][s];
            if (v > hi) {
                hi = v;
                hiIndex = k;
            }
            if (v < lo) {
                lo = v;
                loIndex = k;
            }
        }
        out.min[s] = lo;
        out.minIndex[s] = static_cast<float>(loIndex) * indexScale;
        out.max[s] = hi;
        out.maxIndex[s] = static_cast<float>(hiIndex) * indexScale;
    }
}

#if defined(__SSE2__)
namespace extremes_detail {

// Four samples: the held values and their rows (as floats, exact below 2^24).
struct Lanes {
    __m128 lo, hi, loIndex, hiIndex;
};

inline __m128 pick(__m128 take, __m128 v, __m128 held) {
    return _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, held));
}

// max(v, held) and min(v, held) answer held on a tie or a NaN, as the strict
// comparisons do, and like the scalar scan's maxss/minss hand out a subnormal
// taken under denormals-are-zero as zero.
inline void take(Lanes& l, __m128 v, __m128 index) {
    const __m128 above = _mm_cmpgt_ps(v, l.hi);
    const __m128 below = _mm_cmplt_ps(v, l.lo);
    l.hi = _mm_max_ps(v, l.hi);
    l.hiIndex = pick(above, index, l.hiIndex);
    l.lo = _mm_min_ps(v, l.lo);
    l.loIndex = pick(below, index, l.loIndex);
}

inline void store(const Lanes& l, __m128 scale, const ExtremesOut& out, int32_t s) {
    _mm_storeu_ps(out.min + s, l.lo);
    _mm_storeu_ps(out.minIndex + s, _mm_mul_ps(l.loIndex, scale));
    _mm_storeu_ps(out.max + s, l.hi);
    _mm_storeu_ps(out.maxIndex + s, _mm_mul_ps(l.hiIndex, scale));
}

// Eight samples from s, every row, both halves kept in registers.
inline void scanEight(const float* const* in, int32_t n, int32_t s, __m128 scale, const ExtremesOut& out) {
    const __m128 first0 = _mm_loadu_ps(in[0] + s);
    const __m128 first1 = _mm_loadu_ps(in[0] + s + 4);
    Lanes a{first0, first0, _mm_setzero_ps(), _mm_setzero_ps()};
    Lanes b{first1, first1, _mm_setzero_ps(), _mm_setzero_ps()};
    for (int32_t k = 1; k < n; ++k) {
        const float* x = in[k] + s;
        const __m128 index = _mm_set1_ps(static_cast<float>(k));
        take(a, _mm_loadu_ps(x), index);
        take(b, _mm_loadu_ps(x + 4), index);
    }
    store(a, scale, out, s);
    store(b, scale, out, s + 4);
}

}  // namespace extremes_detail
#endif

// Samples [0, count) of rows in[0 .. n), n >= 1.
inline void extremesAcross(const float* const* in, int32_t n, int32_t count, float indexScale, const ExtremesOut& out) {
    int32_t s = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(indexScale);
    for (; s + 8 <= count; s += 8) extremes_detail::scanEight(in, n, s, scale, out);
#endif
    extremesAcrossScalar(in, n, s, count, indexScale, out);
}

}  // namespace signal_tool
