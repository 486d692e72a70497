// Envelope-retrigger mode for the host's voices: the enumerated output is 1,
// drops to 0 when the voice is reset, and returns to 1 six samples after the
// last reset. Built on the older processor base (routines take an offset).
#pragma once

#include "framework/processor/ModuleKit.h"

class RetriggerModeChooser : public MpBase {
public:
    enum Pin : int32_t { PIN_VOICE_RESET, PIN_GATE, PIN_RE_TRIGGER_MODE, PIN_COUNT };

    static constexpr int32_t RESET_WINDOW = 6;  // samples the output stays 0

    RetriggerModeChooser();
    void pinsUpdated() override;
    void countResetWindow(int32_t bufferOffset, int32_t count);

private:
    kit::FloatInPin VoiceReset;
    AudioInPin Gate;  // registered for the host's voice wiring, never read
    kit::ListOutPin ReTriggerMode;

    int32_t countdown = 0;  // samples left in the reset window
};
