// "Latency": delays its input by 0 to 5000 whole samples through a ring of 5001
// values. When the input stops, the output streams on for the delay, the time
// the last changing samples need to come out, and is then reported constant.
#include <cstdint>
#include <cstring>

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
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_DELAY_SAMPLES, "DelaySamples", &DelaySamples);
        registerPin(PIN_OUT, "Out", &Out);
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
    //
    // Per sample that is out[i] = ring[w + i - d]: for i < d the ring's content
    // from before the block (no write of this block reaches it first), for
    // i >= d the block's own input i - d. So the block is done with copies: the
    // old part from the ring, the rest from the input, then the input into the
    // ring. An output sharing memory with the input takes the per-sample loop.
    template <bool SETTLING>
    void delayLine(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        const int32_t settleAt = settleCountdown;
        if (count > 0) {
            if (apart(in, out, count))
                copyThroughRing(in, out, count);
            else
                delayBySamples(in, out, count);
        }
        if (SETTLING && settleAt >= 0 && settleAt < count) Out.markStreaming(false, blockPosition + settleAt);
        // Stops once run out, so a long-silent input never wraps the count around.
        if (SETTLING && settleAt >= 0 && count > 0) settleCountdown -= count;
    }

    static bool apart(const float* a, const float* b, int32_t count) {
        const auto x = reinterpret_cast<uintptr_t>(a);
        const auto y = reinterpret_cast<uintptr_t>(b);
        const auto bytes = static_cast<uintptr_t>(count) * sizeof(float);
        return x + bytes <= y || y + bytes <= x;
    }

    void copyThroughRing(const float* in, float* out, int32_t count) {
        const int32_t d = delay;
        const int32_t w = ring.writeIndex;
        if (d == 0 && count < Ring::length - w) {
            // A copy, and the same input into the ring without wrapping.
            std::memcpy(out, in, static_cast<size_t>(count) * sizeof(float));
            std::memcpy(ring.samples + w, in, static_cast<size_t>(count) * sizeof(float));
            ring.writeIndex = w + count;
            return;
        }
        const int32_t fromRing = d < count ? d : count;
        copyFromRing(Ring::tapIndex(ring.writeIndex, d), out, fromRing);
        if (count > d) std::memcpy(out + d, in, static_cast<size_t>(count - d) * sizeof(float));
        copyIntoRing(in, count);
    }

    // n samples of the ring from index r on, wrapping at its end.
    void copyFromRing(int32_t r, float* out, int32_t n) const {
        while (n > 0) {
            const int32_t run = Ring::length - r < n ? Ring::length - r : n;
            std::memcpy(out, ring.samples + r, static_cast<size_t>(run) * sizeof(float));
            out += run;
            n -= run;
            r = 0;
        }
    }

    // Only the last ring length of a longer block stays in the ring.
    void copyIntoRing(const float* in, int32_t count) {
        int32_t w = ring.writeIndex;
        const int32_t skipped = count > Ring::length ? count - Ring::length : 0;
        w = static_cast<int32_t>((static_cast<int64_t>(w) + skipped) % Ring::length);
        in += skipped;
        int32_t n = count - skipped;
        while (n > 0) {
            const int32_t run = Ring::length - w < n ? Ring::length - w : n;
            std::memcpy(ring.samples + w, in, static_cast<size_t>(run) * sizeof(float));
            in += run;
            n -= run;
            w = w + run == Ring::length ? 0 : w + run;
        }
        ring.writeIndex = w;
    }

    void delayBySamples(const float* in, float* out, int32_t count) {
        float* samples = ring.samples;
        const int32_t d = delay;
        int32_t w = ring.writeIndex;
        for (int32_t i = 0; i < count; ++i) {
            samples[w] = in[i];
            const int32_t r = Ring::tapIndex(w, d);
            w = Ring::nextIndex(w);
            out[i] = samples[r];
        }
        ring.writeIndex = w;
    }

    void chooseRoutine() { selectBlockRoutine(In.streaming ? &Latency::delayLine<false> : &Latency::delayLine<true>); }
};

const int registered = registerProcessor<Latency>(u"Latency");

}  // namespace
