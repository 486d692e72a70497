#include "modules/signal/Derivator.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Derivator::Derivator() {
    registerPin(&In);
    registerPin(&Out);
    selectBlockRoutine(&Derivator::differentiate);
}

// Only the input's streaming events (or values for pins it does not have) get here.
void Derivator::pinsUpdated() {
    Out.markStreaming(true, -1);
    forceSleepMode(false);
    isStatic = false;
}

void Derivator::differentiate(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (isStatic) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const float* in = In.buffer + blockPosition;
    const bool watching = !In.streaming;
    bool settled = false;
    float x1 = lastIn;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        const float y = x - x1;
        out[i] = y;
        if (watching && !settled && y == 0.0f) {
            settled = true;
            settleOutput(*this, Out, blockPosition + i);
        }
        x1 = x;
    }
    lastIn = x1;
    if (settled) isStatic = true;
}

namespace {
const int registered = registerProcessor<Derivator>(u"Derivator");
}
