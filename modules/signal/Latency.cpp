#include "modules/signal/Latency.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Latency::Latency() {
    registerPin(&In);
    registerPin(&DelaySamples);
    registerPin(&Out);
    selectBlockRoutine(&Latency::delayLine);
}

void Latency::pinsUpdated() {
    if (DelaySamples.updated) {
        const int32_t v = DelaySamples.value;
        delay = v > MAX_DELAY_SAMPLES ? MAX_DELAY_SAMPLES : (v < 0 ? 0 : v);
        if (!In.streaming && !In.streamingUpdated) {
            // The tap moved while the input is static: older ring content may
            // come out. Stream until the new delay has passed over samples
            // written from now on.
            if (!Out.streaming) {
                Out.markStreaming(delay > 0, -1);
                settleCountdown = delay;
            } else if (settleCountdown < delay) {
                settleCountdown = delay;
            }
        }
    }
    if (In.streamingUpdated) {
        if (In.streaming) {
            Out.markStreaming(true, -1);
        } else {
            Out.markStreaming(delay > 0, -1);
            settleCountdown = delay;
        }
    }
}

// The current sample is written before the read, so a delay of 0 passes it and
// 5000 returns the oldest entry of the ring.
void Latency::delayLine(int32_t count) {
    using Ring = DelayRing<MAX_DELAY_SAMPLES + 1>;
    const bool inputStreams = In.streaming;
    const float* in = In.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    float* samples = ring.samples;
    const int32_t d = delay;
    int32_t w = ring.writeIndex;
    for (int32_t i = 0; i < count; ++i) {
        samples[w] = in[i];
        const int32_t r = Ring::tapIndex(w, d);
        w = Ring::nextIndex(w);
        out[i] = samples[r];
        if (!inputStreams && i == settleCountdown) Out.markStreaming(false, blockPosition + i);
    }
    ring.writeIndex = w;
    // Stops once run out, so a long-silent input never wraps the count around.
    if (!inputStreams && settleCountdown >= 0 && count > 0) settleCountdown -= count;
}

namespace {
const int registered = registerProcessor<Latency>(u"Latency");
}
