// "Derivator": first difference y[n] = x[n] - x[n-1]. While the input does not
// stream it stops at the first zero difference, then writes 0 and sleeps.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class Derivator : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    AudioOutPin Out;

    float lastIn = 0.0f;
    bool isStatic = false;

public:
    Derivator() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    // Only the input's streaming events (or values for pins it does not have) get here.
    void pinsUpdated() override {
        Out.markStreaming(true, -1);
        forceSleepMode(false);
        isStatic = false;
        chooseRoutine();
    }

private:
    // WATCH: the input does not stream; settle at the first zero difference.
    template <bool WATCH>
    void differentiate(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        bool settled = false;
        float x1 = lastIn;
        for (int32_t i = 0; i < count; ++i) {
            const float x = in[i];
            const float y = x - x1;
            out[i] = y;
            if (WATCH && !settled && y == 0.0f) {
                settled = true;
                settleOutput(*this, Out, blockPosition + i);
            }
            x1 = x;
        }
        lastIn = x1;
        if (WATCH && settled) {
            isStatic = true;
            chooseRoutine();
        }
    }

    void holdZero(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

    void chooseRoutine() {
        if (isStatic)
            selectBlockRoutine(&Derivator::holdZero);
        else if (In.streaming)
            selectBlockRoutine(&Derivator::differentiate<false>);
        else
            selectBlockRoutine(&Derivator::differentiate<true>);
    }
};

const int registered = registerProcessor<Derivator>(u"Derivator");

}  // namespace
