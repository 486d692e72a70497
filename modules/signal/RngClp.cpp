#include "modules/signal/RngClp.h"

#include "framework/processor/MpRegistration.h"

RngClp::RngClp() {
    registerPin(&In);
    registerPin(&Low);
    registerPin(&High);
    registerPin(&Out);
    selectBlockRoutine(&RngClp::clampRange);
}

void RngClp::pinsUpdated() { Out.markStreaming(In.streaming || Low.streaming || High.streaming, -1); }

// A NaN compares false: a NaN signal passes through, a NaN bound has no effect.
void RngClp::clampRange(int32_t count) {
    const float* in = In.buffer + blockPosition;
    const float* low = Low.buffer + blockPosition;
    const float* high = High.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    for (int32_t i = 0; i < count; ++i) {
        const float m = low[i] > in[i] ? low[i] : in[i];
        out[i] = m > high[i] ? high[i] : m;
    }
}

namespace {
const int registered = registerProcessor<RngClp>(u"RngClp");
}
