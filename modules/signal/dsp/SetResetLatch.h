// Set-reset selection of the two memory/reset latches: set (>= 0.5) selects
// input B while A is passed, reset (>= 0.5) selects A while B is passed.
// Level-triggered latches act on every active sample, edge-triggered ones only
// where the previous sample was below 0.5.
#pragma once

namespace signal_tool {

struct SetResetLatch {
    static constexpr float THRESHOLD = 0.5f;

    bool selectB = false;
    float lastSet = 0.0f;  // lastSet and lastReset are read only when edge-triggered
    float lastReset = 0.0f;

    void reset() { *this = SetResetLatch{}; }

    // One sample; true when the selection switched at it.
    template <bool EDGE>
    bool update(float setLevel, float resetLevel) {
        bool switched;
        if (selectB) {
            switched = resetLevel >= THRESHOLD && (!EDGE || lastReset < THRESHOLD);
        } else {
            switched = setLevel >= THRESHOLD && (!EDGE || lastSet < THRESHOLD);
        }
        if (switched) selectB = !selectB;
        lastSet = setLevel;
        lastReset = resetLevel;
        return switched;
    }
};

}  // namespace signal_tool
