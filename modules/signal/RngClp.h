// "RngClp": clamps a signal between a low and a high bound given as audio
// signals; when the bounds cross the output is the high bound.
#pragma once

#include "modules/signal/SignalTool.h"

class RngClp : public MpBase2 {
public:
    RngClp();
    void pinsUpdated() override;
    void clampRange(int32_t count);

private:
    AudioInPin In;
    AudioInPin Low;
    AudioInPin High;
    AudioOutPin Out;
};
