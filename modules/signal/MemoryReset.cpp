#include "modules/signal/MemoryReset.h"

#include "framework/processor/MpRegistration.h"

MemoryReset::MemoryReset() {
    registerPin(&InputA);
    registerPin(&InputB);
    registerPin(&Set);
    registerPin(&Reset);
    registerPin(&Out);
    selectBlockRoutine(&MemoryReset::latchLevel);
}

void MemoryReset::pinsUpdated() {
    if ((latch.selectB ? InputB : InputA).streamingUpdated) streamingPending = true;
    forceSleepMode(false);
}

void MemoryReset::latchLevel(int32_t count) {
    if (count <= 0) return;
    const float* a = InputA.buffer + blockPosition;
    const float* b = InputB.buffer + blockPosition;
    const float* set = Set.buffer + blockPosition;
    const float* reset = Reset.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    signal_tool::SetResetLatch l = latch;
    for (int32_t i = 0; i < count; ++i) {
        const bool switched = l.update<false>(set[i], reset[i]);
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

namespace {
const int registered = registerProcessor<MemoryReset>(u"Memory/Reset");
}
