// "Freezer": gate-controlled track and hold. Passes the input while the gate
// is in one state and holds a value (the sample where holding begins, or the
// one before it) while it is in the other; the output is reported constant
// while it holds.
#pragma once

#include "modules/signal/SignalTool.h"

class Freezer : public MpBase2 {
public:
    Freezer();
    void pinsUpdated() override;
    void freeze(int32_t count);

private:
    AudioInPin In;
    AudioInPin Gate;                    // high when > 0
    signal_tool::ListInPin Polarity;    // 1: pass while high; else pass while low
    signal_tool::ListInPin HoldSource;  // 1: hold the sample before; else the sample itself
    AudioOutPin Out;

    bool passWhenHigh = false;
    bool holdPrevious = false;
    bool frozen = false;  // held at the previous sample
    float lastIn = 0.0f;
    float held = 0.0f;
};
