// Envelope-retrigger mode for the host's voices: the enumerated output is 1,
// drops to 0 when the voice is reset, and returns to 1 six samples after the
// last reset. Built on the older processor base (routines take an offset).
#pragma once

#include "framework/processor/MpPluginBase.h"

class RetriggerModeChooser : public MpBase {
public:
    static constexpr int32_t RESET_WINDOW = 6;  // samples the output stays 0

    RetriggerModeChooser();
    void pinsUpdated() override;
    void countResetWindow(int32_t bufferOffset, int32_t count);

private:
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> VoiceReset;
    AudioInPin Gate;  // registered for the host's voice wiring, never read
    MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_ENUM> ReTriggerMode;

    int32_t countdown = 0;  // samples left in the reset window
};
