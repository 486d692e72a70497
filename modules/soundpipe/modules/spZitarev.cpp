#include "modules/soundpipe/modules/spZitarev.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spZitarev::spZitarev() {
    registerPin(0, &Left);
    registerPin(1, &Right);
    int32_t index = 2;
    Parameters.forEach([&](FloatInPin& pin) { registerPin(index++, &pin); });
    registerPin(13, &OutLeft);
    registerPin(14, &OutRight);
    registerPin(15, &StreamingAndSleep);
}

int32_t spZitarev::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spZitarev::processEffect);
    return 0;
}

void spZitarev::pinsUpdated() {
    const bool streaming = StreamingAndSleep.value;
    OutLeft.markStreaming(streaming);
    OutRight.markStreaming(streaming);
    if (effect) Parameters.copyTo(*effect.get(), true);
    selectBlockRoutine(&spZitarev::processEffect);
    forceSleepMode(streaming);
}

void spZitarev::processEffect(int32_t bufferOffset, int32_t count) {
    float* inL = Left.buffer + bufferOffset;
    float* inR = Right.buffer + bufferOffset;
    float* outL = OutLeft.buffer + bufferOffset;
    float* outR = OutRight.buffer + bufferOffset;
    sp_zitarev* fx = effect.get();
    if (fx == nullptr) {
        fillConstant(outL, count, 0.0f);
        return fillConstant(outR, count, 0.0f);
    }
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_zitarev_compute(sp, fx, inL + i, inR + i, outL + i, outR + i);
}

namespace {
const int registered = registerProcessor<spZitarev>(u"Soundpipe Zitarev");
}
