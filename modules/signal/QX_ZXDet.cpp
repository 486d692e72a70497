#include "modules/signal/QX_ZXDet.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

QX_ZXDet::QX_ZXDet() {
    registerPin(&In);
    registerPin(&Mode);
    registerPin(&Out);
    selectBlockRoutine(&QX_ZXDet::detectCrossings);
}

void QX_ZXDet::pinsUpdated() {
    if (In.streamingUpdated) Out.markStreaming(true, -1);
    if (Mode.updated) mode = Mode.value;
}

void QX_ZXDet::detectCrossings(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, 0.0f);
        return;
    }
    if (count <= 0) return;
    const float* in = In.buffer + blockPosition;
    const bool rising = mode == 0 || mode == 2;
    const bool falling = mode == 1 || mode == 2;
    float p = lastSample;
    bool pulse = false;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        pulse = (rising && p < 0.0f && x > 0.0f) || (falling && p > 0.0f && x < 0.0f);
        out[i] = pulse ? 1.0f : 0.0f;
        p = x;
    }
    lastSample = p;
    if (!In.streaming && !pulse) Out.markStreaming(false, blockPosition + count);
}

namespace {
const int registered = registerProcessor<QX_ZXDet>(u"QX_ZXDet");
}
