#include "modules/signal/Freezer.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Freezer::Freezer() {
    registerPin(&In);
    registerPin(&Gate);
    registerPin(&Polarity);
    registerPin(&HoldSource);
    registerPin(&Out);
    selectBlockRoutine(&Freezer::freeze);
}

void Freezer::pinsUpdated() {
    if (Polarity.updated) passWhenHigh = Polarity.value == 1;
    if (HoldSource.updated) holdPrevious = HoldSource.value == 1;
    Out.markStreaming(In.streaming, -1);
}

void Freezer::freeze(int32_t count) {
    const float* in = In.buffer + blockPosition;
    const float* gate = Gate.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    bool isFrozen = frozen;
    float x1 = lastIn;
    float h = held;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        const bool pass = (gate[i] > 0.0f) == passWhenHigh;
        if (pass) {
            if (isFrozen) Out.markStreaming(In.streaming, blockPosition + i);
            out[i] = x;
        } else {
            if (!isFrozen) {
                Out.markStreaming(false, blockPosition + i);
                h = holdPrevious ? x1 : x;
            }
            out[i] = h;
        }
        isFrozen = !pass;
        x1 = x;
    }
    frozen = isFrozen;
    lastIn = x1;
    held = h;
}

namespace {
const int registered = registerProcessor<Freezer>(u"Freezer");
}
