#include "modules/soundpipe/modules/spAutowah.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spAutowah::spAutowah() {
    registerPin(0, &Signal);
    registerPin(1, &Level);
    registerPin(2, &Wah);
    registerPin(3, &MixPercent);
    registerPin(4, &Out);
}

int32_t spAutowah::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spAutowah::processEffect);
    return 0;
}

void spAutowah::pinsUpdated() {
    Out.markStreaming(Signal.streaming);
    if (effect) {
        if (Level.updated) *effect->level = Level.value;
        // While the wah input streams, its later samples do not reach the effect.
        if (Wah.streamingUpdated) *effect->wah = Wah.sampleAt(blockPosition);
        if (MixPercent.updated) *effect->mix = MixPercent.value;
    }
    selectBlockRoutine(&spAutowah::processEffect);
}

void spAutowah::processEffect(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_autowah* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_autowah_compute(sp, fx, in + i, out + i);
}

namespace {
const int registered = registerProcessor<spAutowah>(u"Soundpipe Autowah");
}
