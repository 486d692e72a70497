// "Soundpipe Delay": the library's feedback delay, y[n] = x[n-N] + fb * y[n-N],
// on a line of N = round(2 s * rate) samples fixed in prepare. While the input
// is static the module keeps computing until the line can no longer change
// the output, then holds that output; it never sleeps.
#include <cmath>

#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct DelayTraits {
    enum Pin : int32_t { PIN_IN, PIN_TIME_SECONDS, PIN_FEEDBACK, PIN_OUT, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_delay;
    static constexpr float DELAY_LINE_SECONDS = 2.0f;
    static int init(sp_data* sp, sp_delay* fx) { return sp_delay_init(sp, fx, DELAY_LINE_SECONDS); }
    using Context = MemberContext<1>;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_delay> PARAMETERS[] = {
        {PIN_TIME_SECONDS, "TimeSeconds", field<&sp_delay::time>},  // stored in the effect; the line keeps its length
        {PIN_FEEDBACK, "Feedback", field<&sp_delay::feedback>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;
};

class spDelay : public SpEffect<DelayTraits> {
    float heldValue = 0.0f;  // last output computed; the output once settled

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

public:
    int32_t prepare() override {
        sp_data* sp = context.create(contextRate(*this));
        // The line length as the library computes it: the float product, rounded
        // halves away from zero. The library divides by the length on every
        // sample, so a line of 0 samples (a rate of 0) or one that would not fit
        // its 32-bit size is never created: the module then writes silence.
        const double length = std::round(static_cast<double>(DELAY_LINE_SECONDS * static_cast<float>(sp->sr)));
        if (length >= 1.0 && length <= 4294967295.0) {
            lineSamples = static_cast<int64_t>(length);
            effect.create(sp, init);
        }
        return 0;  // the first routine comes with the first pinsUpdated
    }

    void pinsUpdated() override {
        reportOutputs(true);
        // The library reads the time only when the line is made, in prepare.
        copyParameters();
        staticSamples = 0;
        stretchSamples = 0;
        if (In[0].streaming)
            selectBlockRoutine(&spDelay::processStreaming);
        else
            selectBlockRoutine(&spDelay::checkSettled);
    }

    void processStreaming(int32_t bufferOffset, int32_t count) {
        render(bufferOffset, count);
        if (effect && count > 0) heldValue = Out[0].buffer[bufferOffset + count - 1];
    }

    void checkSettled(int32_t bufferOffset, int32_t count) {
        float* in = In[0].buffer + bufferOffset;
        float* out = Out[0].buffer + bufferOffset;
        sp_delay* fx = effect.get();
        if (fx == nullptr) return kit::fillConstant(out, count, 0.0f);
        sp_data* sp = context.get();
        int64_t staticCount = staticSamples;
        int64_t stretchCount = stretchSamples;
        float first = stretchFirst;
        for (int32_t i = 0; i < count; ++i) {
            sp_delay_compute(sp, fx, in + i, out + i);
            const float y = out[i];
            if (staticCount < lineSamples) {
                ++staticCount;  // the line still gives out what arrived before the input stopped
                continue;
            }
            const float x = in[i];
            const float magnitude = std::fabs(x);
            const float tolerance = SETTLE_EPSILON * (magnitude > 1.0f ? magnitude : 1.0f);
            const float nextRound = y * fx->feedback + x;  // what the line now holds for this slot
            if (!(std::fabs(nextRound - y) <= tolerance)) {
                stretchCount = 0;
            } else if (stretchCount > 0 && std::fabs(y - first) <= tolerance) {
                ++stretchCount;
            } else {
                first = y;  // a NaN never passes the test, so it restarts the stretch every time
                stretchCount = 1;
            }
            if (stretchCount >= lineSamples) {
                settle(bufferOffset + i, y);
                processHeld(bufferOffset + i + 1, count - i - 1);
                return;
            }
        }
        staticSamples = staticCount;
        stretchSamples = stretchCount;
        stretchFirst = first;
        if (count > 0) heldValue = out[count - 1];
    }

    void processHeld(int32_t bufferOffset, int32_t count) {
        kit::fillConstant(Out[0].buffer + bufferOffset, count, heldValue);
    }

private:
    void settle(int32_t position, float lastOutput) {
        selectBlockRoutine(&spDelay::processHeld);
        heldValue = lastOutput;
        Out[0].markStreaming(true, position);  // the output stays streaming
        forceSleepMode(false);
    }
};

const int registered = registerProcessor<spDelay>(u"Soundpipe Delay");

}  // namespace
