#include "modules/signal/Averaging.h"

#include "framework/processor/MpRegistration.h"

Averaging::Averaging() {
    registerPin(&In);
    registerPin(&Reset);
    registerPin(&Out);
    selectBlockRoutine(&Averaging::average);
}

void Averaging::pinsUpdated() {
    if (Reset.updated && Reset.value) {
        sum = 0.0;
        samples = 0.0;
    }
}

void Averaging::average(int32_t count) {
    const float* in = In.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    double s = sum;
    double n = samples;
    for (int32_t i = 0; i < count; ++i) {
        s += in[i];
        n += 1.0;
        out[i] = static_cast<float>(s / n);
    }
    sum = s;
    samples = n;
}

namespace {
const int registered = registerProcessor<Averaging>(u"Averaging");
}
