// The weight curve of the morph modules: 16384 values shared by every instance
// in the host under "VORNA MORPH LIN2VCA TABLE", independent of the rate.
//   T[i] = 1 - (1 - exp(3 (u - 1))) / (1 - exp(-3)),  u = i / 16383
// so T[0] = 0 and T[16383] = 1, rising exponentially in between (T[8191] is
// about 0.1824): a linear crossfade weight becomes a gain curve that keeps a
// crossfade's middle quieter.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_MORPH_AVX2 1
#endif

namespace signal_tool {

struct MorphCurve {
    static constexpr int32_t SIZE = 16384;
    static constexpr int32_t LAST = SIZE - 1;
    // The host's name of the shared table; it does not depend on the rate.
    static constexpr const char16_t* KEY = u"VORNA MORPH LIN2VCA TABLE";

    // As filled: u in single precision, the argument 3 (u - 1) in single, the
    // exponential in double rounded to single, the rest in single.
    static void fill(float* table) {
        for (int32_t i = 0; i < SIZE; ++i) {
            const float u = static_cast<float>(i) * 0.00006103888f;
            const float argument = (u - 1.0f) * 3.0f;
            const float e = static_cast<float>(std::exp(static_cast<double>(argument)));
            table[i] = 1.0f - (1.0f - e) * 1.0523957f;
        }
    }

