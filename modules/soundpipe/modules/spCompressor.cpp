#include "modules/soundpipe/modules/spCompressor.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spCompressor::spCompressor() {
    registerPin(0, &Signal);
    registerPin(1, &Ratio);
    registerPin(2, &ThresholdDb);
    registerPin(3, &AttackSeconds);
    registerPin(4, &ReleaseSeconds);
    registerPin(5, &Out);
}

int32_t spCompressor::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spCompressor::processEffect);
    return 0;
}

void spCompressor::pinsUpdated() {
    Out.markStreaming(Signal.streaming);
    if (effect) {
        if (Ratio.updated) *effect->ratio = Ratio.value;
        if (ThresholdDb.updated) *effect->thresh = ThresholdDb.value;
        if (AttackSeconds.updated) *effect->atk = AttackSeconds.value;
        if (ReleaseSeconds.updated) *effect->rel = ReleaseSeconds.value;
    }
    selectBlockRoutine(&spCompressor::processEffect);
}

void spCompressor::processEffect(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_compressor* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_compressor_compute(sp, fx, in + i, out + i);
}

namespace {
const int registered = registerProcessor<spCompressor>(u"Soundpipe Compressor");
}
