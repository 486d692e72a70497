#include "modules/signal/QX_RepLat.h"

#include <cstring>

#include "framework/processor/MpRegistration.h"

QX_RepLat::QX_RepLat() {
    registerPin(&In);
    registerPin(&LatencySamples);
    registerPin(&Out);
    selectBlockRoutine(&QX_RepLat::passThrough);
}

void QX_RepLat::pinsUpdated() {
    if (In.streamingUpdated) Out.markStreaming(In.streaming, -1);
    if (LatencySamples.updated && hostExtra != nullptr) {
        const int32_t v = LatencySamples.value;
        hostExtra->reportLatency(v > 0 ? v : 0);
    }
}

void QX_RepLat::passThrough(int32_t count) {
    if (count <= 0) return;
    std::memmove(Out.buffer + blockPosition, In.buffer + blockPosition, static_cast<size_t>(count) * sizeof(float));
}

namespace {
const int registered = registerProcessor<QX_RepLat>(u"QX_RepLat");
}
