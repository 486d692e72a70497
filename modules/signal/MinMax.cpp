// "MinMax": the running minimum and maximum of the input since the instance was
// created. Both start at 0.0, so the minimum never rises above 0 and the
// maximum never falls below it. Sleeps while the input is static.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/RunningExtremes.h"

using namespace kit;

namespace {

class MinMax : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_MIN, PIN_MAX, PIN_COUNT };

private:
    AudioInPin In;
    AudioOutPin MinOut;
    AudioOutPin MaxOut;

    signal_tool::RunningExtremes extremes;

public:
    MinMax() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_MIN, "Min", &MinOut);
        registerPin(PIN_MAX, "Max", &MaxOut);
        selectBlockRoutine(&MinMax::trackMinMax);
    }

    void pinsUpdated() override {
        const bool inputStatic = !In.streaming;
        forceSleepMode(inputStatic);
        MinOut.markStreaming(!inputStatic, -1);
        MaxOut.markStreaming(!inputStatic, -1);
    }

private:
    void trackMinMax(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* minOut = MinOut.buffer + blockPosition;
        float* maxOut = MaxOut.buffer + blockPosition;
        signal_tool::RunningExtremes k = extremes;
        for (int32_t i = 0; i < count; ++i) {
            k.step(in[i]);
            minOut[i] = k.lowest;
            maxOut[i] = k.highest;
        }
        extremes = k;
    }
};

const int registered = registerProcessor<MinMax>(u"MinMax");

}  // namespace
