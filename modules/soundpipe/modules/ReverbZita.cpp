#include "modules/soundpipe/modules/ReverbZita.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

ReverbZita::ReverbZita() {
    registerPin(&Left);
    registerPin(&Right);
    registerPin(&OutLeft);
    registerPin(&OutRight);
    registerPin(&Mute);
    Parameters.forEach([&](FloatInPin& pin) { registerPin(&pin); });
}

int32_t ReverbZita::prepare() {
    context.sr = contextRate(*this);
    effect.create(&context);
    return 0;  // the first routine comes with the first pinsUpdated
}

void ReverbZita::pinsUpdated() {
    if (effect && Parameters.anyUpdated()) Parameters.copyTo(*effect.get(), false);
    OutLeft.markStreaming(true);
    OutRight.markStreaming(true);
    // Unmuted, the module must run again: under the forced sleep left by a
    // mute its countdown is spent, so without this the sleep routine would ask
    // to sleep before processEffect could lift the forced mode.
    if (!Mute.value) forceSleepMode(false);
    selectBlockRoutine(&ReverbZita::processEffect);
}

void ReverbZita::processEffect(int32_t count) {
    if (Mute.value) {
        // Reported from the start of the block; the framework runs the
        // silence routine through the sleep countdown.
        OutLeft.markStreaming(false, 0);
        OutRight.markStreaming(false, 0);
        forceSleepMode(true);
        selectBlockRoutine(&ReverbZita::processSilence);
    } else {
        forceSleepMode(false);
    }
    float* inL = Left.buffer + blockPosition;
    float* inR = Right.buffer + blockPosition;
    float* outL = OutLeft.buffer + blockPosition;
    float* outR = OutRight.buffer + blockPosition;
    sp_zitarev* fx = effect.get();
    if (fx == nullptr) {
        fillConstant(outL, count, 0.0f);
        return fillConstant(outR, count, 0.0f);
    }
    for (int32_t i = 0; i < count; ++i) sp_zitarev_compute(&context, fx, inL + i, inR + i, outL + i, outR + i);
}

void ReverbZita::processSilence(int32_t count) {
    fillConstant(OutLeft.buffer + blockPosition, count, 0.0f);
    fillConstant(OutRight.buffer + blockPosition, count, 0.0f);
}

namespace {
const int registered = registerProcessor<ReverbZita>(u"REVERBZITA");
}
