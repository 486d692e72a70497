// "Soundpipe Pshift": the library's two-tap crossfading delay pitch shifter.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

// Fields follow the pin order: Signal, three float parameters, then Out.
class spPshift : public MpBase {
public:
    spPshift();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Signal;
    sp_module::FloatInPin ShiftSemitones;
    sp_module::FloatInPin WindowSamples;
    sp_module::FloatInPin CrossfadeSamples;
    AudioOutPin Out;

    // Declared before effect, so it outlives the effect when the object is destroyed.
    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_pshift> effect;
};
