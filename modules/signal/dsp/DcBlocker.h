// One-pole DC blocker y[n] = c * y[n-1] + x[n] - x[n-1]. A coefficient of 1
// or more passes the input through (and keeps it as both memories).
#pragma once

namespace signal_tool {

struct DcBlocker {
    float coefficient = 0.0f;
    float lastIn = 0.0f;
    float lastOut = 0.0f;

    // Clears the memories; the coefficient stays.
    void reset() {
        lastIn = 0.0f;
        lastOut = 0.0f;
    }

    // Below 0 counts as 0, NaN too: it would poison the filter memory for good.
    void setCoefficient(float c) { coefficient = c >= 0.0f ? c : 0.0f; }
    bool passesThrough() const { return coefficient >= 1.0f; }

    template <bool PASS_THROUGH>
    float step(float x) {
        const float y = PASS_THROUGH ? x : coefficient * lastOut + (x - lastIn);
        lastIn = x;
        lastOut = y;
        return y;
    }
};

}  // namespace signal_tool
