// Running minimum and maximum. Both start at 0.0, so the minimum never rises
// above 0 and the maximum never falls below it; a NaN sample changes neither.
#pragma once

namespace signal_tool {

struct RunningExtremes {
    float lowest = 0.0f;
    float highest = 0.0f;

    void reset() { *this = RunningExtremes{}; }

    void step(float x) {
        if (x < lowest) lowest = x;
        if (highest < x) highest = x;
    }
};

}  // namespace signal_tool
