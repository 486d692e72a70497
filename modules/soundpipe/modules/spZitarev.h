// "Soundpipe Zitarev": the library's 8-line FDN stereo reverb. Pin 15 chooses
// how the outputs are reported: true reports them streaming and lets the
// module sleep once its countdown runs out; false reports them static and
// keeps the reverb computing on every block.
#pragma once

#include "modules/soundpipe/modules/ZitaParameters.h"

class spZitarev : public MpBase {
public:
    spZitarev();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Left;
    AudioInPin Right;
    sp_module::ZitaParameterPins Parameters;  // pins 2 to 12
    AudioOutPin OutLeft;
    AudioOutPin OutRight;
    sp_module::BoolInPin StreamingAndSleep;

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_zitarev> effect;
};
