// "Averaging": the running mean of the input over every sample processed since
// construction or the last reset. Its output always streams; it never sleeps.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/RunningMean.h"

using namespace kit;

namespace {

class Averaging : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_RESET, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    BoolInPin Reset;  // a new value of true restarts the mean
    AudioOutPin Out;

    signal_tool::RunningMean mean;

public:
    Averaging() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_RESET, "Reset", &Reset);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&Averaging::average);
    }

    void pinsUpdated() override {
        if (Reset.updated && Reset.value) mean.reset();
    }

private:
    void average(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        signal_tool::RunningMean m = mean;
        for (int32_t i = 0; i < count; ++i) out[i] = m.step(in[i]);
        mean = m;
    }
};

const int registered = registerProcessor<Averaging>(u"Averaging");

}  // namespace
