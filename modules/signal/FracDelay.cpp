#include "modules/signal/FracDelay.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"

using namespace kit;
using namespace signal_tool;

FracDelay::FracDelay() {
    registerPin(PIN_IN, &In);
    registerPin(PIN_DELAY_SAMPLES, &DelaySamples);
    registerPin(PIN_OUT, &Out);
    selectBlockRoutine(&FracDelay::delayFractional);
}

void FracDelay::pinsUpdated() {
    if (DelaySamples.updated) {
        // NaN counts as 0; 5000 and more (infinity too) as 5000.
        const float v = DelaySamples.value;
        delay = !(v >= 0.0f) ? 0.0f
                             : (v >= static_cast<float>(MAX_DELAY_SAMPLES) ? static_cast<float>(MAX_DELAY_SAMPLES) : v);
        // Holding on a static input: the moved tap may reach ring content older
        // than the constant, so run until the output settles again.
        if (!In.streaming && !In.streamingUpdated && !Out.streaming) {
            Out.markStreaming(true, -1);
            startSettleTest();
        }
    }
    if (In.streamingUpdated) {
        Out.markStreaming(true, -1);
        if (!In.streaming) startSettleTest();
    }
}

// The current input is written before the read, so a delay of 0 returns it.
void FracDelay::delayFractional(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, lastOut);
        return;
    }
    using Ring = DelayRing<MAX_DELAY_SAMPLES + 1>;
    const float* in = In.buffer + blockPosition;
    const int32_t n = static_cast<int32_t>(delay);
    const float f = delay - static_cast<float>(n);
    const float a = (1.0f - f) / (1.0f + f);
    float* samples = ring.samples;
    int32_t w = ring.writeIndex;
    float y1 = lastOut;
    float y2 = previousOut;
    int32_t countdown = settleCountdown;
    bool settled = false;
    for (int32_t i = 0; i < count; ++i) {
        samples[w] = in[i];
        const int32_t r = Ring::tapIndex(w, n);
        const float y = a >= 1.0f ? samples[r] : samples[Ring::previousIndex(r)] + a * (samples[r] - y1);
        out[i] = y;
        y1 = y;
        if (countdown > 0) --countdown;
        if (countdown == 0 && std::fabs(y - y2) < SETTLE_STEP) {
            countdown = -1;
            settled = true;
        }
        y2 = y;
        w = Ring::nextIndex(w);
    }
    ring.writeIndex = w;
    lastOut = y1;
    previousOut = y2;
    settleCountdown = countdown;
    if (settled && !In.streaming) Out.markStreaming(false, blockPosition + count);
}

namespace {
const int registered = registerProcessor<FracDelay>(u"FracDelay");
}
