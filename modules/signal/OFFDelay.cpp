// "OFF Delay": passes the active input while the gate is high and for an
// off-delay (milliseconds) after it falls, the idle input otherwise.
#include <limits>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class OFFDelay : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IDLE, PIN_ACTIVE, PIN_DELAY_MS, PIN_GATE, PIN_OUT, PIN_COUNT };

private:
    AudioInPin Idle;
    AudioInPin Active;
    FloatInPin DelayMs;  // negative counts as 0
    AudioInPin Gate;     // high when > 0
    AudioOutPin Out;

    int32_t delaySamples = 0;
    int32_t countdown = 0;  // off-delay samples still to run
    bool gateWasHigh = false;

public:
    OFFDelay() {
        registerPin(PIN_IDLE, "Idle", &Idle);
        registerPin(PIN_ACTIVE, "Active", &Active);
        registerPin(PIN_DELAY_MS, "DelayMs", &DelayMs);
        registerPin(PIN_GATE, "Gate", &Gate);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&OFFDelay::switchOnGate);
    }

    void pinsUpdated() override {
        if (Idle.streamingUpdated || Active.streamingUpdated || Gate.streamingUpdated) Out.markStreaming(true, -1);
        if (DelayMs.updated) {
            const float v = DelayMs.value;
            const float seconds = v < 0.0f ? 0.0f : v * 0.001f;
            const float samples = seconds * sampleRateHz(*this);
            delaySamples = clampToInt(samples, 0, std::numeric_limits<int32_t>::max());
        }
    }

private:
    // The output streams again where the gate rises, and is reported constant
    // when the block ends on a static idle input.
    void switchOnGate(int32_t count) {
        const float* idle = Idle.buffer + blockPosition;
        const float* active = Active.buffer + blockPosition;
        const float* gate = Gate.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        int32_t left = countdown;
        bool wasHigh = gateWasHigh;
        bool tookIdle = false;
        for (int32_t i = 0; i < count; ++i) {
            const bool high = gate[i] > 0.0f;
            tookIdle = false;
            if (high) {
                if (!wasHigh) {
                    left = delaySamples;
                    if (!Out.streaming) Out.markStreaming(true, blockPosition + i);
                }
                out[i] = active[i];
            } else if (left != 0) {
                --left;
                out[i] = active[i];
            } else {
                out[i] = idle[i];
                tookIdle = true;
            }
            wasHigh = high;
        }
        countdown = left;
        gateWasHigh = wasHigh;
        if (tookIdle && !Idle.streaming && Out.streaming) Out.markStreaming(false, blockPosition + count);
    }
};

const int registered = registerProcessor<OFFDelay>(u"OFF Delay");

}  // namespace
