// "DC_Blocker": one-pole DC blocker y[n] = c * y[n-1] + x[n] - x[n-1]; a
// coefficient below 0 counts as 0, 1 or more passes the input through. When
// the input stops it runs until the output is exactly 0, then writes 0 and
// sleeps.
#include "modules/signal/dsp/DcBlocker.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class DCBlocker : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_COEFFICIENT, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    FloatInPin Coefficient;
    AudioOutPin Out;

    signal_tool::DcBlocker blocker;
    int32_t settleState = SETTLE_RUNNING;

public:
    DCBlocker() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_COEFFICIENT, "Coefficient", &Coefficient);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (In.streamingUpdated) {
            settleState = In.streaming ? SETTLE_RUNNING : SETTLE_WAITING;
            wakeOutput(*this, Out);
        } else if (Coefficient.updated && settleState == SETTLE_STATIC) {
            // The constant 0 held its own for the old coefficient only: in
            // pass-through a non-zero input comes out again.
            settleState = SETTLE_WAITING;
            wakeOutput(*this, Out);
        }
        blocker.setCoefficient(Coefficient.value);
        chooseRoutine();
    }

private:
    // WATCH: the input has stopped; settle where the output is exactly 0.
    template <bool PASS_THROUGH, bool WATCH>
    void filter(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        signal_tool::DcBlocker k = blocker;
        bool waiting = WATCH;
        for (int32_t i = 0; i < count; ++i) {
            const float y = k.step<PASS_THROUGH>(in[i]);
            out[i] = y;
            if (WATCH && waiting && y == 0.0f) {
                waiting = false;
                settleOutput(*this, Out, blockPosition + i);
            }
        }
        blocker = k;
        if (WATCH && !waiting) {
            settleState = SETTLE_STATIC;
            chooseRoutine();
        }
    }

    void holdZero(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

    void chooseRoutine() {
        const bool pass = blocker.passesThrough();
        if (settleState == SETTLE_STATIC)
            selectBlockRoutine(&DCBlocker::holdZero);
        else if (settleState == SETTLE_WAITING)
            selectBlockRoutine(pass ? &DCBlocker::filter<true, true> : &DCBlocker::filter<false, true>);
        else
            selectBlockRoutine(pass ? &DCBlocker::filter<true, false> : &DCBlocker::filter<false, false>);
    }
};

const int registered = registerProcessor<DCBlocker>(u"DC_Blocker");

}  // namespace
