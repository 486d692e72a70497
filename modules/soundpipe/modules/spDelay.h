// "Soundpipe Delay": the library's feedback delay, y[n] = x[n-N] + fb * y[n-N],
// on a line of N = round(2 s * rate) samples fixed in prepare. While the input
// is static the module keeps computing until the line can no longer change
// the output, then holds that output; it never sleeps.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spDelay : public MpBase {
public:
    static constexpr float DELAY_LINE_SECONDS = 2.0f;

    spDelay();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processStreaming(int32_t bufferOffset, int32_t count);
    void checkSettled(int32_t bufferOffset, int32_t count);
    void processHeld(int32_t bufferOffset, int32_t count);

private:
    void settle(int32_t position, float lastOutput);

    AudioInPin Signal;
    sp_module::FloatInPin TimeSeconds;  // stored in the effect; the line keeps its length
    sp_module::FloatInPin Feedback;
    AudioOutPin Out;

    sp_data context = sp_module::memberContext(1);
    sp_module::OwnedEffect<sp_delay> effect;  // null without a line (rate below 1 Hz)
    float heldValue = 0.0f;                   // last output computed; the output once settled

    // Settle test: the input has been static for lineSamples, so the line
    // holds only what the static input and the feedback made of it; then for
    // one more line length every output stayed within SETTLE_EPSILON *
    // max(1, |x|) of the first output of that stretch, and so did the value
    // the line will give out for it one round later (y * feedback + x). The
    // second test keeps a feedback line from settling after its first round,
    // which is flat but still far from x / (1 - feedback).
    int64_t lineSamples = 0;
    int64_t staticSamples = 0;   // outputs computed since the input became static
    int64_t stretchSamples = 0;  // outputs within tolerance of stretchFirst, stretchFirst included
    float stretchFirst = 0.0f;
};
