// Delay rings of the signal tools: a fixed member array with a write index that
// advances after every write and wraps to 0, integer taps behind the write
// index, and the first-order allpass read of fractional delays.
#pragma once

#include <cstdint>

namespace signal_tool {

template <int32_t LENGTH>
struct DelayRing {
    static constexpr int32_t length = LENGTH;

    // Index of the sample delaySamples writes before position w
    // (0 <= delaySamples < LENGTH; 0 is w itself).
    static int32_t tapIndex(int32_t w, int32_t delaySamples) {
        const int32_t r = w - delaySamples;
        return r < 0 ? r + LENGTH : r;
    }
    // The entry written just before index r.
    static int32_t previousIndex(int32_t r) { return r == 0 ? LENGTH - 1 : r - 1; }
    static int32_t nextIndex(int32_t w) { return w + 1 == LENGTH ? 0 : w + 1; }

    float samples[LENGTH] = {};
    int32_t writeIndex = 0;
};

// Fractional read at tap r through a first-order allpass whose state is the
// previous result of this read:
//   y = ring[r - 1] + a * (ring[r] - state);  state = y
inline float allpassRead(const float* ring, int32_t r, int32_t before, float a, float& state) {
    const float y = ring[before] + a * (ring[r] - state);
    state = y;
    return y;
}

}  // namespace signal_tool
