#include "modules/signal/CombFlt.h"

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"

using namespace kit;
using namespace signal_tool;

CombFlt::CombFlt() {
    registerPin(PIN_IN, &In);
    registerPin(PIN_DELAY, &Delay);
    registerPin(PIN_MODE, &Mode);
    registerPin(PIN_COEFFICIENT, &Coefficient);
    registerPin(PIN_OUT, &Out);
    selectBlockRoutine(&CombFlt::filterComb<false>);
}

// Delay and coefficient stream; a stream event on the input may restart the
// ringing.
void CombFlt::pinsUpdated() {
    if (In.streamingUpdated) Out.markStreaming(true, -1);
    if (Mode.value == 1)
        selectBlockRoutine(&CombFlt::filterComb<true>);
    else
        selectBlockRoutine(&CombFlt::filterComb<false>);
}

template <bool BY_FREQUENCY>
void CombFlt::filterComb(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const float samplesPerPeriodKhz = 0.001f * sampleRateHz(*this);
    const float* in = In.buffer + blockPosition;
    const float* delay = Delay.buffer + blockPosition;
    const float* coefficient = Coefficient.buffer + blockPosition;
    float* samples = ring;
    CombFilter<RING_SAMPLES> filter = comb;
    QuietRun<RING_SAMPLES> quiet = quietRun;
    for (int32_t i = 0; i < count; ++i) {
        float t = delay[i] * VOLTS_PER_UNIT;
        if (BY_FREQUENCY) t = samplesPerPeriodKhz / t;
        const float y = filter.step(samples, in[i], t, coefficient[i]);
        out[i] = y;
        quiet.step(y, QUIET_LEVEL);
    }
    comb = filter;
    quietRun = quiet;
    // The constant 0 starts after the last sample computed.
    if (!In.streaming && quiet.complete()) {
        Out.markStreaming(false, blockPosition + count);
        quietRun.reset();
    }
}

namespace {
const int registered = registerProcessor<CombFlt>(u"CombFlt");
}
