#include "modules/signal/Integrator.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Integrator::Integrator() {
    registerPin(&In);
    registerPin(&Gain);
    registerPin(&Out);
    selectBlockRoutine(&Integrator::integrate);
}

void Integrator::pinsUpdated() {
    if (In.streamingUpdated) {
        settleState = In.streaming ? SETTLE_RUNNING : SETTLE_WAITING;
        wakeOutput(*this, Out);
    }
    if (Gain.streamingUpdated && settleState == SETTLE_STATIC) {
        forceSleepMode(false);
        Out.markStreaming(true, -1);
        settleState = SETTLE_WAITING;
    }
}

void Integrator::integrate(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (settleState == SETTLE_STATIC) {
        fillConstant(out, count, lastOut);
        return;
    }
    const float* in = In.buffer + blockPosition;
    const float* gain = Gain.buffer + blockPosition;
    int32_t state = settleState;
    float y1 = lastOut;
    for (int32_t i = 0; i < count; ++i) {
        const float g = gain[i];
        // Only gains beyond +-1 are limited; exactly +-1 multiplies as usual.
        const float held = g < -1.0f ? -y1 : (g > 1.0f ? y1 : g * y1);
        const float y = held + in[i];
        if (state == SETTLE_WAITING && y == y1) {
            state = SETTLE_STATIC;
            settleOutput(*this, Out, blockPosition + i);
        }
        out[i] = y;
        y1 = y;
    }
    lastOut = y1;
    settleState = state;
}

namespace {
const int registered = registerProcessor<Integrator>(u"Integrator");
}
