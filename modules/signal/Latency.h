// "Latency": delays its input by 0 to 5000 whole samples through a ring of 5001
// values. When the input stops, the output streams on for the delay, the time
// the last changing samples need to come out, and is then reported constant.
#pragma once

#include "modules/signal/SignalTool.h"
#include "modules/signal/dsp/DelayRing.h"

class Latency : public MpBase2 {
public:
    Latency();
    void pinsUpdated() override;
    void delayLine(int32_t count);

    static constexpr int32_t MAX_DELAY_SAMPLES = 5000;

private:
    AudioInPin In;
    signal_tool::IntInPin DelaySamples;  // limited to 0 .. 5000
    AudioOutPin Out;

    signal_tool::DelayRing<MAX_DELAY_SAMPLES + 1> ring;
    int32_t delay = 0;
    int32_t settleCountdown = -1;  // samples until the output is constant; negative: none running
};
