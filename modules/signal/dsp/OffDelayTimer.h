// Off-delay timer: active while the gate is high and for a number of samples
// after it falls; the count restarts where the gate rises.
#pragma once

#include <cstdint>

namespace signal_tool {

struct OffDelayTimer {
    int32_t left = 0;  // off-delay samples still to run
    bool gateWasHigh = false;

    void reset() { *this = OffDelayTimer{}; }

    bool rises(bool high) const { return high && !gateWasHigh; }

    // One sample; true while active.
    bool step(bool high, int32_t delaySamples) {
        bool active = true;
        if (high) {
            if (!gateWasHigh) left = delaySamples;
        } else if (left != 0) {
            --left;
        } else {
            active = false;
        }
        gateWasHigh = high;
        return active;
    }
};

}  // namespace signal_tool
