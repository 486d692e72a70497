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

// One block: per sample the rise and fall times, the bypass, the glide, and
// the settle test while WAITING; a STATIC output is filled with the position.
// The glide mode and the settle state stay runtime arguments: as template
// constants GCC lays the loop out with more unpredictable branches and it ran
// up to half as fast (measured with signal_benchmarks).
inline void glideBlock(MpBase2& module, AudioOutPin& out, const GlideInputs& in, int32_t count, GlideKernel& glider,
                       int32_t& settleState, bool constantTime) {
    float* y = out.buffer + module.blockPosition;
    if (settleState == kit::SETTLE_STATIC) {
        kit::fillConstant(y, count, static_cast<float>(glider.current));
        return;
    }
    const double rate = kit::sampleRateHz(module);
    GlideKernel k = glider;
    int32_t state = settleState;
    for (int32_t i = 0; i < count; ++i) {
        const float g = in.target[i];
        float riseSeconds = in.riseTime[i] * VOLTS_PER_UNIT;
        float fallSeconds = in.fallTime[i] * VOLTS_PER_UNIT;
        // Below 0 counts as 0, and so does -0.0, which a "< 0" test lets through
        // to a step of 0.1 / -0.0 = -inf. NaN passes on: the kernel skips it.
        if (riseSeconds <= 0.0f) riseSeconds = 0.0f;
        if (fallSeconds <= 0.0f) fallSeconds = 0.0f;
        const bool jump = (riseSeconds == 0.0f && fallSeconds == 0.0f) || in.bypass[i] >= 0.5f;
        k.advance(g, jump, riseSeconds, fallSeconds, rate, constantTime);
        if (state == kit::SETTLE_WAITING && k.current == static_cast<double>(g)) {
            state = kit::SETTLE_STATIC;
            kit::settleOutput(module, out, module.blockPosition + i);
        }
        y[i] = static_cast<float>(k.current);
    }
    glider = k;
    settleState = state;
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
