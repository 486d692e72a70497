#include "modules/signal/Glider.h"

#include "modules/signal/GlideRoutine.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

Glider::Glider() {
    registerPin(&Target);
    registerPin(&Time);
    registerPin(&Mode);
    registerPin(&Bypass);
    registerPin(&Out);
    selectBlockRoutine(&Glider::glide);
}

void Glider::pinsUpdated() {
    if (Mode.updated) constantTime = Mode.value == 0;
    followTargetStreaming(*this, Out, Target, settleState);
}

void Glider::glide(int32_t count) {
    const GlideInputs in{Target.buffer + blockPosition, Time.buffer + blockPosition, Time.buffer + blockPosition,
                         Bypass.buffer + blockPosition};
    glideBlock(*this, Out, in, count, glider, settleState, constantTime);
}

namespace {
const int registered = registerProcessor<Glider>(u"Glider");
}
