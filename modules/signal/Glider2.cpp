#include "modules/signal/Glider2.h"

#include "modules/signal/GlideRoutine.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Glider2::Glider2() {
    registerPin(&Target);
    registerPin(&RiseTime);
    registerPin(&FallTime);
    registerPin(&Mode);
    registerPin(&Bypass);
    registerPin(&Out);
    selectBlockRoutine(&Glider2::glide2);
}

void Glider2::pinsUpdated() {
    if (Mode.updated) constantTime = Mode.value == 0;
    followTargetStreaming(*this, Out, Target, settleState);
}

void Glider2::glide2(int32_t count) {
    const GlideInputs in{Target.buffer + blockPosition, RiseTime.buffer + blockPosition,
                         FallTime.buffer + blockPosition, Bypass.buffer + blockPosition};
    glideBlock(*this, Out, in, count, glider, settleState, constantTime);
}

namespace {
const int registered = registerProcessor<Glider2>(u"Glider2");
}
