// "Integrator": leaky integrator y[n] = g[n] * y[n-1] + x[n], with the gain an
// audio input limited to -1 .. 1. When the input stops it runs until the output
// repeats exactly, then holds it and sleeps.
#pragma once

#include "modules/signal/SignalTool.h"

class Integrator : public MpBase2 {
public:
    Integrator();
    void pinsUpdated() override;
    void integrate(int32_t count);

private:
    AudioInPin In;
    AudioInPin Gain;
    AudioOutPin Out;

    float lastOut = 0.0f;
    int32_t settleState = signal_tool::SETTLE_RUNNING;
};
