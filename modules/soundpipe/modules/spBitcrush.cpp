#include "modules/soundpipe/modules/spBitcrush.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spBitcrush::spBitcrush() {
    registerPin(0, &Signal);
    registerPin(1, &BitDepth);
    registerPin(2, &RateHz);
    registerPin(3, &Out);
}

int32_t spBitcrush::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spBitcrush::processEffect);
    return 0;
}

void spBitcrush::pinsUpdated() {
    Out.markStreaming(Signal.streaming);
    if (effect) {
        if (BitDepth.updated) effect->bitdepth = BitDepth.value;
        if (RateHz.updated) effect->srate = RateHz.value;
    }
    selectBlockRoutine(&spBitcrush::processEffect);
}

void spBitcrush::processEffect(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_bitcrush* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_bitcrush_compute(sp, fx, in + i, out + i);
}

namespace {
const int registered = registerProcessor<spBitcrush>(u"Soundpipe Bitcrush");
}
