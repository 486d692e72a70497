#include "modules/soundpipe/modules/spCrossfade.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spCrossfade::spCrossfade() {
    registerPin(0, &SignalA);
    registerPin(1, &SignalB);
    registerPin(2, &Position);
    registerPin(3, &Out);
}

int32_t spCrossfade::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spCrossfade::processEffect);
    return 0;
}

void spCrossfade::pinsUpdated() {
    Out.markStreaming(SignalA.streaming);
    // Copied on every update, so the pin's value replaces the library's 0.5
    // from the first update on.
    if (effect) effect->pos = Position.value;
    selectBlockRoutine(&spCrossfade::processEffect);
}

void spCrossfade::processEffect(int32_t bufferOffset, int32_t count) {
    float* a = SignalA.buffer + bufferOffset;
    float* b = SignalB.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_crossfade* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_crossfade_compute(sp, fx, a + i, b + i, out + i);
}

namespace {
const int registered = registerProcessor<spCrossfade>(u"Soundpipe Crossfade");
}
