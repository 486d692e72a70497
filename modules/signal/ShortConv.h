// "ShortConv": direct convolution of the input with an impulse response of 1 to
// 1024 taps from a blob (float32 samples), without latency:
//   y[n] = h[0] x[n] + h[1] x[n-1] + ... + h[N-1] x[n-N+1]
// When the input stops it convolves N more samples, by then the output has
// settled at input * sum(h), and holds that value.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"

class ShortConv : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_RESPONSE, PIN_OUT, PIN_COUNT };

    static constexpr int32_t MAX_TAPS = 1024;

    ShortConv();
    void pinsUpdated() override;
    void convolve(int32_t count);
    void holdLast(int32_t count);

private:
    AudioInPin In;
    kit::BlobInPin Response;  // float32 taps; empty: a single tap of 1.0
    AudioOutPin Out;

    int32_t tapCount = 1;
    int32_t writeIndex = 0;     // accumulator entry output next, 0 .. tapCount - 1
    int32_t holdCountdown = 0;  // samples to convolve before holding; 0: none
    float heldValue = 0.0f;
    float unitTap = 1.0f;
    const float* response = &unitTap;  // the taps in use, read where the blob pin keeps them
    // Partial output sums: entry (writeIndex + k) mod tapCount collects the
    // sample output k samples from now.
    alignas(64) float accumulator[MAX_TAPS] = {};
};
