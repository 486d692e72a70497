// The plotter's measurement, pin-free: the display scale, the window length,
// and the smallest and largest scaled value of each window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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
        count_ += n;
        return n;
    }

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
    int32_t length_ = 1000;
    int32_t count_ = 0;  // below length_ between measures
    float min_ = NO_MIN;
    float max_ = NO_MAX;
    bool finite_ = false;
};

}  // namespace scope