    // The curve at weight w (0 .. 1), interpolated between neighbouring entries.
    [[gnu::always_inline]] static float lookup(const float* table, float w) {
        const float l = w * static_cast<float>(LAST);
        int32_t i = static_cast<int32_t>(l);
        if (!(i < LAST)) i = LAST;  // a weight a rounding step above 1
        const float f = l - static_cast<float>(i);
        if (i < LAST) return f * table[i + 1] + (1.0f - f) * table[i];
        return (1.0f - f) * table[i];
    }
};

// x limited to 0 .. 1; NaN gives 0.
inline float clampUnit(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

}  // namespace signal_tool

namespace signal_tool {

// Weights of n inputs around a circle, input k at k / n. At place x (0 .. 1)
// input k's circular weight is t = 1 - |x n - k| (input 0 also at x = 1: the
// last stretch wraps to it); with depth y it is m = max(0, t) y + 1 - y, and
// the weight m (y + (1 - y) / n).
inline void circleWeights(float* weight, int32_t n, float x, float y) {
    const float places = static_cast<float>(n);
    const float r = 1.0f / places;
    float f = x * places;
    for (int32_t k = n - 1; k >= 0; --k) {
        if (k == 0 && f > places - 1.0f) f = f - places;
        const float t = 1.0f - std::fabs(f - static_cast<float>(k));
        const float m = ((0.0f < t ? t : 0.0f) * y + 1.0f) - y;
        weight[k] = m * y + (r * m) * (1.0f - y);
    }
}

}  // namespace signal_tool

namespace signal_tool {

// The rows of a morph whose x and y move: per input, each sample's weight
// (as circleWeights gives it at that sample's x and y), optionally through the
// curve table, times the input, added to the sample's sum. The baseline takes
// four samples at a time where SSE2 is there; the AVX2 variant eight, each lane
// the same operations in the same order (gathers for the table reads).
namespace morph_rows {

// sum + term with the NaN rule of the sum as first operand: a NaN already in
// the sum stays, payload and all, whichever operand order the compiler gives
// the addition (when both are NaN the first operand's comes out).
inline float accumulate(float sum, float term) {
    const float r = sum + term;
    return sum != sum ? sum : r;
}

// sum[i] = accumulate(sum[i], w[i] * in[i]) over count samples; with
// SAME_WEIGHT every sample takes w[0]. The select is written out: the
// compiler leaves it branching.
template <bool SAME_WEIGHT>
inline void accumulateRow(float* sum, const float* w, const float* in, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 same = _mm_set1_ps(w[0]);
    for (; i + 4 <= count; i += 4) {
        const __m128 held = _mm_loadu_ps(sum + i);
        const __m128 term = _mm_mul_ps(SAME_WEIGHT ? same : _mm_loadu_ps(w + i), _mm_loadu_ps(in + i));
        const __m128 r = _mm_add_ps(held, term);
        const __m128 isNan = _mm_cmpunord_ps(held, held);
        _mm_storeu_ps(sum + i, _mm_or_ps(_mm_and_ps(isNan, held), _mm_andnot_ps(isNan, r)));
    }
#endif
    for (; i < count; ++i) sum[i] = accumulate(sum[i], (SAME_WEIGHT ? w[0] : w[i]) * in[i]);
}

// What a moving row needs per sample: f = x n and y, rest = 1 - y, with x and
// y clamped to 0 .. 1; places = n and r = 1 / n.
struct Moving {
    const float* f;
    const float* y;
    const float* rest;
    float places;
    float r;
};

// Input k's weight for samples begin .. end.
inline void weightRow(const Moving& mv, int32_t k, float* w, int32_t begin, int32_t end) {
    const float place = static_cast<float>(k);
    for (int32_t i = begin; i < end; ++i) {
        // Input 0 also sits at x = 1: the last stretch wraps to it.
        const float fk = k == 0 && mv.f[i] > mv.places - 1.0f ? mv.f[i] - mv.places : mv.f[i];
        const float t = 1.0f - std::fabs(fk - place);
        const float m = ((0.0f < t ? t : 0.0f) * mv.y[i] + 1.0f) - mv.y[i];
        w[i] = m * mv.y[i] + (mv.r * m) * mv.rest[i];
    }
}

// MorphCurve::lookup on the weights begin .. end in place (weights are 0 or
// more and finite), in three passes so that only the table reads go one by
// one: the index and fraction, the two entries, and the interpolation (the
// last entry alone at the end of the table).
inline void curveRow(const float* table, float* w, int32_t begin, int32_t end) {
    constexpr int32_t LAST = MorphCurve::LAST;
    constexpr int32_t MOST = 64;
    int32_t index[MOST];
    float f[MOST];
    float below[MOST];
    float above[MOST];
    for (int32_t chunk = begin; chunk < end; chunk += MOST) {
        const int32_t count = end - chunk < MOST ? end - chunk : MOST;
        float* v = w + chunk;
        for (int32_t i = 0; i < count; ++i) {
            const float l = v[i] * static_cast<float>(LAST);
            int32_t j = static_cast<int32_t>(l);
            j = j < LAST ? j : LAST;
            index[i] = j;
            f[i] = l - static_cast<float>(j);
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t j = index[i];
            below[i] = table[j];
            above[i] = table[j < LAST ? j + 1 : LAST];
        }
        int32_t i = 0;
#if defined(__SSE2__)
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128i last = _mm_set1_epi32(LAST);
        for (; i + 4 <= count; i += 4) {
            const __m128 fraction = _mm_loadu_ps(f + i);
            const __m128 atEnd = _mm_mul_ps(_mm_sub_ps(one, fraction), _mm_loadu_ps(below + i));
            const __m128 inside = _mm_add_ps(_mm_mul_ps(fraction, _mm_loadu_ps(above + i)), atEnd);
            const __m128 before =
                _mm_castsi128_ps(_mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i)), last));
            _mm_storeu_ps(v + i, _mm_or_ps(_mm_and_ps(before, inside), _mm_andnot_ps(before, atEnd)));
        }
#endif
        for (; i < count; ++i) {
            const float atEnd = (1.0f - f[i]) * below[i];
            v[i] = index[i] < LAST ? f[i] * above[i] + atEnd : atEnd;
        }
    }
}

// Input k (samples in) of a moving row over count samples into sum; w is
// scratch of count floats.
template <bool CURVE>
inline void movingInputBaseline(const Moving& mv, const float* table, int32_t k, const float* in, float* sum, float* w,
                                int32_t count) {
    weightRow(mv, k, w, 0, count);
    if constexpr (CURVE) curveRow(table, w, 0, count);
    accumulateRow<false>(sum, w, in, count);
}

