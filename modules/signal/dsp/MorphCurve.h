// The weight curve of the morph modules: 16384 values shared by every instance
// in the host under "VORNA MORPH LIN2VCA TABLE", independent of the rate.
//   T[i] = 1 - (1 - exp(3 (u - 1))) / (1 - exp(-3)),  u = i / 16383
// so T[0] = 0 and T[16383] = 1, rising exponentially in between (T[8191] is
// about 0.1824): a linear crossfade weight becomes a gain curve that keeps a
// crossfade's middle quieter.
#pragma once

#include <cmath>
#include <cstdint>

namespace signal_tool {

struct MorphCurve {
    static constexpr int32_t SIZE = 16384;
    static constexpr int32_t LAST = SIZE - 1;
    // The host's name of the shared table; it does not depend on the rate.
    static constexpr const char16_t* KEY = u"VORNA MORPH LIN2VCA TABLE";

    // As filled: u in single precision, the argument 3 (u - 1) in single, the
    // exponential in double rounded to single, the rest in single.
    static void fill(float* table) {
        for (int32_t i = 0; i < SIZE; ++i) {
            const float u = static_cast<float>(i) * 0.00006103888f;
            const float argument = (u - 1.0f) * 3.0f;
            const float e = static_cast<float>(std::exp(static_cast<double>(argument)));
            table[i] = 1.0f - (1.0f - e) * 1.0523957f;
        }
    }

    // The curve at weight w (0 .. 1), interpolated between neighbouring entries.
    [[gnu::always_inline]] static float lookup(const float* table, float w) {
        const float l = w * static_cast<float>(LAST);
        int32_t i = static_cast<int32_t>(l);
        if (!(i < LAST)) i = LAST;  // a weight a rounding step above 1
        const float f = l - static_cast<float>(i);
        if (i < LAST) return f * table[i + 1] + (1.0f - f) * table[i];
        return (1.0f - f) * table[i];
    }
};

// x limited to 0 .. 1; NaN gives 0.
inline float clampUnit(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

}  // namespace signal_tool

namespace signal_tool {

// Weights of n inputs around a circle, input k at k / n. At place x (0 .. 1)
// input k's circular weight is t = 1 - |x n - k| (input 0 also at x = 1: the
// last stretch wraps to it); with depth y it is m = max(0, t) y + 1 - y, and
// the weight m (y + (1 - y) / n).
inline void circleWeights(float* weight, int32_t n, float x, float y) {
    const float places = static_cast<float>(n);
    const float r = 1.0f / places;
    float f = x * places;
    for (int32_t k = n - 1; k >= 0; --k) {
        if (k == 0 && f > places - 1.0f) f = f - places;
        const float t = 1.0f - std::fabs(f - static_cast<float>(k));
        const float m = ((0.0f < t ? t : 0.0f) * y + 1.0f) - y;
        weight[k] = m * y + (r * m) * (1.0f - y);
    }
}

}  // namespace signal_tool
