// Zero-crossing detector: true at a sample that crosses zero rising
// (before < 0 < now) or falling (before > 0 > now). Both comparisons are
// strict, so a crossing that rests on an exact 0 is not one.
#pragma once

namespace signal_tool {

struct ZeroCrossDetector {
    float lastIn = 0.0f;

    void reset() { *this = ZeroCrossDetector{}; }

    template <bool RISING, bool FALLING>
    bool step(float x) {
        const float p = lastIn;
        lastIn = x;
        // Non-short-circuit: every comparison is made, so no branch depends on the signal.
        const bool rising = RISING & (p < 0.0f) & (x > 0.0f);
        const bool falling = FALLING & (p > 0.0f) & (x < 0.0f);
        return rising | falling;
    }
};

}  // namespace signal_tool
