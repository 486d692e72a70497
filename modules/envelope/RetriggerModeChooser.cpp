// Envelope-retrigger mode for the host's voices: the enumerated output is 1,
// drops to 0 when the voice is reset, and returns to 1 six samples after the
// last reset. Built on the older processor base (routines take an offset).

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

namespace {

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

}  // namespace

RetriggerModeChooser::RetriggerModeChooser() {
    registerPin(PIN_VOICE_RESET, "VoiceReset", &VoiceReset);
    registerPin(PIN_GATE, "Gate", &Gate);
    registerPin(PIN_RE_TRIGGER_MODE, "ReTriggerMode", &ReTriggerMode);
    ReTriggerMode.value = 1;
}

void RetriggerModeChooser::pinsUpdated() {
    if (!VoiceReset.updated || VoiceReset.value != 1.0f) return;
    if (ReTriggerMode.value != 0) {
        ReTriggerMode.value = 0;
        ReTriggerMode.sendRawValue(ReTriggerMode.byteSize(), ReTriggerMode.bytes(), -1);
    }
    countdown = RESET_WINDOW;
    selectBlockRoutine(&RetriggerModeChooser::countResetWindow);
    resetSleepCountdown();
    // The window must close before the module may sleep, whatever the host's
    // block size: keep it awake for the window and the sample that ends it.
    if (sleepCountdown < RESET_WINDOW + 1) sleepCountdown = RESET_WINDOW + 1;
}

void RetriggerModeChooser::countResetWindow(int32_t bufferOffset, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (--countdown < 0) {
            if (ReTriggerMode.value != 1) {
                ReTriggerMode.value = 1;
                ReTriggerMode.sendRawValue(ReTriggerMode.byteSize(), ReTriggerMode.bytes(), bufferOffset + i);
            }
            selectBlockRoutine(&RetriggerModeChooser::emptyRoutine);
            return;  // nothing more to render: the module has no audio output
        }
    }
}

namespace {
const int registered = registerProcessor<RetriggerModeChooser>(u"RetriggerModeChooser");
}
