// "Soundpipe Phaser": the library's 4-notch stereo phaser. The outputs stream
// while an input streams and no static input sits at 0.0 (a NaN counts as 0.0).
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spPhaser : public MpBase {
public:
    spPhaser();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processEffect(int32_t bufferOffset, int32_t count);

private:
    AudioInPin Left;
    AudioInPin Right;
    sp_module::FloatInPin MaxNotch1Freq;  // Hz
    sp_module::FloatInPin MinNotch1Freq;  // Hz
    sp_module::FloatInPin NotchWidth;     // Hz
    sp_module::FloatInPin NotchFreq;      // ratio between notches
    sp_module::FloatInPin VibratoMode;
    sp_module::FloatInPin Depth;
    sp_module::FloatInPin FeedbackGain;
    sp_module::FloatInPin Invert;
    sp_module::FloatInPin LevelDb;
    sp_module::FloatInPin LfoBpm;
    AudioOutPin OutLeft;
    AudioOutPin OutRight;

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_phaser> effect;
};
