// "Memory/Reset2": as "Memory/Reset", but set and reset act only on a sample at
// or above 0.5 whose previous sample was below 0.5 (edge-triggered).
#pragma once

#include "modules/signal/SetResetLatch.h"
#include "modules/signal/SignalTool.h"

class MemoryReset2 : public MpBase2 {
public:
    MemoryReset2();
    void pinsUpdated() override;
    void latchEdge(int32_t count);

private:
    AudioInPin InputA;
    AudioInPin InputB;
    AudioInPin Set;
    AudioInPin Reset;
    AudioOutPin Out;

    signal_tool::SetResetLatch latch;  // lastSet and lastReset are read only when edge-triggered
    bool streamingPending = false;     // bring the output's streaming in line with the passed input
};
