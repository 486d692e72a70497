// "Soundpipe Bitcrush": the library's quantiser with sample-and-hold.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spBitcrush : public MpBase {
public:
    spBitcrush();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Signal;
    sp_module::FloatInPin BitDepth;
    sp_module::FloatInPin RateHz;  // rate of the sample-and-hold
    AudioOutPin Out;

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_bitcrush> effect;
};
