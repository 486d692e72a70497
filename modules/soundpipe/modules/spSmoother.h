// "Soundpipe Smoother": the library's one-pole smoother set by its half-time.
// While the input is static it computes until the output has arrived (within
// SETTLE_EPSILON of the input, or at the recursion's fixed point), then
// reports the output static, smooths one more host block and sleeps.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

class spSmoother : public MpBase {
public:
    spSmoother();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processStreaming(int32_t bufferOffset, int32_t count);
    void checkSettled(int32_t bufferOffset, int32_t count);
    void processHeld(int32_t bufferOffset, int32_t count);

private:
    void smooth(float* in, float* out, int32_t count);

    AudioInPin Signal;
    sp_module::FloatInPin HalfTimeSeconds;
    AudioOutPin Out;
    AudioInPin Unused;  // registered for the pin layout, never read

    sp_module::OwnedContext context;
    sp_module::OwnedEffect<sp_smoother> effect;
    float heldValue = 0.0f;   // the static input captured at the last settle
    float lastOutput = 0.0f;  // the previous output sample, for the fixed-point test
};
