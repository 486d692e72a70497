// "QX_ZXDet": a one-sample pulse of 1.0 where the input crosses zero (rising,
// falling or both; both comparisons strict, so a crossing that rests on an
// exact 0 gives no pulse).
#pragma once

#include "modules/signal/SignalTool.h"

class QX_ZXDet : public MpBase2 {
public:
    QX_ZXDet();
    void pinsUpdated() override;
    void detectCrossings(int32_t count);

private:
    AudioInPin In;
    signal_tool::ListInPin Mode;  // 0 rising, 1 falling, 2 both, else none
    AudioOutPin Out;

    float lastSample = 0.0f;
    int32_t mode = 0;
};
