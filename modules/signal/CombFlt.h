// "CombFlt": feedback comb filter on a 5000-sample ring of past outputs,
//   y[n] = x[n] + k (D[n] - x[n]),  D = the output t samples back,
// with t from an audio input, in samples or (mode 1) as a frequency in kHz,
// and the fractional part read through a first-order allpass. When the input
// stops, it rings on until 5000 consecutive outputs are below 1e-5, then
// outputs 0.
#pragma once

#include "modules/signal/DelayRing.h"
#include "modules/signal/SignalTool.h"

class CombFlt : public MpBase2 {
public:
    CombFlt();
    void pinsUpdated() override;
    void filterComb(int32_t count);

    static constexpr int32_t RING_SAMPLES = 5000;
    static constexpr float QUIET_LEVEL = 1e-5f;

private:
    AudioInPin In;
    AudioInPin Delay;             // samples / 10, or in mode 1 kHz / 10
    signal_tool::ListInPin Mode;  // 1 frequency, else samples
    AudioInPin Coefficient;       // k, limited to -1 .. 1
    AudioOutPin Out;

    signal_tool::DelayRing<RING_SAMPLES> ring;
    int32_t quietCount = 0;  // consecutive outputs below QUIET_LEVEL
    float readState = 0.0f;  // allpass state of the delayed read
};
