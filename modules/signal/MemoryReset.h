// "Memory/Reset" and "Memory/Reset2": pass input A or input B; a set sample at
// or above 0.5 switches to B, a reset sample at or above 0.5 back to A. The
// first acts on every active sample (level-triggered), the second only on a
// sample whose previous one was below 0.5 (edge-triggered). The output streams
// like the passed input.
#pragma once

#include "modules/signal/SetResetLatch.h"
#include "modules/signal/SignalTool.h"

template <bool EDGE_TRIGGERED>
class SetResetSelector : public MpBase2 {
public:
    SetResetSelector() {
        registerPin(&InputA);
        registerPin(&InputB);
        registerPin(&Set);
        registerPin(&Reset);
        registerPin(&Out);
        selectBlockRoutine(&SetResetSelector::select);
    }

    void pinsUpdated() override {
        if ((latch.selectB ? InputB : InputA).streamingUpdated) streamingPending = true;
        forceSleepMode(false);
    }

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

private:
    AudioInPin InputA;
    AudioInPin InputB;
    AudioInPin Set;
    AudioInPin Reset;
    AudioOutPin Out;

    signal_tool::SetResetLatch latch;  // lastSet and lastReset are read only when edge-triggered
    bool streamingPending = false;     // bring the output's streaming in line with the passed input
};

using MemoryReset = SetResetSelector<false>;
using MemoryReset2 = SetResetSelector<true>;
