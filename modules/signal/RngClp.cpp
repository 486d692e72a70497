// "RngClp": clamps a signal between a low and a high bound given as audio
// signals; when the bounds cross the output is the high bound.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class RngClp : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_LOW, PIN_HIGH, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    AudioInPin Low;
    AudioInPin High;
    AudioOutPin Out;

public:
    RngClp() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_LOW, "Low", &Low);
        registerPin(PIN_HIGH, "High", &High);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&RngClp::clampRange);
    }

    void pinsUpdated() override { Out.markStreaming(In.streaming || Low.streaming || High.streaming, -1); }

private:
    // A NaN compares false: a NaN signal passes through, a NaN bound has no effect.
    void clampRange(int32_t count) {
        const float* in = In.buffer + blockPosition;
        const float* low = Low.buffer + blockPosition;
        const float* high = High.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        for (int32_t i = 0; i < count; ++i) {
            const float m = low[i] > in[i] ? low[i] : in[i];
            out[i] = m > high[i] ? high[i] : m;
        }
    }
};

const int registered = registerProcessor<RngClp>(u"RngClp");

}  // namespace
