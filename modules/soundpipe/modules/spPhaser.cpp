#include "modules/soundpipe/modules/spPhaser.h"

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

namespace {

// A static input counts when its constant is not 0.0 (a NaN counts as 0.0).
bool carriesSignal(const AudioInPin& in) {
    if (in.streaming) return true;
    const float v = in.sampleAt(-1);
    return v < 0.0f || v > 0.0f;
}

void copyIfUpdated(const FloatInPin& pin, float* parameter) {
    if (pin.updated) *parameter = pin.value;
}

}  // namespace

spPhaser::spPhaser() {
    registerPin(0, &Left);
    registerPin(1, &Right);
    registerPin(2, &MaxNotch1Freq);
    registerPin(3, &MinNotch1Freq);
    registerPin(4, &NotchWidth);
    registerPin(5, &NotchFreq);
    registerPin(6, &VibratoMode);
    registerPin(7, &Depth);
    registerPin(8, &FeedbackGain);
    registerPin(9, &Invert);
    registerPin(10, &LevelDb);
    registerPin(11, &LfoBpm);
    registerPin(12, &OutLeft);
    registerPin(13, &OutRight);
}

int32_t spPhaser::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spPhaser::processEffect);
    return 0;
}

void spPhaser::pinsUpdated() {
    const bool streaming = (Left.streaming || Right.streaming) && carriesSignal(Left) && carriesSignal(Right);
    OutLeft.markStreaming(streaming);
    OutRight.markStreaming(streaming);
    if (sp_phaser* fx = effect.get()) {
        copyIfUpdated(MaxNotch1Freq, fx->MaxNotch1Freq);
        copyIfUpdated(MinNotch1Freq, fx->MinNotch1Freq);
        copyIfUpdated(NotchWidth, fx->Notch_width);
        copyIfUpdated(NotchFreq, fx->NotchFreq);
        copyIfUpdated(VibratoMode, fx->VibratoMode);
        copyIfUpdated(Depth, fx->depth);
        copyIfUpdated(FeedbackGain, fx->feedback_gain);
        copyIfUpdated(Invert, fx->invert);
        copyIfUpdated(LevelDb, fx->level);
        copyIfUpdated(LfoBpm, fx->lfobpm);
    }
    selectBlockRoutine(&spPhaser::processEffect);
}

void spPhaser::processEffect(int32_t bufferOffset, int32_t count) {
    float* inL = Left.buffer + bufferOffset;
    float* inR = Right.buffer + bufferOffset;
    float* outL = OutLeft.buffer + bufferOffset;
    float* outR = OutRight.buffer + bufferOffset;
    sp_phaser* fx = effect.get();
    if (fx == nullptr) {
        fillConstant(outL, count, 0.0f);
        return fillConstant(outR, count, 0.0f);
    }
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_phaser_compute(sp, fx, inL + i, inR + i, outL + i, outR + i);
}

namespace {
const int registered = registerProcessor<spPhaser>(u"Soundpipe Phaser");
}
