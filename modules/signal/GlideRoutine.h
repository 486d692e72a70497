// The block routine both gliders share: per sample, a rise and a fall time
// (audio units, 1.0 = 10 s; negative counts as 0, both 0 jump), the bypass
// input, and the settle test once the target has stopped streaming. "Glider"
// passes its one time input as both.
#pragma once

#include "modules/signal/GlideKernel.h"
#include "modules/signal/SignalTool.h"

namespace signal_tool {

struct GlideInputs {
    const float* target;
    const float* riseTime;
    const float* fallTime;
    const float* bypass;
};

inline void glideBlock(MpBase2& module, AudioOutPin& out, const GlideInputs& in, int32_t count, GlideKernel& glider,
                       int32_t& settleState, bool constantTime) {
    float* y = out.buffer + module.blockPosition;
    if (settleState == SETTLE_STATIC) {
        fillConstant(y, count, static_cast<float>(glider.current));
        return;
    }
    const double rate = sampleRateHz(module);
    GlideKernel k = glider;
    int32_t state = settleState;
    for (int32_t i = 0; i < count; ++i) {
        const float g = in.target[i];
        float riseSeconds = in.riseTime[i] * VOLTS_PER_UNIT;
        float fallSeconds = in.fallTime[i] * VOLTS_PER_UNIT;
        if (riseSeconds < 0.0f) riseSeconds = 0.0f;
        if (fallSeconds < 0.0f) fallSeconds = 0.0f;
        const bool jump = (riseSeconds == 0.0f && fallSeconds == 0.0f) || in.bypass[i] >= 0.5f;
        k.advance(g, jump, riseSeconds, fallSeconds, rate, constantTime);
        if (state == SETTLE_WAITING && k.current == static_cast<double>(g)) {
            state = SETTLE_STATIC;
            settleOutput(module, out, module.blockPosition + i);
        }
        y[i] = static_cast<float>(k.current);
    }
    glider = k;
    settleState = state;
}

}  // namespace signal_tool
