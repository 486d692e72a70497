// What the processor-only signal tools share beyond the module kit: the
// voltage convention of counts and the gliders' target streaming rule.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpVersion.h"

namespace signal_tool {

using namespace kit;

// Counts and indices go out on audio pins as n * 0.1 (1.0 = 10 V, one volt per step).
constexpr float COUNT_SCALE = 0.1f;

// The gliders' reaction to their target input starting or stopping: while it
// streams the output streams; when it stops, the glide runs on until it
// arrives (WAITING). Either way the output is reported streaming again,
// unless a glide that was already running simply goes on.
inline void followTargetStreaming(MpBase2& module, AudioOutPin& out, const AudioInPin& target, int32_t& settleState) {
    if (!target.streamingUpdated) return;
    if (target.streaming || settleState != SETTLE_RUNNING) {
        module.forceSleepMode(false);
        out.markStreaming(true, -1);
    }
    settleState = target.streaming ? SETTLE_RUNNING : SETTLE_WAITING;
}

}  // namespace signal_tool
