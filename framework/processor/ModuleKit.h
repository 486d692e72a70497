// What every processor module uses beside its base: the pin kinds by name, the
// host's sample rate, float-to-integer conversion that never goes out of range,
// constant fills, and the settle states of modules that run until their output
// is constant and then sleep.
#pragma once

#include <cstdint>
#include <string>

#include "framework/processor/MpPluginBase.h"

namespace kit {

// Control pins by value type and direction. Enum (list) pins carry an int32.
using FloatInPin = MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT>;
using FloatOutPin = MpControlPin<float, mp::DIRECTION_OUT, mp::DATATYPE_FLOAT>;
using BoolInPin = MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL>;
using BoolOutPin = MpControlPin<bool, mp::DIRECTION_OUT, mp::DATATYPE_BOOL>;
using IntInPin = MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT>;
using IntOutPin = MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_INT>;
using ListInPin = MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM>;
using ListOutPin = MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_ENUM>;
using BlobInPin = MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB>;
using BlobOutPin = MpControlPin<MpBlob, mp::DIRECTION_OUT, mp::DATATYPE_BLOB>;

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

// Fills count samples with a constant.
inline void fillConstant(float* out, int32_t count, float value) {
    for (int32_t i = 0; i < count; ++i) out[i] = value;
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

}  // namespace kit
