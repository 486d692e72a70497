#include "modules/soundpipe/modules/spPshift.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spPshift::spPshift() {
    registerPin(0, &Signal);
    registerPin(1, &ShiftSemitones);
    registerPin(2, &WindowSamples);
    registerPin(3, &CrossfadeSamples);
    registerPin(4, &Out);
}

int32_t spPshift::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spPshift::processEffect);
    return 0;
}

void spPshift::pinsUpdated() {
    Out.markStreaming(Signal.streaming);
    if (effect) {
        if (ShiftSemitones.updated) *effect->shift = ShiftSemitones.value;
        if (WindowSamples.updated) *effect->window = WindowSamples.value;
        if (CrossfadeSamples.updated) *effect->xfade = CrossfadeSamples.value;
    }
    selectBlockRoutine(&spPshift::processEffect);
}

void spPshift::processEffect(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_pshift* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_pshift_compute(sp, fx, in + i, out + i);
}

namespace {
const int registered = registerProcessor<spPshift>(u"Soundpipe Pshift");
}
