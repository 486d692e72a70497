#include "modules/signal/MinMax.h"

#include "framework/processor/MpRegistration.h"

MinMax::MinMax() {
    registerPin(&In);
    registerPin(&MinOut);
    registerPin(&MaxOut);
    selectBlockRoutine(&MinMax::trackMinMax);
}

void MinMax::pinsUpdated() {
    const bool inputStatic = !In.streaming;
    forceSleepMode(inputStatic);
    MinOut.markStreaming(!inputStatic, -1);
    MaxOut.markStreaming(!inputStatic, -1);
}

void MinMax::trackMinMax(int32_t count) {
    const float* in = In.buffer + blockPosition;
    float* minOut = MinOut.buffer + blockPosition;
    float* maxOut = MaxOut.buffer + blockPosition;
    float lo = runningMin;
    float hi = runningMax;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        if (x < lo) lo = x;
        if (hi < x) hi = x;
        minOut[i] = lo;
        maxOut[i] = hi;
    }
    runningMin = lo;
    runningMax = hi;
}

namespace {
const int registered = registerProcessor<MinMax>(u"MinMax");
}
