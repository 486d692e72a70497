// "OFF Delay": passes the active input while the gate is high and for an
// off-delay (milliseconds) after it falls, the idle input otherwise.
#pragma once

#include "modules/signal/SignalTool.h"

class OFFDelay : public MpBase2 {
public:
    OFFDelay();
    void pinsUpdated() override;
    void switchOnGate(int32_t count);

private:
    AudioInPin Idle;
    AudioInPin Active;
    signal_tool::FloatInPin DelayMs;  // negative counts as 0
    AudioInPin Gate;                  // high when > 0
    AudioOutPin Out;

    int32_t delaySamples = 0;
    int32_t countdown = 0;  // off-delay samples still to run
    bool gateWasHigh = false;
};
