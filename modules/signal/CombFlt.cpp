// "CombFlt": feedback comb filter on a 5000-sample ring of past outputs,
//   y[n] = x[n] + k (D[n] - x[n]),  D = the output t samples back,
// with t from an audio input, in samples or (mode 1) as a frequency in kHz,
// and the fractional part read through a first-order allpass. When the input
// stops, it rings on until 5000 consecutive outputs are below 1e-5, then
// outputs 0.

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/signal/dsp/CombFilter.h"
#include "modules/signal/dsp/QuietRun.h"

using namespace kit;
using namespace signal_tool;

namespace {

class CombFlt : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_DELAY, PIN_MODE, PIN_COEFFICIENT, PIN_OUT, PIN_COUNT };

    static constexpr int32_t RING_SAMPLES = 5000;
    static constexpr float QUIET_LEVEL = 1e-5f;

    CombFlt();
    void pinsUpdated() override;
    // Delay read in samples, or BY_FREQUENCY as a frequency in kHz.
    template <bool BY_FREQUENCY>
    void filterComb(int32_t count);

private:
    AudioInPin In;
    AudioInPin Delay;        // samples / 10, or in mode 1 kHz / 10
    kit::ListInPin Mode;     // 1 frequency, else samples
    AudioInPin Coefficient;  // k, limited to -1 .. 1
    AudioOutPin Out;

    float ring[RING_SAMPLES] = {};
    signal_tool::CombFilter<RING_SAMPLES> comb;
    signal_tool::QuietRun<RING_SAMPLES> quietRun;  // consecutive outputs below QUIET_LEVEL
};

}  // namespace

CombFlt::CombFlt() {
    registerPin(PIN_IN, "In", &In);
    registerPin(PIN_DELAY, "Delay", &Delay);
    registerPin(PIN_MODE, "Mode", &Mode);
    registerPin(PIN_COEFFICIENT, "Coefficient", &Coefficient);
    registerPin(PIN_OUT, "Out", &Out);
    selectBlockRoutine(&CombFlt::filterComb<false>);
}

// Delay and coefficient stream; a stream event on the input may restart the
// ringing.
void CombFlt::pinsUpdated() {
    if (In.streamingUpdated) Out.markStreaming(true, -1);
    if (Mode.value == 1)
        selectBlockRoutine(&CombFlt::filterComb<true>);
    else
        selectBlockRoutine(&CombFlt::filterComb<false>);
}

template <bool BY_FREQUENCY>
void CombFlt::filterComb(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (!Out.streaming) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const float samplesPerPeriodKhz = 0.001f * sampleRateHz(*this);
    const float* in = In.buffer + blockPosition;
    const float* delay = Delay.buffer + blockPosition;
    const float* coefficient = Coefficient.buffer + blockPosition;
    float* samples = ring;
    CombFilter<RING_SAMPLES> filter = comb;
    QuietRun<RING_SAMPLES> quiet = quietRun;
    for (int32_t i = 0; i < count; ++i) {
        float t = delay[i] * VOLTS_PER_UNIT;
        if (BY_FREQUENCY) t = samplesPerPeriodKhz / t;
        const float y = filter.step(samples, in[i], t, coefficient[i]);
        out[i] = y;
        quiet.step(y, QUIET_LEVEL);
    }
    comb = filter;
    quietRun = quiet;
    // The constant 0 starts after the last sample computed.
    if (!In.streaming && quiet.complete()) {
        Out.markStreaming(false, blockPosition + count);
        quietRun.reset();
    }
}

namespace {
const int registered = registerProcessor<CombFlt>(u"CombFlt");
}
