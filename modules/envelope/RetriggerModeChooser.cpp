#include "modules/envelope/RetriggerModeChooser.h"

#include "framework/processor/MpRegistration.h"

RetriggerModeChooser::RetriggerModeChooser() {
    registerPin(PIN_VOICE_RESET, &VoiceReset);
    registerPin(PIN_GATE, &Gate);
    registerPin(PIN_RE_TRIGGER_MODE, &ReTriggerMode);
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
