#include "modules/signal/Glider.h"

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
    const double rate = sampleRateHz(*this);
    float* out = Out.buffer + blockPosition;
    if (settleState == SETTLE_STATIC) {
        fillConstant(out, count, static_cast<float>(glider.current));
        return;
    }
    const float* target = Target.buffer + blockPosition;
    const float* time = Time.buffer + blockPosition;
    const float* bypass = Bypass.buffer + blockPosition;
    GlideKernel k = glider;
    int32_t state = settleState;
    const bool byTime = constantTime;
    for (int32_t i = 0; i < count; ++i) {
        const float g = target[i];
        const float seconds = time[i] * VOLTS_PER_UNIT;
        const bool jump = seconds <= 0.0f || bypass[i] >= 0.5f;
        k.advance(g, jump, seconds, seconds, rate, byTime);
        if (state == SETTLE_WAITING && k.current == static_cast<double>(g)) {
            state = SETTLE_STATIC;
            settleOutput(*this, Out, blockPosition + i);
        }
        out[i] = static_cast<float>(k.current);
    }
    glider = k;
    settleState = state;
}

namespace {
const int registered = registerProcessor<Glider>(u"Glider");
}
