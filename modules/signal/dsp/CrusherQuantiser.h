// Bit-depth quantiser of the crusher: keeps the top bits of the unsigned code
// (x + 1) * 2^31 and adds half a step, so each sample lands on the centre of
// one of 2^bits levels. Over 31 bits nothing is quantised.
#pragma once

#include <cmath>
#include <cstdint>

namespace signal_tool {

struct CrusherQuantiser {
    static constexpr uint32_t ALL_BITS = 0xFFFFFFFFu;
    static constexpr float TWO_POW_31 = 2147483648.0f;
    static constexpr float TWO_POW_32 = 4294967296.0f;
    static constexpr float TWO_POW_MINUS_31 = 1.0f / 2147483648.0f;

    uint32_t mask = ALL_BITS;
    float offset = 0.0f;  // half a step

    // 1 .. 31 bits; 0 or less counts as 1; over 31: no quantising.
    void setBits(int32_t b) {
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
    bool quantises() const { return mask != ALL_BITS; }

    // QUANTISE must equal quantises(); without it the result is x + offset.
    template <bool QUANTISE>
    float apply(float x) const {
        if (!QUANTISE) return x + offset;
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
};

}  // namespace signal_tool
