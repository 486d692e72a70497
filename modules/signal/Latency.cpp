// "Latency": delays its input by 0 to 5000 whole samples through a ring of 5001
// values. When the input stops, the output streams on for the delay, the time
// the last changing samples need to come out, and is then reported constant.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/DelayRing.h"

using namespace kit;

namespace {

class Latency : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_DELAY_SAMPLES, PIN_OUT, PIN_COUNT };

private:
    static constexpr int32_t MAX_DELAY_SAMPLES = 5000;
    using Ring = signal_tool::DelayRing<MAX_DELAY_SAMPLES + 1>;

    AudioInPin In;
    IntInPin DelaySamples;  // limited to 0 .. 5000
    AudioOutPin Out;

    Ring ring;
    int32_t delay = 0;
    int32_t settleCountdown = -1;  // samples until the output is constant; negative: none running

public:
    Latency() {
        registerPin(PIN_IN, &In);
        registerPin(PIN_DELAY_SAMPLES, &DelaySamples);
        registerPin(PIN_OUT, &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (DelaySamples.updated) {
            const int32_t v = DelaySamples.value;
            delay = v > MAX_DELAY_SAMPLES ? MAX_DELAY_SAMPLES : (v < 0 ? 0 : v);
            if (!In.streaming && !In.streamingUpdated) {
                // The tap moved while the input is static: older ring content may
                // come out. Stream until the new delay has passed over samples
                // written from now on.
                if (!Out.streaming) {
                    Out.markStreaming(delay > 0, -1);
                    settleCountdown = delay;
                } else if (settleCountdown < delay) {
                    settleCountdown = delay;
                }
            }
        }
        if (In.streamingUpdated) {
            if (In.streaming) {
                Out.markStreaming(true, -1);
            } else {
                Out.markStreaming(delay > 0, -1);
                settleCountdown = delay;
            }
        }
        chooseRoutine();
    }

private:
    // The current sample is written before the read, so a delay of 0 passes it
    // and 5000 returns the oldest entry of the ring. SETTLING: the input does
    // not stream; the output is reported constant where the countdown ends.
    template <bool SETTLING>
    void delayLine(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        float* samples = ring.samples;
        const int32_t d = delay;
        const int32_t settleAt = settleCountdown;
        int32_t w = ring.writeIndex;
        for (int32_t i = 0; i < count; ++i) {
            samples[w] = in[i];
            const int32_t r = Ring::tapIndex(w, d);
            w = Ring::nextIndex(w);
            out[i] = samples[r];
            if (SETTLING && i == settleAt) Out.markStreaming(false, blockPosition + i);
        }
        ring.writeIndex = w;
        // Stops once run out, so a long-silent input never wraps the count around.
        if (SETTLING && settleAt >= 0 && count > 0) settleCountdown -= count;
    }

    void chooseRoutine() { selectBlockRoutine(In.streaming ? &Latency::delayLine<false> : &Latency::delayLine<true>); }
};

const int registered = registerProcessor<Latency>(u"Latency");

}  // namespace
