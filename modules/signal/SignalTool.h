// What the processor-only signal tools share: the pin kinds they use, the
// voltage convention, sample-rate queries, float-to-integer conversion that
// never goes out of range, and the settle state machine of modules that run
// until their output is constant and then sleep.
#pragma once

#include <cstdint>

#include "framework/processor/MpPluginBase.h"
#include "framework/processor/MpVersion.h"

namespace signal_tool {

using FloatInPin = MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT>;
using BoolInPin = MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL>;
using ListInPin = MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM>;
using IntInPin = MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT>;
using IntOutPin = MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_INT>;
using BlobInPin = MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB>;

// Counts and indices go out on audio pins as n * 0.1 (1.0 = 10 V, one volt per step).
constexpr float COUNT_SCALE = 0.1f;

// The host's sample rate in Hz, asked afresh at every use (0 without a host).
inline float sampleRateHz(const MpPluginBase& module) {
    float rate = 0.0f;
    if (module.host) module.host->querySampleRate(&rate);
    return rate;
}

// v truncated toward zero and limited to lo .. hi; NaN gives lo. Every float
// that becomes a delay, a count or an index passes through here first.
inline int32_t clampToInt(double v, int32_t lo, int32_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int32_t>(v);
}

// Settle state machine: the watched input streams (RUNNING), has stopped and
// the routine runs until its settle test holds (WAITING), or the output is
// constant and the routine writes it without reading inputs (STATIC).
enum SettleState : int32_t {
    SETTLE_RUNNING = 0,
    SETTLE_WAITING = 1,
    SETTLE_STATIC = 2,
};

// The output became constant at sample `position` of the block: report it and
// let the module sleep after the framework's countdown, whatever else streams.
inline void settleOutput(MpBase2& module, AudioOutPin& out, int32_t position) {
    out.markStreaming(false, position);
    module.forceSleepMode(true);
}

// The output may change again: keep the module processing until it settles.
inline void wakeOutput(MpBase2& module, AudioOutPin& out) {
    module.forceSleepMode(false);
    if (!out.streaming) out.markStreaming(true, -1);
}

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

// Fills count samples with a constant.
inline void fillConstant(float* out, int32_t count, float value) {
    for (int32_t i = 0; i < count; ++i) out[i] = value;
}

}  // namespace signal_tool
