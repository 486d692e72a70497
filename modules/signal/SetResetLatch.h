// Set-reset selection shared by the two memory/reset latches: set (>= 0.5)
// selects input B while A is passed, reset (>= 0.5) selects A while B is
// passed. Level-triggered latches act on every active sample, edge-triggered
// ones only where the previous sample was below 0.5.
#pragma once

namespace signal_tool {

struct SetResetLatch {
    static constexpr float THRESHOLD = 0.5f;

    bool selectB = false;
    float lastSet = 0.0f;
    float lastReset = 0.0f;

    // One sample; true when the selection switched at it.
    template <bool EDGE>
    bool update(float set, float reset) {
        bool switched;
        if (selectB) {
            switched = reset >= THRESHOLD && (!EDGE || lastReset < THRESHOLD);
        } else {
            switched = set >= THRESHOLD && (!EDGE || lastSet < THRESHOLD);
        }
        if (switched) selectB = !selectB;
        lastSet = set;
        lastReset = reset;
        return switched;
    }
};

}  // namespace signal_tool
