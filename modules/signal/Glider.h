// "Glider": slew limiter (portamento) toward a target input with one time input
// (1.0 = 10 s), constant-time or constant-rate mode, and a bypass. When the
// target stops streaming it glides on until it arrives, then holds and sleeps.
#pragma once

#include "modules/signal/GlideKernel.h"
#include "modules/signal/SignalTool.h"

class Glider : public MpBase2 {
public:
    Glider();
    void pinsUpdated() override;
    void glide(int32_t count);

private:
    AudioInPin Target;
    AudioInPin Time;              // seconds / 10; 0 or less jumps
    signal_tool::ListInPin Mode;  // 0 constant time, else constant rate
    AudioInPin Bypass;            // >= 0.5 jumps
    AudioOutPin Out;

    bool constantTime = true;
    signal_tool::GlideKernel glider;
    int32_t settleState = signal_tool::SETTLE_RUNNING;
};
