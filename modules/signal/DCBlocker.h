// "DC_Blocker": one-pole DC blocker y[n] = c * y[n-1] + x[n] - x[n-1].
// When the input stops it runs until the output is exactly 0, then writes 0
// and sleeps.
#pragma once

#include "modules/signal/SignalTool.h"

class DCBlocker : public MpBase2 {
public:
    DCBlocker();
    void pinsUpdated() override;
    void blockDc(int32_t count);

private:
    AudioInPin In;
    signal_tool::FloatInPin Coefficient;  // below 0 counts as 0, 1 or more passes through
    AudioOutPin Out;

    float lastIn = 0.0f;
    float lastOut = 0.0f;
    int32_t settleState = signal_tool::SETTLE_RUNNING;
};
