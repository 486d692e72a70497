// "FracDelay": delays its input by 0 to 5000 samples including a fraction, read
// through a first-order allpass with a = (1 - f) / (1 + f). When the input
// stops, it waits out the delay, then holds its output once two consecutive
// outputs differ by less than 1e-6.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/DelayRing.h"

using namespace kit;
using namespace signal_tool;

namespace {

class FracDelay : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_DELAY_SAMPLES, PIN_OUT, PIN_COUNT };

    static constexpr int32_t MAX_DELAY_SAMPLES = 5000;
    static constexpr float SETTLE_STEP = 1e-6f;

    FracDelay();
    void pinsUpdated() override;
    void delayFractional(int32_t count);

private:
    AudioInPin In;
    kit::FloatInPin DelaySamples;  // limited to 0 .. 5000
    AudioOutPin Out;

    void startSettleTest() { settleCountdown = static_cast<int32_t>(0.5f + delay); }
    bool copyThrough(const float* in, float* out, int32_t count, int32_t n);

    signal_tool::DelayRing<MAX_DELAY_SAMPLES + 1> ring;
    float delay = 0.0f;
    float lastOut = 0.0f;          // also the allpass state, and the value held while static
    float previousOut = 0.0f;      // the output before lastOut, for the settle test
    int32_t settleCountdown = -1;  // samples before the settle test; -1: no test pending
};

}  // namespace

FracDelay::FracDelay() {
    registerPin(PIN_IN, "In", &In);
    registerPin(PIN_DELAY_SAMPLES, "DelaySamples", &DelaySamples);
    registerPin(PIN_OUT, "Out", &Out);
    selectBlockRoutine(&FracDelay::delayFractional);
}

void FracDelay::pinsUpdated() {
    if (DelaySamples.updated) {
        // NaN counts as 0; 5000 and more (infinity too) as 5000.
        const float v = DelaySamples.value;
        delay = !(v >= 0.0f) ? 0.0f
                             : (v >= static_cast<float>(MAX_DELAY_SAMPLES) ? static_cast<float>(MAX_DELAY_SAMPLES) : v);
        // Holding on a static input: the moved tap may reach ring content older
        // than the constant, so run until the output settles again.
        if (!In.streaming && !In.streamingUpdated && !Out.streaming) {
            Out.markStreaming(true, -1);
            startSettleTest();
        }
    }
    if (In.streamingUpdated) {
        Out.markStreaming(true, -1);
        if (!In.streaming) startSettleTest();
    }
}

// The current input is written before the read, so a delay of 0 returns it.
void FracDelay::delayFractional(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, lastOut);
        return;
    }
    using Ring = DelayRing<MAX_DELAY_SAMPLES + 1>;
    const float* in = In.buffer + blockPosition;
    const int32_t n = static_cast<int32_t>(delay);
    const float f = delay - static_cast<float>(n);
    const float a = (1.0f - f) / (1.0f + f);
    if (a >= 1.0f && copyThrough(in, out, count, n)) return;
    float* samples = ring.samples;
    int32_t w = ring.writeIndex;
    float y1 = lastOut;
    float y2 = previousOut;
    int32_t countdown = settleCountdown;
    bool settled = false;
    for (int32_t i = 0; i < count; ++i) {
        samples[w] = in[i];
        const int32_t r = Ring::tapIndex(w, n);
        const float y = a >= 1.0f ? samples[r] : samples[Ring::previousIndex(r)] + a * (samples[r] - y1);
        out[i] = y;
        y1 = y;
        if (countdown > 0) --countdown;
        if (countdown == 0 && std::fabs(y - y2) < SETTLE_STEP) {
            countdown = -1;
            settled = true;
        }
        y2 = y;
        w = Ring::nextIndex(w);
    }
    ring.writeIndex = w;
    lastOut = y1;
    previousOut = y2;
    settleCountdown = countdown;
    if (settled && !In.streaming) Out.markStreaming(false, blockPosition + count);
}

// An integer tap with no settle test pending: each output is the ring's entry
// n samples back, so the block is copied into the ring and then out of it,
// the same values as sample by sample as long as no read of the block reaches
// an entry that a later sample of the block overwrites (n + count <= the
// ring's length). Returns false, having done nothing, otherwise.
bool FracDelay::copyThrough(const float* in, float* out, int32_t count, int32_t n) {
    using Ring = DelayRing<MAX_DELAY_SAMPLES + 1>;
    if (settleCountdown >= 0 || count <= 0 || n + count > Ring::length) return false;
    const int32_t start = ring.writeIndex;
    for (int32_t done = 0, w = start; done < count;) {
        const int32_t part = std::min(count - done, Ring::length - w);
        std::copy_n(in + done, part, ring.samples + w);
        done += part;
        w = 0;
    }
    for (int32_t done = 0, r = Ring::tapIndex(start, n); done < count;) {
        const int32_t part = std::min(count - done, Ring::length - r);
        std::copy_n(ring.samples + r, part, out + done);
        done += part;
        r = 0;
    }
    ring.writeIndex = (start + count) % Ring::length;
    lastOut = previousOut = out[count - 1];
    return true;
}

namespace {
const int registered = registerProcessor<FracDelay>(u"FracDelay");
}
