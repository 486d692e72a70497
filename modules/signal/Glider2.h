// "Glider2": slew limiter with separate rise and fall times (1.0 = 10 s), used
// while the output is below or above the target; otherwise as "Glider".
#pragma once

#include "modules/signal/GlideKernel.h"
#include "modules/signal/SignalTool.h"

class Glider2 : public MpBase2 {
public:
    Glider2();
    void pinsUpdated() override;
    void glide2(int32_t count);

private:
    AudioInPin Target;
    AudioInPin RiseTime;          // seconds / 10; below 0 counts as 0
    AudioInPin FallTime;          // seconds / 10; below 0 counts as 0
    signal_tool::ListInPin Mode;  // 0 constant time, else constant rate
    AudioInPin Bypass;            // >= 0.5 jumps
    AudioOutPin Out;

    bool constantTime = true;
    signal_tool::GlideKernel glider;
    int32_t settleState = signal_tool::SETTLE_RUNNING;
};
