// "Memory/Reset" and "Memory/Reset2": pass input A or input B; a set sample at
// or above 0.5 switches to B, a reset sample at or above 0.5 back to A. The
// first acts on every active sample (level-triggered), the second only on a
// sample whose previous one was below 0.5 (edge-triggered). The output streams
// like the passed input.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/SetResetLatch.h"

using namespace kit;

namespace {

template <bool EDGE_TRIGGERED>
class SetResetSelector : public MpBase2 {
public:
    enum Pin : int32_t { PIN_INPUT_A, PIN_INPUT_B, PIN_SET, PIN_RESET, PIN_OUT, PIN_COUNT };

private:
    AudioInPin InputA;
    AudioInPin InputB;
    AudioInPin Set;
    AudioInPin Reset;
    AudioOutPin Out;

    signal_tool::SetResetLatch latch;
    bool streamingPending = false;  // bring the output's streaming in line with the passed input

public:
    SetResetSelector() {
        registerPin(PIN_INPUT_A, "InputA", &InputA);
        registerPin(PIN_INPUT_B, "InputB", &InputB);
        registerPin(PIN_SET, "Set", &Set);
        registerPin(PIN_RESET, "Reset", &Reset);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&SetResetSelector::select);
    }

    void pinsUpdated() override {
        if ((latch.selectB ? InputB : InputA).streamingUpdated) streamingPending = true;
        forceSleepMode(false);
    }

private:
    void select(int32_t count) {
        if (count <= 0) return;
        const float* a = InputA.buffer + blockPosition;
        const float* b = InputB.buffer + blockPosition;
        const float* set = Set.buffer + blockPosition;
        const float* reset = Reset.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        signal_tool::SetResetLatch l = latch;
        for (int32_t i = 0; i < count; ++i) {
            const bool switched = l.update<EDGE_TRIGGERED>(set[i], reset[i]);
            const AudioInPin& passed = l.selectB ? InputB : InputA;
            if (switched) {
                Out.markStreaming(passed.streaming, blockPosition + i);
            } else if (streamingPending) {
                streamingPending = false;
                Out.markStreaming(passed.streaming, blockPosition + i);
            }
            out[i] = l.selectB ? b[i] : a[i];
        }
        latch = l;
        if (!InputA.streaming && !InputB.streaming && !Set.streaming && !Reset.streaming) forceSleepMode(true);
    }
};

const int registeredLevel = registerProcessor<SetResetSelector<false>>(u"Memory/Reset");
const int registeredEdge = registerProcessor<SetResetSelector<true>>(u"Memory/Reset2");

}  // namespace
