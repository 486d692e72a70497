// "Glider": slew limiter (portamento) toward a target input with one time input
// (1.0 = 10 s; 0 or less jumps), constant-time or constant-rate mode, and a
// bypass (>= 0.5 jumps). When the target stops streaming it glides on until it
// arrives, then holds and sleeps.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/GlideRoutine.h"

using namespace kit;

namespace {

class Glider : public MpBase2 {
public:
    enum Pin : int32_t { PIN_TARGET, PIN_TIME, PIN_MODE, PIN_BYPASS, PIN_OUT, PIN_COUNT };

private:
    AudioInPin Target;
    AudioInPin Time;
    ListInPin Mode;  // 0 constant time, else constant rate
    AudioInPin Bypass;
    AudioOutPin Out;

    bool constantTime = true;
    signal_tool::GlideKernel glider;
    int32_t settleState = SETTLE_RUNNING;

public:
    Glider() {
        registerPin(PIN_TARGET, "Target", &Target);
        registerPin(PIN_TIME, "Time", &Time);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_BYPASS, "Bypass", &Bypass);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&Glider::glide);
    }

    void pinsUpdated() override {
        if (Mode.updated) constantTime = Mode.value == 0;
        signal_tool::followTargetStreaming(*this, Out, Target, settleState);
    }

private:
    void glide(int32_t count) {
        const signal_tool::GlideInputs in{Target.buffer + blockPosition, Time.buffer + blockPosition,
                                          Time.buffer + blockPosition, Bypass.buffer + blockPosition};
        signal_tool::glideBlock(*this, Out, in, count, glider, settleState, constantTime);
    }
};

const int registered = registerProcessor<Glider>(u"Glider");

}  // namespace
