#include "modules/signal/QX_Crusher.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

namespace {
constexpr float TWO_POW_31 = 2147483648.0f;
constexpr float TWO_POW_32 = 4294967296.0f;
constexpr float TWO_POW_MINUS_31 = 1.0f / 2147483648.0f;
}  // namespace

QX_Crusher::QX_Crusher() {
    registerPin(&In);
    registerPin(&RateHz);
    registerPin(&Bits);
    registerPin(&Out);
    selectBlockRoutine(&QX_Crusher::crush);
}

void QX_Crusher::pinsUpdated() {
    if (In.streamingUpdated) {
        if (!Out.streaming) phase = 1.0f;  // waking: take a fresh sample at once
        Out.markStreaming(In.streaming, -1);
    }
    if (RateHz.updated) {
        const float v = RateHz.value;
        step = v > 0.0f ? v / sampleRateHz(*this) : 1.0f;
    }
    if (Bits.updated) {
        const int32_t b = Bits.value;
        if (b <= 0) {
            mask = 0x80000000u;
            offset = 0.5f;
        } else if (b > 31) {
            mask = ALL_BITS;
            offset = 0.0f;
        } else {
            mask = ~((1u << (32 - b)) - 1u);
            offset = std::ldexp(0.5f, 1 - b);
        }
    }
    if ((RateHz.updated || Bits.updated) && !Out.streaming) {
        // The held constant was made with the old settings: take a fresh sample
        // and render one more host block before sleeping again.
        phase = 1.0f;
        Out.markStreaming(false, -1);
    }
}

float QX_Crusher::quantise(float x, uint32_t mask, float offset) {
    if (mask == ALL_BITS) return x + offset;
    float q;
    if (!(x > -1.0f)) {  // NaN quantises as the bottom level
        q = -1.0f;
    } else {
        const float code = (x + 1.0f) * TWO_POW_31;
        // x + 1 may round to 2.0 just below x = 1: that is the top level too.
        const uint32_t c = code >= TWO_POW_32 ? ALL_BITS : static_cast<uint32_t>(code);
        q = static_cast<float>(c & mask) * TWO_POW_MINUS_31 - 1.0f;
    }
    return q + offset;
}

void QX_Crusher::crush(int32_t count) {
    const float* in = In.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    float p = phase;
    float h = held;
    const float dp = step;
    const uint32_t m = mask;
    const float o = offset;
    for (int32_t i = 0; i < count; ++i) {
        if (p >= 1.0f) {
            h = quantise(in[i], m, o);
            p -= 1.0f;
        }
        out[i] = h;
        p += dp;
    }
    phase = p;
    held = h;
}

namespace {
const int registered = registerProcessor<QX_Crusher>(u"QX_Crusher");
}
