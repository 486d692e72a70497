// The plotter's measurement, pin-free: the display scale, the window length,
// and the smallest and largest scaled value of each window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

#include "modules/scope/ScopeTypes.h"

namespace scope {

// Factor from input to scaled value for a display range in volts: ±range
// maps to ±1 (10 / range). Ranges below 0.0001 V, 0, negative and NaN ranges
// give 1.0e5.
inline float plotterScale(float rangeVolts) {
    const float u = static_cast<float>(0.1 * rangeVolts);
    if (!(u >= 1.0e-5f)) return 1.0e5f;
    return 1.0f / u;
}

// Samples per window for a length in milliseconds (below 10 and NaN count as
// 10) at a sample rate: int(0.001 * ms * rate), truncated, at least 1 and
// within int32.
inline int32_t plotterWindowLength(float milliseconds, float rate) {
    const float ms = std::max(10.0f, milliseconds);
    const double samples = 0.001 * static_cast<double>(ms * rate);
    if (!(samples >= 1.0)) return 1;
    if (samples >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(samples);
}

// One window of the plotter: its length, the samples taken so far and the
// extremes of their scaled values. A value that compares false with both
// extremes (NaN) changes neither.
class SpanWindow {
public:
    static constexpr float NO_MIN = 1.0e30f;
    static constexpr float NO_MAX = -1.0e30f;

    // A new length restarts the count; the extremes gathered so far stay.
    void setLength(int32_t length) {
        length_ = std::max(length, 1);
        count_ = 0;
    }

    // Takes up to count samples, stopping after the one that completes the
    // window; returns the samples taken.
    int32_t measure(const float* in, int32_t count, float scale) {
        const int32_t n = std::min(count, length_ - count_);
        const int32_t lanesDone = n >= 2 * LANES ? measureInLanes(in, n, scale) : 0;
        measureInOrder(in + lanesDone, n - lanesDone, scale);
        count_ += n;
        return n;
    }

    // The last measure filled the window.
    // The last measure filled the window.
    bool complete() const { return count_ == length_; }
    // At least one scaled value of the window was finite: only then is its
    // span worth sending.
    bool hasFiniteValue() const { return finite_; }
    PlotterSpan span() const { return {min_, max_}; }
    // Begins the next window.
    void restart() {
        count_ = 0;
        min_ = NO_MIN;
        max_ = NO_MAX;
        finite_ = false;
    }

    int32_t length() const { return length_; }
    int32_t count() const { return count_; }

private:
    static constexpr int32_t LANES = 4;

    // The plain per-sample step: a value replaces an extreme only when it
    // lies beyond it, so NaN changes neither and of equal values (+0 and -0)
    // the first one stays.
    void measureInOrder(const float* in, int32_t n, float scale) {
        float lo = min_;
        float hi = max_;
        bool finite = finite_;
        for (int32_t i = 0; i < n; ++i) {
            const float v = in[i] * scale;
            if (v > hi) hi = v;
            if (v < lo) lo = v;
            finite = finite | (std::fabs(v) <= std::numeric_limits<float>::max());
        }
        min_ = lo;
        max_ = hi;
        finite_ = finite;
    }

    // The same on whole groups of four samples, each lane keeping the
    // extremes of every fourth sample with the per-sample step (a loop of
    // independent lanes instead of one long chain of comparisons). Lanes that
    // end equal to the overall extreme hold the same bits unless that extreme
    // is a zero met with both signs; only then is the first one unknown, and
    // the samples go in order instead. Returns the samples taken.
    int32_t measureInLanes(const float* in, int32_t n, float scale) {
        const int32_t whole = n - n % LANES;
        const __m128 s = _mm_set1_ps(scale);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        __m128 lo = _mm_set1_ps(min_), hi = _mm_set1_ps(max_), finite = _mm_setzero_ps();
        for (int32_t i = 0; i < whole; i += LANES) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), s);
            hi = _mm_max_ps(v, hi);  // v > hi ? v : hi
            lo = _mm_min_ps(v, lo);  // v < lo ? v : lo
            finite = _mm_or_ps(finite, _mm_cmple_ps(_mm_and_ps(v, magnitude), largest));
        }
        float hiLanes[LANES], loLanes[LANES];
        _mm_storeu_ps(hiLanes, hi);
        _mm_storeu_ps(loLanes, lo);
        float newMax = 0.0f, newMin = 0.0f;
        if (!soleExtreme(hiLanes, true, newMax) || !soleExtreme(loLanes, false, newMin)) return 0;
        max_ = newMax;
        min_ = newMin;
        finite_ = finite_ | (_mm_movemask_ps(finite) != 0);
        return whole;
    }

    // The largest (or smallest) lane into `out`; false when lanes equal to it
    // differ in their bits.
    static bool soleExtreme(const float (&lanes)[LANES], bool largest, float& out) {
        float e = lanes[0];
        for (int32_t k = 1; k < LANES; ++k)
            if (largest ? lanes[k] > e : lanes[k] < e) e = lanes[k];
        for (int32_t k = 0; k < LANES; ++k)
            if (lanes[k] == e && std::signbit(lanes[k]) != std::signbit(e)) return false;
        out = e;
        return true;
    }

    int32_t length_ = 1000;
    int32_t count_ = 0;  // below length_ between measures
    float min_ = NO_MIN;
    float max_ = NO_MAX;
    bool finite_ = false;
};

}  // namespace scope
