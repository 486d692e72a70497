// "sPshift": the pitch shifter on the current base. Its output is always
// reported streaming, and a change of any of the three parameters rewrites
// all three. (File named apart from spPshift.h by more than letter case.)
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class sPshift : public MpBase2 {
public:
    sPshift();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t count);

private:
    AudioInPin Signal;
    AudioOutPin Out;
    sp_module::BoolInPin Unused;  // registered for the pin layout, never read
    sp_module::FloatInPin ShiftSemitones;
    sp_module::FloatInPin WindowSamples;
    sp_module::FloatInPin CrossfadeSamples;

    sp_data context = sp_module::memberContext(1);
    sp_module::OwnedEffect<sp_pshift> effect;
};
