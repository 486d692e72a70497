#include "modules/signal/CombFlt.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

CombFlt::CombFlt() {
    registerPin(&In);
    registerPin(&Delay);
    registerPin(&Mode);
    registerPin(&Coefficient);
    registerPin(&Out);
    selectBlockRoutine(&CombFlt::filterComb);
}

// The routine reads delay, mode and coefficient itself; a stream event on the
// input may restart the ringing.
void CombFlt::pinsUpdated() {
    if (In.streamingUpdated) Out.markStreaming(true, -1);
}

void CombFlt::filterComb(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, 0.0f);
        return;
    }
    using Ring = DelayRing<RING_SAMPLES>;
    const float samplesPerPeriodKhz = 0.001f * sampleRateHz(*this);
    const bool byFrequency = Mode.value == 1;
    const float* in = In.buffer + blockPosition;
    const float* delay = Delay.buffer + blockPosition;
    const float* coefficient = Coefficient.buffer + blockPosition;
    float* samples = ring.samples;
    int32_t w = ring.writeIndex;
    float state = readState;
    int32_t quiet = quietCount;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        float t = delay[i] * VOLTS_PER_UNIT;
        if (byFrequency) t = samplesPerPeriodKhz / t;
        // Below 1 (NaN too) reads the previous output, above 5000 the oldest;
        // a whole delay reads its tap alone (the allpass at a = 1 would keep
        // every error forever).
        int32_t n;
        float a;
        if (!(t >= 1.0f)) {
            n = 1;
            a = 1.0f;
        } else if (t > static_cast<float>(RING_SAMPLES)) {
            n = RING_SAMPLES;
            a = 1.0f;
        } else {
            n = static_cast<int32_t>(t);
            a = 1.0f - (t - static_cast<float>(n));
        }
        const float c = coefficient[i];
        const float k = c < -1.0f ? -1.0f : (c < 1.0f ? c : 1.0f);
        const int32_t r = Ring::tapIndex(w, n);
        float d;
        if (a >= 1.0f) {
            d = samples[r];
            state = d;
        } else {
            d = allpassRead(samples, r, Ring::previousIndex(r), a, state);
        }
        const float y = x + k * (d - x);
        out[i] = y;
        samples[w] = y;
        if (std::fabs(y) < QUIET_LEVEL) {
            if (quiet < RING_SAMPLES) ++quiet;
        } else {
            quiet = 0;
        }
        w = Ring::nextIndex(w);
    }
    ring.writeIndex = w;
    readState = state;
    quietCount = quiet;
    // The constant 0 starts after the last sample computed.
    if (!In.streaming && quiet >= RING_SAMPLES) {
        Out.markStreaming(false, blockPosition + count);
        quietCount = 0;
    }
}

namespace {
const int registered = registerProcessor<CombFlt>(u"CombFlt");
}
