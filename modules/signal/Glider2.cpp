// "Glider2": slew limiter with separate rise and fall times (1.0 = 10 s; below
// 0 counts as 0), used while the output is below or above the target;
// otherwise as "Glider".
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/GlideRoutine.h"

using namespace kit;

namespace {

class Glider2 : public MpBase2 {
public:
    enum Pin : int32_t { PIN_TARGET, PIN_RISE_TIME, PIN_FALL_TIME, PIN_MODE, PIN_BYPASS, PIN_OUT, PIN_COUNT };

private:
    AudioInPin Target;
    AudioInPin RiseTime;
    AudioInPin FallTime;
    ListInPin Mode;  // 0 constant time, else constant rate
    AudioInPin Bypass;
    AudioOutPin Out;

    bool constantTime = true;
    signal_tool::GlideKernel glider;
    int32_t settleState = SETTLE_RUNNING;

public:
    Glider2() {
        registerPin(PIN_TARGET, "Target", &Target);
        registerPin(PIN_RISE_TIME, "RiseTime", &RiseTime);
        registerPin(PIN_FALL_TIME, "FallTime", &FallTime);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_BYPASS, "Bypass", &Bypass);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&Glider2::glide);
    }

    void pinsUpdated() override {
        if (Mode.updated) constantTime = Mode.value == 0;
        signal_tool::followTargetStreaming(*this, Out, Target, settleState);
    }

private:
    void glide(int32_t count) {
        const signal_tool::GlideInputs in{Target.buffer + blockPosition, RiseTime.buffer + blockPosition,
                                          FallTime.buffer + blockPosition, Bypass.buffer + blockPosition};
        signal_tool::glideBlock(*this, Out, in, count, glider, settleState, constantTime);
    }
};

const int registered = registerProcessor<Glider2>(u"Glider2");

}  // namespace
