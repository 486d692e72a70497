// What the two gliders share around the glide kernel: the block loop (per
// sample a rise and a fall time in audio units, 1.0 = 10 s, negative counting
// as 0 and both 0 jumping; the bypass input; the settle test once the target
// has stopped streaming) and the reaction to the target's streaming changes.
// "Glider" passes its one time input as both times.
#pragma once

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpVersion.h"
#include "modules/signal/dsp/GlideKernel.h"

namespace signal_tool {

struct GlideInputs {
    const float* target;
    const float* riseTime;
    const float* fallTime;
    const float* bypass;
};

// CONSTANT_TIME: the glide mode. SHARED_TIME: riseTime and fallTime are one
// input, converted once. WATCH: the target has stopped; the output settles
// where it arrives. Returns true when it settled in this block.
template <bool CONSTANT_TIME, bool SHARED_TIME, bool WATCH>
bool glideBlock(MpBase2& module, AudioOutPin& out, const GlideInputs& in, int32_t count, GlideKernel& glider) {
    float* y = out.buffer + module.blockPosition;
    const double rate = kit::sampleRateHz(module);
    GlideKernel k = glider;
    bool waiting = WATCH;
    for (int32_t i = 0; i < count; ++i) {
        const float g = in.target[i];
        float riseSeconds = in.riseTime[i] * VOLTS_PER_UNIT;
        if (riseSeconds < 0.0f) riseSeconds = 0.0f;
        float fallSeconds = riseSeconds;
        if (!SHARED_TIME) {
            fallSeconds = in.fallTime[i] * VOLTS_PER_UNIT;
            if (fallSeconds < 0.0f) fallSeconds = 0.0f;
        }
        const bool jump = (riseSeconds == 0.0f && fallSeconds == 0.0f) || in.bypass[i] >= 0.5f;
        k.advance<CONSTANT_TIME>(g, jump, riseSeconds, fallSeconds, rate);
        if (WATCH && waiting && k.current == static_cast<double>(g)) {
            waiting = false;
            kit::settleOutput(module, out, module.blockPosition + i);
        }
        y[i] = static_cast<float>(k.current);
    }
    glider = k;
    return WATCH && !waiting;
}

// The target started or stopped streaming: while it streams the output
// streams; when it stops, the glide runs on until it arrives (WAITING). Either
// way the output is reported streaming again, unless a glide that was already
// running simply goes on.
inline void followTargetStreaming(MpBase2& module, AudioOutPin& out, const AudioInPin& target, int32_t& settleState) {
    if (!target.streamingUpdated) return;
    if (target.streaming || settleState != kit::SETTLE_RUNNING) {
        module.forceSleepMode(false);
        out.markStreaming(true, -1);
    }
    settleState = target.streaming ? kit::SETTLE_RUNNING : kit::SETTLE_WAITING;
}

}  // namespace signal_tool
