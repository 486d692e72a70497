#include "modules/signal/OFFDelay.h"

#include <limits>

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

OFFDelay::OFFDelay() {
    registerPin(&Idle);
    registerPin(&Active);
    registerPin(&DelayMs);
    registerPin(&Gate);
    registerPin(&Out);
    selectBlockRoutine(&OFFDelay::switchOnGate);
}

void OFFDelay::pinsUpdated() {
    if (Idle.streamingUpdated || Active.streamingUpdated || Gate.streamingUpdated) Out.markStreaming(true, -1);
    if (DelayMs.updated) {
        const float v = DelayMs.value;
        const float seconds = v < 0.0f ? 0.0f : v * 0.001f;
        const float samples = seconds * sampleRateHz(*this);
        delaySamples = clampToInt(samples, 0, std::numeric_limits<int32_t>::max());
    }
}

void OFFDelay::switchOnGate(int32_t count) {
    const float* idle = Idle.buffer + blockPosition;
    const float* active = Active.buffer + blockPosition;
    const float* gate = Gate.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    int32_t left = countdown;
    bool wasHigh = gateWasHigh;
    bool tookIdle = false;
    for (int32_t i = 0; i < count; ++i) {
        const bool high = gate[i] > 0.0f;
        tookIdle = false;
        if (high) {
            if (!wasHigh) {
                left = delaySamples;
                if (!Out.streaming) Out.markStreaming(true, blockPosition + i);
            }
            out[i] = active[i];
        } else if (left != 0) {
            --left;
            out[i] = active[i];
        } else {
            out[i] = idle[i];
            tookIdle = true;
        }
        wasHigh = high;
    }
    countdown = left;
    gateWasHigh = wasHigh;
    if (tookIdle && !Idle.streaming && Out.streaming) Out.markStreaming(false, blockPosition + count);
}

namespace {
const int registered = registerProcessor<OFFDelay>(u"OFF Delay");
}
