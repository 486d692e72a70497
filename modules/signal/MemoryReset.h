// "Memory/Reset": passes input A or input B; a set sample at or above 0.5 switches
// to B, a reset sample at or above 0.5 back to A (level-triggered: every active
// sample acts). The output streams like the passed input.
#pragma once

#include "modules/signal/SetResetLatch.h"
#include "modules/signal/SignalTool.h"

class MemoryReset : public MpBase2 {
public:
    MemoryReset();
    void pinsUpdated() override;
    void latchLevel(int32_t count);

private:
    AudioInPin InputA;
    AudioInPin InputB;
    AudioInPin Set;
    AudioInPin Reset;
    AudioOutPin Out;

    signal_tool::SetResetLatch latch;  // lastSet and lastReset are read only when edge-triggered
    bool streamingPending = false;     // bring the output's streaming in line with the passed input
};
