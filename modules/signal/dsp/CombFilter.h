// Feedback comb filter on a ring of past outputs of LENGTH samples:
//   y[n] = x[n] + k (D[n] - x[n]),  D = the output t samples back,
// the fractional part of t read through a first-order allpass. The ring's
// storage is the caller's; the filter keeps its write index and the allpass
// state, so a block can work on a copy of it.
#pragma once

#include <cstdint>

#include "modules/signal/dsp/DelayRing.h"

namespace signal_tool {

template <int32_t LENGTH>
struct CombFilter {
    using Ring = DelayRing<LENGTH>;

    int32_t writeIndex = 0;
    float readState = 0.0f;  // allpass state of the delayed read

    void reset() { *this = {}; }

    // One sample: input x, delay t in samples, coefficient k (limited to -1 .. 1).
    [[gnu::always_inline]] float step(float* ring, float x, float t, float k) {
        // Below 1 (NaN too) reads the previous output, above LENGTH the oldest;
        // a whole delay reads its tap alone (the allpass at a = 1 would keep
        // every error forever).
        int32_t n;
        float a;
        if (!(t >= 1.0f)) {
            n = 1;
            a = 1.0f;
        } else if (t > static_cast<float>(LENGTH)) {
            n = LENGTH;
            a = 1.0f;
        } else {
            n = static_cast<int32_t>(t);
            a = 1.0f - (t - static_cast<float>(n));
        }
        const int32_t r = Ring::tapIndex(writeIndex, n);
        float d;
        if (a >= 1.0f) {
            d = ring[r];
            readState = d;
        } else {
            d = allpassRead(ring, r, Ring::previousIndex(r), a, readState);
        }
        const float y = x + clampCoefficient(k) * (d - x);
        ring[writeIndex] = y;
        writeIndex = Ring::nextIndex(writeIndex);
        return y;
    }

    // k limited to -1 .. 1; NaN gives 1.
    static float clampCoefficient(float c) { return c < -1.0f ? -1.0f : (c < 1.0f ? c : 1.0f); }
};

}  // namespace signal_tool
