// "REVERBZITA": the zita reverb on the current base, with a mute pin. While
// muted, the piece that notices it is still computed through the reverb;
// then the outputs are written as zeros for one host block and the module
// sleeps; an update with the mute off wakes it. A change of any parameter
// rewrites all eleven.
#pragma once

#include "modules/soundpipe/modules/ZitaParameters.h"

class ReverbZita : public MpBase2 {
public:
    ReverbZita();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t count);
    void processSilence(int32_t count);

private:
    AudioInPin Left;
    AudioInPin Right;
    AudioOutPin OutLeft;
    AudioOutPin OutRight;
    sp_module::BoolInPin Mute;
    sp_module::ZitaParameterPins Parameters;  // pins 5 to 15

    sp_module::OwnedEffect<sp_zitarev> effect;
    sp_data context = sp_module::memberContext(2);
};
