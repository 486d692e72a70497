// "Soundpipe Autowah": the library's envelope-driven band-pass wah. The wah
// amount is an audio input sampled only when that input starts or stops
// streaming (and at every update before its first streaming event).
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spAutowah : public MpBase {
public:
    spAutowah();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Signal;
    sp_module::FloatInPin Level;  // wet gain
    AudioInPin Wah;               // wah amount 0..1
    sp_module::FloatInPin MixPercent;
    AudioOutPin Out;

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_autowah> effect;
};
