// "Soundpipe Smoother": the library's one-pole smoother set by its half-time.
// While the input is static it computes until the output has arrived (within
// SETTLE_EPSILON of the input, or at the recursion's fixed point), then
// reports the output static, smooths one more host block and sleeps.
#include <cmath>
#include <cstring>

#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

struct SmootherTraits {
    enum Pin : int32_t { PIN_IN, PIN_HALF_TIME_SECONDS, PIN_OUT, PIN_UNUSED, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_smoother;
    static constexpr auto init = sp_smoother_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_smoother> PARAMETERS[] = {
        {PIN_HALF_TIME_SECONDS, "HalfTimeSeconds", field<&sp_smoother::smooth>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;
};

class spSmoother : public SpEffect<SmootherTraits> {
    AudioInPin Unused;  // registered for the pin layout, never read

    float heldValue = 0.0f;   // the static input captured at the last settle
    float lastOutput = 0.0f;  // the previous output sample, for the fixed-point test

public:
    spSmoother() { registerPin(PIN_UNUSED, "Unused", &Unused); }

    int32_t prepare() override {
        effect.create(context.create(contextRate(*this)), init);
        selectBlockRoutine(&spSmoother::processStreaming);
        return 0;
    }

    void pinsUpdated() override {
        copyParameters();
        reportOutputs(true);
        forceSleepMode(false);
        if (In[0].streaming)
            selectBlockRoutine(&spSmoother::processStreaming);
        else
            selectBlockRoutine(&spSmoother::checkSettled);
    }

    void processStreaming(int32_t bufferOffset, int32_t count) { smooth(bufferOffset, count); }

    void checkSettled(int32_t bufferOffset, int32_t count) {
        float* in = In[0].buffer + bufferOffset;
        float* out = Out[0].buffer + bufferOffset;
        sp_smoother* fx = effect.get();
        if (fx == nullptr) return kit::fillConstant(out, count, 0.0f);
        sp_data* sp = context.get();
        float previous = lastOutput;
        for (int32_t i = 0; i < count; ++i) {
            sp_smoother_compute(sp, fx, in + i, out + i);
            const float y = out[i];
            const float x = in[i];
            // Arrived: close enough to the input, or the recursion no longer moves
            // (large inputs whose float spacing exceeds the epsilon end there).
            if (std::fabs(y - x) < SETTLE_EPSILON || sameBits(y, previous)) {
                lastOutput = y;
                selectBlockRoutine(&spSmoother::processHeld);
                heldValue = x;
                Out[0].markStreaming(false, bufferOffset + i);  // static from this sample
                forceSleepMode(true);
                processHeld(bufferOffset + i + 1, count - i - 1);
                return;
            }
            previous = y;
        }
        lastOutput = previous;
    }

    // Runs for the sleep countdown after a settle, then the host holds its last sample.
    void processHeld(int32_t bufferOffset, int32_t count) { smooth(bufferOffset, count); }

private:
    void smooth(int32_t bufferOffset, int32_t count) {
        render(bufferOffset, count);
        if (effect && count > 0) lastOutput = Out[0].buffer[bufferOffset + count - 1];
    }
};

const int registered = registerProcessor<spSmoother>(u"Soundpipe Smoother");

}  // namespace