#if defined(KV_MORPH_AVX2)
template <bool CURVE>
__attribute__((target("avx2"))) void movingInputAvx2(const Moving& mv, const float* table, int32_t k, const float* in,
                                                     float* sum, float* w, int32_t count) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 places = _mm256_set1_ps(mv.places);
    const __m256 wrapFrom = _mm256_set1_ps(mv.places - 1.0f);
    const __m256 place = _mm256_set1_ps(static_cast<float>(k));
    const __m256 r = _mm256_set1_ps(mv.r);
    const __m256 lastF = _mm256_set1_ps(static_cast<float>(MorphCurve::LAST));
    const __m256i last = _mm256_set1_epi32(MorphCurve::LAST);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 f = _mm256_loadu_ps(mv.f + i);
        const __m256 y = _mm256_loadu_ps(mv.y + i);
        __m256 fk = f;
        if (k == 0) fk = _mm256_blendv_ps(f, _mm256_sub_ps(f, places), _mm256_cmp_ps(f, wrapFrom, _CMP_GT_OQ));
        const __m256 t = _mm256_sub_ps(one, _mm256_andnot_ps(sign, _mm256_sub_ps(fk, place)));
        const __m256 positive = _mm256_and_ps(_mm256_cmp_ps(zero, t, _CMP_LT_OQ), t);
        const __m256 m = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(positive, y), one), y);
        __m256 weight =
            _mm256_add_ps(_mm256_mul_ps(m, y), _mm256_mul_ps(_mm256_mul_ps(r, m), _mm256_loadu_ps(mv.rest + i)));
        if constexpr (CURVE) {
            const __m256 l = _mm256_mul_ps(weight, lastF);
            const __m256i j = _mm256_min_epi32(_mm256_cvttps_epi32(l), last);
            const __m256 fraction = _mm256_sub_ps(l, _mm256_cvtepi32_ps(j));
            // Entries j and j + 1 as one 64-bit pair per lane (from j = LAST - 1
            // at the end, where the entry wanted is the pair's second).
            const __m256i inside = _mm256_cmpgt_epi32(last, j);
            const __m256i pairAt = _mm256_min_epi32(j, _mm256_set1_epi32(MorphCurve::LAST - 1));
            const auto* pairs = reinterpret_cast<const long long*>(table);
            const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(pairAt), 4));
            const __m256 high =
                _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(pairAt, 1), 4));
            const __m256 firsts =
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
            const __m256 seconds =
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
            const __m256 below = _mm256_blendv_ps(seconds, firsts, _mm256_castsi256_ps(inside));
            const __m256 above = seconds;
            const __m256 atEnd = _mm256_mul_ps(_mm256_sub_ps(one, fraction), below);
            const __m256 interpolated = _mm256_add_ps(_mm256_mul_ps(fraction, above), atEnd);
            weight = _mm256_blendv_ps(atEnd, interpolated, _mm256_castsi256_ps(inside));
        }
        const __m256 held = _mm256_loadu_ps(sum + i);
        const __m256 added = _mm256_add_ps(held, _mm256_mul_ps(weight, _mm256_loadu_ps(in + i)));
        _mm256_storeu_ps(sum + i, _mm256_blendv_ps(added, held, _mm256_cmp_ps(held, held, _CMP_UNORD_Q)));
    }
    if (i < count) {
        weightRow(mv, k, w, i, count);
        if constexpr (CURVE) curveRow(table, w, i, count);
        accumulateRow<false>(sum + i, w + i, in + i, count - i);
    }
}
#endif

// Whether movingInput may take the AVX2 variant on this processor.
inline bool avx2Available() {
#if defined(KV_MORPH_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

template <bool CURVE>
inline void movingInput(bool useAvx2, const Moving& mv, const float* table, int32_t k, const float* in, float* sum,
                        float* w, int32_t count) {
#if defined(KV_MORPH_AVX2)
    if (useAvx2) {
        movingInputAvx2<CURVE>(mv, table, k, in, sum, w, count);
        return;
    }
#endif
    movingInputBaseline<CURVE>(mv, table, k, in, sum, w, count);
}

}  // namespace morph_rows

}  // namespace signal_tool
