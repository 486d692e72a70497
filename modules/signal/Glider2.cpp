#include "modules/signal/Glider2.h"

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
    const double rate = sampleRateHz(*this);
    float* out = Out.buffer + blockPosition;
    if (settleState == SETTLE_STATIC) {
        fillConstant(out, count, static_cast<float>(glider.current));
        return;
    }
    const float* target = Target.buffer + blockPosition;
    const float* rise = RiseTime.buffer + blockPosition;
    const float* fall = FallTime.buffer + blockPosition;
    const float* bypass = Bypass.buffer + blockPosition;
    GlideKernel k = glider;
    int32_t state = settleState;
    const bool byTime = constantTime;
    for (int32_t i = 0; i < count; ++i) {
        const float g = target[i];
        float riseSeconds = rise[i] * VOLTS_PER_UNIT;
        float fallSeconds = fall[i] * VOLTS_PER_UNIT;
        if (riseSeconds < 0.0f) riseSeconds = 0.0f;
        if (fallSeconds < 0.0f) fallSeconds = 0.0f;
        const bool jump = (riseSeconds == 0.0f && fallSeconds == 0.0f) || bypass[i] >= 0.5f;
        k.advance(g, jump, riseSeconds, fallSeconds, rate, byTime);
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
const int registered = registerProcessor<Glider2>(u"Glider2");
}
