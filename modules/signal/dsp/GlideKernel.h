// Slew limiter of the two gliders. In constant-time mode a new target is
// reached after the time in use whatever the distance (the step is fixed where
// the target changes); in constant-rate mode the output moves 0.1 (1 V) per
// time in use. The position and step are kept in double so that slow glides do
// not stall below float resolution; the output is the position as float.
#pragma once

#include <cmath>

namespace signal_tool {

struct GlideKernel {
    double current = 0.0;
    double step = 0.0;
    float lastTarget = 0.0f;

    void reset() { *this = GlideKernel{}; }

    // One sample toward target g. riseSeconds is in use while the position is
    // below the target, fallSeconds otherwise; jump sets the position at once.
    // A NaN target, or a NaN time in use, leaves the state as it is.
    void advance(float g, bool jump, float riseSeconds, float fallSeconds, double sampleRate, bool constantTime) {
        if (std::isnan(g)) return;
        const double target = g;
        if (jump) {
            current = target;
        } else if (target != current) {
            const float seconds = current < target ? riseSeconds : fallSeconds;
            if (std::isnan(seconds)) return;
            const double samples = static_cast<double>(seconds) * sampleRate;
            if (constantTime) {
                if (g != lastTarget) step = std::fabs((target - current) / samples);
            } else {
                step = 0.1 / samples;
            }
            if (target > current) {
                const double next = current + step;
                current = target < next ? target : next;
            } else if (current > target) {
                const double next = current - step;
                current = target > next ? target : next;
            }
        }
        lastTarget = g;
    }
};

}  // namespace signal_tool
