// "QX_Crusher": sample-rate reduction by sample and hold (a new sample each time
// the phase reaches 1, the phase advancing by rate / host rate) and bit-depth
// quantising of each taken sample to the centre of one of 2^bits levels.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/CrusherQuantiser.h"

using namespace kit;

namespace {

class QX_Crusher : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_RATE_HZ, PIN_BITS, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    FloatInPin RateHz;  // 0 or less: the host's sample rate
    IntInPin Bits;      // 1 .. 31; 0 or less counts as 1; over 31: no quantising
    AudioOutPin Out;

    signal_tool::CrusherQuantiser quantiser;
    float phase = 1.0f;
    float step = 1.0f;
    float held = 0.0f;

public:
    QX_Crusher() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_RATE_HZ, "RateHz", &RateHz);
        registerPin(PIN_BITS, "Bits", &Bits);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (In.streamingUpdated) {
            if (!Out.streaming) phase = 1.0f;  // waking: take a fresh sample at once
            Out.markStreaming(In.streaming, -1);
        }
        if (RateHz.updated) {
            const float v = RateHz.value;
            step = v > 0.0f ? v / sampleRateHz(*this) : 1.0f;
        }
        if (Bits.updated) quantiser.setBits(Bits.value);
        if ((RateHz.updated || Bits.updated) && !Out.streaming) {
            // The held constant was made with the old settings: take a fresh sample
            // and render one more host block before sleeping again.
            phase = 1.0f;
            Out.markStreaming(false, -1);
        }
        chooseRoutine();
    }

private:
    template <bool QUANTISE>
    void crush(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        const signal_tool::CrusherQuantiser q = quantiser;
        const float dp = step;
        float p = phase;
        float h = held;
        for (int32_t i = 0; i < count; ++i) {
            if (p >= 1.0f) {
                h = q.apply<QUANTISE>(in[i]);
                p -= 1.0f;
            }
            out[i] = h;
            p += dp;
        }
        phase = p;
        held = h;
    }

    void chooseRoutine() {
        selectBlockRoutine(quantiser.quantises() ? &QX_Crusher::crush<true> : &QX_Crusher::crush<false>);
    }
};

const int registered = registerProcessor<QX_Crusher>(u"QX_Crusher");

}  // namespace
