// "CombFlt": feedback comb filter on a 5000-sample ring of past outputs,
//   y[n] = x[n] + k (D[n] - x[n]),  D = the output t samples back,
// with t from an audio input, in samples or (mode 1) as a frequency in kHz,
// and the fractional part read through a first-order allpass. When the input
// stops, it rings on until 5000 consecutive outputs are below 1e-5, then
// outputs 0.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "modules/signal/dsp/CombFilter.h"
#include "modules/signal/dsp/QuietRun.h"

class CombFlt : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_DELAY, PIN_MODE, PIN_COEFFICIENT, PIN_OUT, PIN_COUNT };

    static constexpr int32_t RING_SAMPLES = 5000;
    static constexpr float QUIET_LEVEL = 1e-5f;

    CombFlt();
    void pinsUpdated() override;
    // Delay read in samples, or BY_FREQUENCY as a frequency in kHz.
    template <bool BY_FREQUENCY>
    void filterComb(int32_t count);

private:
    AudioInPin In;
    AudioInPin Delay;        // samples / 10, or in mode 1 kHz / 10
    kit::ListInPin Mode;     // 1 frequency, else samples
    AudioInPin Coefficient;  // k, limited to -1 .. 1
    AudioOutPin Out;

    float ring[RING_SAMPLES] = {};
    signal_tool::CombFilter<RING_SAMPLES> comb;
    signal_tool::QuietRun<RING_SAMPLES> quietRun;  // consecutive outputs below QUIET_LEVEL
};
