// "Soundpipe Compressor": the library's feed-forward compressor (gain smoothed in dB).
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

// Declares the pins in the same order as the traits' enum: Signal, four float parameters, then
// Out.
class spCompressor : public MpBase {
public:
    spCompressor();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Signal;
    sp_module::FloatInPin Ratio;
    sp_module::FloatInPin ThresholdDb;
    sp_module::FloatInPin AttackSeconds;
    sp_module::FloatInPin ReleaseSeconds;
    AudioOutPin Out;

    // Declared before effect, so the language destroys it after the effect.
    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_compressor> effect;
};
