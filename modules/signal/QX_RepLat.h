// "QX_RepLat": passes its input through unchanged and reports a latency in
// samples to the host each time its latency pin receives a value.
#pragma once

#include "modules/signal/SignalTool.h"

class QX_RepLat : public MpBase2 {
public:
    QX_RepLat();
    void pinsUpdated() override;
    void passThrough(int32_t count);

private:
    AudioInPin In;
    signal_tool::IntInPin LatencySamples;  // negative values are reported as 0
    AudioOutPin Out;
};
