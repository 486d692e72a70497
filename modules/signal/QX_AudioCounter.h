// "QX_AudioCounter": counts rising or falling zero crossings in one of four
// modes (free, stop at the maximum, wrap after it, ping-pong), with a reset
// input; the count goes out as count * 0.1.
#pragma once

#include "modules/signal/SignalTool.h"

class QX_AudioCounter : public MpBase2 {
public:
    QX_AudioCounter();
    void pinsUpdated() override;
    void countCrossings(int32_t count);

private:
    AudioInPin In;
    AudioInPin Reset;               // > 0 holds the count at 0
    signal_tool::ListInPin Edge;    // 0 rising, 1 falling, else none
    signal_tool::ListInPin Mode;    // 0 free, 1 stop, 2 wrap, 3 ping-pong, else none
    signal_tool::IntInPin Maximum;  // 0 or less counts as 1
    AudioOutPin Out;

    int32_t edge = 0;
    int32_t mode = 0;
    uint32_t counter = 0;
    uint32_t maximum = 1;  // defined before the pin sends its first value
    float lastIn = 0.0f;
    bool countingDown = false;
};
