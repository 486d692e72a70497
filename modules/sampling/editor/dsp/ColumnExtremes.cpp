#include "modules/sampling/editor/dsp/ColumnExtremes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sampling {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// low = v < low ? v : low (a NaN v leaves low), likewise for high.
inline void take(float v, float& low, float& high) {
    low = v < low ? v : low;
    high = v > high ? v : high;
}

}  // namespace

ColumnRange rangeOf(const float* samples, int64_t count) {
    float low = INF, high = -INF;
    int64_t i = 0;
#if defined(__SSE2__)
    // minps/maxps answer their second operand when either is NaN, which is
    // the scalar rule above with the accumulator second.
    if (count >= 32) {
        __m128 lo0 = _mm_set1_ps(INF), lo1 = lo0, lo2 = lo0, lo3 = lo0;
        __m128 hi0 = _mm_set1_ps(-INF), hi1 = hi0, hi2 = hi0, hi3 = hi0;
        for (; i + 16 <= count; i += 16) {
            const __m128 a = _mm_loadu_ps(samples + i), b = _mm_loadu_ps(samples + i + 4);
            const __m128 c = _mm_loadu_ps(samples + i + 8), d = _mm_loadu_ps(samples + i + 12);
            lo0 = _mm_min_ps(a, lo0), hi0 = _mm_max_ps(a, hi0);
            lo1 = _mm_min_ps(b, lo1), hi1 = _mm_max_ps(b, hi1);
            lo2 = _mm_min_ps(c, lo2), hi2 = _mm_max_ps(c, hi2);
            lo3 = _mm_min_ps(d, lo3), hi3 = _mm_max_ps(d, hi3);
        }
        alignas(16) float los[4], his[4];
        _mm_store_ps(los, _mm_min_ps(_mm_min_ps(lo0, lo1), _mm_min_ps(lo2, lo3)));
        _mm_store_ps(his, _mm_max_ps(_mm_max_ps(hi0, hi1), _mm_max_ps(hi2, hi3)));
        // A lane that met only NaN still holds +inf / -inf and changes nothing.
        for (int k = 0; k < 4; ++k) {
            low = los[k] < low ? los[k] : low;
            high = his[k] > high ? his[k] : high;
        }
    }
#endif
    for (; i < count; ++i) take(samples[i], low, high);
    return {low, high};
}

int32_t columnCount(float width) {
    if (!(width >= 1.0f)) return 0;
    if (width >= 32767.0f) return 32767;
    return static_cast<int32_t>(width);
}

int32_t columnExtremes(const float* samples, int64_t sampleCount, int64_t start, int64_t length, float width,
                       ColumnRange* out, int32_t maxColumns) {
    if (samples == nullptr || out == nullptr || sampleCount <= 0 || start >= sampleCount) return 0;
    const int32_t columns = std::min(columnCount(width), maxColumns);
    if (start < 0) start = 0;
    if (length < 0) length = 0;
    const int64_t last = std::min(sampleCount, start + std::min(length, sampleCount));  // view end, exclusive
    int64_t i = start;
    for (int32_t c = 1; c <= columns; ++c) {
        // Compared in double before the conversion, so no length overflows it.
        const double span = static_cast<double>(length) * c / static_cast<double>(width);
        const int64_t end = span >= static_cast<double>(last - start) ? last : start + static_cast<int64_t>(span);
        ColumnRange r;
        if (end > i) {
            r = rangeOf(samples + i, end - i);
            i = end;
        } else {
            r = rangeOf(samples + (i < sampleCount ? i : sampleCount - 1), 1);
        }
        if (r.low > r.high) r = {0.0f, 0.0f};  // NaN alone
        out[c - 1] = r;
    }
    return columns;
}

}  // namespace sampling
