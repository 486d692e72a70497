// Reading recorded samples at a fractional position, and the play speed from
// a pitch value: shared by the audio player and the sample oscillator.
#pragma once

#include <cstdint>

#include "modules/sampling/playback/dsp/PlaybackMath.h"

namespace playback {

// Catmull-Rom value of count samples at x; samples outside the data read as 0.0.
inline float readZeroOutside(const float* samples, int32_t count, double x) {
    // Outside (-3, count + 1) all four neighbours lie outside the data; the
    // test also keeps the conversion below in range (and rejects NaN).
    if (!(x > -3.0 && x < static_cast<double>(count) + 1.0)) return 0.0f;
    const auto k = static_cast<int32_t>(x);    // toward zero
    const auto t = static_cast<float>(x - k);  // fraction taken in double: exact however long the data
    if (k >= 1 && k + 2 < count) {             // all four inside the data
        const float* p = samples + k;
        return catmullRom(p[-1], p[0], p[1], p[2], t);
    }
    const auto at = [samples, count](int32_t j) { return j >= 0 && j < count ? samples[j] : 0.0f; };
    return catmullRom(at(k - 1), at(k), at(k + 1), at(k + 2), t);
}

// Catmull-Rom value of count samples at x, 0 <= x < count; neighbours beyond
// the data repeat the first or last sample.
inline float readHeldEdges(const float* samples, int32_t count, double x) {
    const auto k = static_cast<int32_t>(x);
    const auto t = static_cast<float>(x - k);  // fraction taken in double: exact however long the data
    if (k >= 1 && k + 2 < count) {             // all four inside the data
        const float* p = samples + k;
        return catmullRom(p[-1], p[0], p[1], p[2], t);
    }
    const int32_t lastIndex = count - 1;
    const float xm1 = samples[k > 0 ? k - 1 : 0];
    const float x0 = samples[k];
    const float x1 = samples[k + 1 < lastIndex ? k + 1 : lastIndex];
    const float x2 = samples[k + 2 < lastIndex ? k + 2 : lastIndex];
    return catmullRom(xm1, x0, x1, x2, t);
}

// Samples advanced per output sample: 2^volts times the ratio of data rate to
// host rate, recomputed only when the pitch changes. Ratio is float or double;
// the product is taken in that type.
struct PitchSpeed {
    double speed = 0.0;
    float cachedVolts = 0.0f;
    bool valid = false;

    void reset() {
        speed = 0.0;
        cachedVolts = 0.0f;
        valid = false;
    }
    void invalidate() { valid = false; }

    template <typename Ratio>
    void step(float volts, Ratio rateRatio) {
        stepWith(volts, rateRatio, [volts] { return fastExp2(volts); });
    }
    // step with fastExp2(volts) already at hand (ignored for a NaN).
    template <typename Ratio>
    void step(float volts, float powerOfTwo, Ratio rateRatio) {
        stepWith(volts, rateRatio, [powerOfTwo] { return powerOfTwo; });
    }

private:
    template <typename Ratio, typename PowerOfTwo>
    [[gnu::always_inline]] void stepWith(float volts, Ratio rateRatio, PowerOfTwo powerOfTwo) {
        if (volts != volts) {
            speed = 0.0;  // a NaN pitch holds the position and is not remembered
            valid = false;
        } else if (!valid || volts != cachedVolts) {
            speed = limitStep(static_cast<double>(powerOfTwo() * rateRatio));
            cachedVolts = volts;
            valid = true;
        }
    }
};

// Steps `speed` for each sample i in [0, count) of a pitch input (voltsPerUnit
// volts per unit) and then calls perSample(i). A pitch that does not stream
// holds its first value throughout; a streaming one gets the powers of two of
// a piece at a time, four at once.
template <bool PITCH_STREAMS, typename Ratio, typename PerSample>
[[gnu::always_inline]] inline void forEachPitchedSample(const float* pitch, int32_t count, float voltsPerUnit,
                                                        Ratio rateRatio, PitchSpeed& speed, PerSample&& perSample) {
    if (!PITCH_STREAMS) speed.step(pitch[0] * voltsPerUnit, rateRatio);
    constexpr int32_t PIECE = 64;
    for (int32_t begin = 0; begin < count; begin += PIECE) {
        const int32_t upTo = count - begin < PIECE ? count : begin + PIECE;
        [[maybe_unused]] float volts[PIECE];
        [[maybe_unused]] float powers[PIECE];
        if constexpr (PITCH_STREAMS) pitchPiece(pitch + begin, upTo - begin, voltsPerUnit, volts, powers);
        for (int32_t i = begin; i < upTo; ++i) {
            if constexpr (PITCH_STREAMS) speed.step(volts[i - begin], powers[i - begin], rateRatio);
            perSample(i);
        }
    }
}

}  // namespace playback
