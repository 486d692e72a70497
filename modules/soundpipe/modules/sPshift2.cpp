#include "modules/soundpipe/modules/sPshift2.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

sPshift::sPshift() {
    registerPin(&Signal);
    registerPin(&Out);
    registerPin(&Unused);
    registerPin(&ShiftSemitones);
    registerPin(&WindowSamples);
    registerPin(&CrossfadeSamples);
}

int32_t sPshift::prepare() {
    context.sr = contextRate(*this);
    effect.create(&context);
    return 0;  // the first routine comes with the first pinsUpdated
}

void sPshift::pinsUpdated() {
    if (effect && (ShiftSemitones.updated || WindowSamples.updated || CrossfadeSamples.updated)) {
        *effect->shift = ShiftSemitones.value;
        *effect->window = WindowSamples.value;
        *effect->xfade = CrossfadeSamples.value;
    }
    Out.markStreaming(true);
    selectBlockRoutine(&sPshift::processEffect);
}

void sPshift::processEffect(int32_t count) {
    float* in = Signal.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    sp_pshift* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    for (int32_t i = 0; i < count; ++i) sp_pshift_compute(&context, fx, in + i, out + i);
}

namespace {
const int registered = registerProcessor<sPshift>(u"sPshift");
}
