// "MinMax": the running minimum and maximum of the input since the instance was
// created. Both start at 0.0, so the minimum never rises above 0 and the
// maximum never falls below it. Sleeps while the input is static.
#pragma once

#include "modules/signal/SignalTool.h"

class MinMax : public MpBase2 {
public:
    MinMax();
    void pinsUpdated() override;
    void trackMinMax(int32_t count);

private:
    AudioInPin In;
    AudioOutPin MinOut;
    AudioOutPin MaxOut;

    float runningMin = 0.0f;
    float runningMax = 0.0f;
};
