// "Averaging": the running mean of the input over every sample processed since
// construction or the last reset. Its output always streams; it never sleeps.
#pragma once

#include "modules/signal/SignalTool.h"

class Averaging : public MpBase2 {
public:
    Averaging();
    void pinsUpdated() override;
    void average(int32_t count);

private:
    AudioInPin In;
    signal_tool::BoolInPin Reset;  // a new value of true restarts the mean
    AudioOutPin Out;

    double sum = 0.0;
    double samples = 0.0;
};
