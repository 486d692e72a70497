// "Freezer": gate-controlled track and hold. Passes the input while the gate
// is in one state and holds a value (the sample where holding begins, or the
// one before it) while it is in the other; the output is reported constant
// while it holds.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class Freezer : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_GATE, PIN_POLARITY, PIN_HOLD_SOURCE, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    AudioInPin Gate;       // high when > 0
    ListInPin Polarity;    // 1: pass while high; else pass while low
    ListInPin HoldSource;  // 1: hold the sample before; else the sample itself
    AudioOutPin Out;

    bool passWhenHigh = false;
    bool holdPrevious = false;
    bool frozen = false;  // held at the previous sample
    float lastIn = 0.0f;
    float held = 0.0f;

public:
    Freezer() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_GATE, "Gate", &Gate);
        registerPin(PIN_POLARITY, "Polarity", &Polarity);
        registerPin(PIN_HOLD_SOURCE, "HoldSource", &HoldSource);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (Polarity.updated) passWhenHigh = Polarity.value == 1;
        if (HoldSource.updated) holdPrevious = HoldSource.value == 1;
        Out.markStreaming(In.streaming, -1);
        chooseRoutine();
    }

private:
    template <bool PASS_WHEN_HIGH, bool HOLD_PREVIOUS>
    void freeze(int32_t count) {
        const float* in = In.buffer + blockPosition;
        const float* gate = Gate.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        bool isFrozen = frozen;
        float x1 = lastIn;
        float h = held;
        for (int32_t i = 0; i < count; ++i) {
            const float x = in[i];
            const bool pass = (gate[i] > 0.0f) == PASS_WHEN_HIGH;
            if (pass) {
                if (isFrozen) Out.markStreaming(In.streaming, blockPosition + i);
                out[i] = x;
            } else {
                if (!isFrozen) {
                    Out.markStreaming(false, blockPosition + i);
                    h = HOLD_PREVIOUS ? x1 : x;
                }
                out[i] = h;
            }
            isFrozen = !pass;
            x1 = x;
        }
        frozen = isFrozen;
        lastIn = x1;
        held = h;
    }

    void chooseRoutine() {
        if (passWhenHigh)
            selectBlockRoutine(holdPrevious ? &Freezer::freeze<true, true> : &Freezer::freeze<true, false>);
        else
            selectBlockRoutine(holdPrevious ? &Freezer::freeze<false, true> : &Freezer::freeze<false, false>);
    }
};

const int registered = registerProcessor<Freezer>(u"Freezer");

}  // namespace
