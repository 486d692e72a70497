// "Derivator": first difference y[n] = x[n] - x[n-1]. While the input does not
// stream it stops at the first zero difference, then writes 0 and sleeps.
#pragma once

#include "modules/signal/SignalTool.h"

class Derivator : public MpBase2 {
public:
    Derivator();
    void pinsUpdated() override;
    void differentiate(int32_t count);

private:
    AudioInPin In;
    AudioOutPin Out;

    float lastIn = 0.0f;
    bool isStatic = false;
};
