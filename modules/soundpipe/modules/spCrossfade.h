// "Soundpipe Crossfade": y = b * pos + a * (1 - pos). The output's streaming
// state follows input a alone.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spCrossfade : public MpBase {
public:
    spCrossfade();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin SignalA;
    AudioInPin SignalB;
    sp_module::FloatInPin Position;  // 0 gives a, 1 gives b
    AudioOutPin Out;

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_crossfade> effect;
};
