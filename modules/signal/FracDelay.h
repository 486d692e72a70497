// "FracDelay": delays its input by 0 to 5000 samples including a fraction, read
// through a first-order allpass with a = (1 - f) / (1 + f). When the input
// stops, it waits out the delay, then holds its output once two consecutive
// outputs differ by less than 1e-6.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "modules/signal/dsp/DelayRing.h"

class FracDelay : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_DELAY_SAMPLES, PIN_OUT, PIN_COUNT };

    static constexpr int32_t MAX_DELAY_SAMPLES = 5000;
    static constexpr float SETTLE_STEP = 1e-6f;

    FracDelay();
    void pinsUpdated() override;
    void delayFractional(int32_t count);

private:
    AudioInPin In;
    kit::FloatInPin DelaySamples;  // limited to 0 .. 5000
    AudioOutPin Out;

    void startSettleTest() { settleCountdown = static_cast<int32_t>(0.5f + delay); }

    signal_tool::DelayRing<MAX_DELAY_SAMPLES + 1> ring;
    float delay = 0.0f;
    float lastOut = 0.0f;          // also the allpass state, and the value held while static
    float previousOut = 0.0f;      // the output before lastOut, for the settle test
    int32_t settleCountdown = -1;  // samples before the settle test; -1: no test pending
};
