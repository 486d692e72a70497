// "NoiseGen": white or pink noise from a 32-bit xorshift generator whose state
// the seed input sets, or silence while off. Pink noise is Voss-McCartney:
// seven held random rows refreshed at halving rates, summed with a fresh value.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "modules/signal/dsp/NoiseKernels.h"

class NoiseGen : public MpBase2 {
public:
    enum Pin : int32_t { PIN_TYPE, PIN_ON, PIN_SEED, PIN_OUT, PIN_COUNT };

    NoiseGen();
    void pinsUpdated() override;
    void generateWhite(int32_t count);
    void generatePink(int32_t count);
    void generateSilence(int32_t count);

private:
    kit::ListInPin Type;  // 0 white, else pink
    kit::BoolInPin On;
    kit::IntInPin Seed;  // the state, as the unsigned pattern of the int
    AudioOutPin Out;

    uint32_t noiseState = 0;
    signal_tool::PinkRows pink;

    void selectGenerator();
};
