// "Dirac": an impulse train at a pitch from an audio input. The naive generator
// outputs a single 1 once per period; the band-limited one outputs the
// Dirichlet kernel sin(m theta) / sin(theta), m the largest odd number of
// harmonics below Nyquist, read from a sine table shared by every instance.
// Either can have its mean removed and be scaled by half the period; the
// amplitude input multiplies the result.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/signal/SignalTool.h"

namespace signal_tool {

// One period of a sine in 262144 floats, shared under "VORNA DIRAC OSC SINE TABLE".
struct DiracSineTable {
    static constexpr int32_t SIZE = 262144;
    static constexpr int32_t HALF = SIZE / 2;
    static constexpr uint32_t INDEX_MASK = SIZE - 1;

    // Entry i is sin(i pi / 131072), the angle formed by adding the step once
    // per entry in double precision; the second half is the first negated
    // (entry 131072 is -0.0).
    static void fill(float* table) {
        double angle = 0.0;
        table[0] = 0.0f;
        for (int32_t i = 1; i < HALF; ++i) {
            angle += 2.3968449810713143e-05;
            table[i] = static_cast<float>(std::sin(angle));
        }
        for (int32_t i = 0; i < HALF; ++i) table[i + HALF] = -table[i];
    }
};

}  // namespace signal_tool

class Dirac : public MpBase2 {
public:
    Dirac();
    int32_t prepare() override;
    void pinsUpdated() override;
    void generatePulses(int32_t count);
    void generateBandLimited(int32_t count);
    void generateSilence(int32_t count);

    // Periods in samples are kept at or below 2^24, where the harmonic count
    // still fits an int32 and a float counts single samples.
    static constexpr double MAX_PERIOD_SAMPLES = 16777216.0;

private:
    signal_tool::BoolInPin Active;
    AudioInPin Amplitude;
    signal_tool::ListInPin Scale;      // 1: times half the period in samples
    AudioInPin Pitch;                  // * 10, read as PitchMode says
    signal_tool::ListInPin PitchMode;  // 1 volts per octave; > 1 period in samples; <= 0 frequency in kHz
    signal_tool::BoolInPin BandLimited;
    signal_tool::BoolInPin MinusDc;
    AudioOutPin Out;

    void selectGenerator();

    double phase = 0.0;
    double period = 0.0;               // samples; +infinity at a frequency of 0 or less
    double increment = 0.0;            // phase step per sample
    float kernelGain = 0.0f;           // band-limited: 1 / (m - 1)
    float kernelPeak = 0.0f;           // band-limited: the kernel at theta = 0 and pi
    float cachedPitch = -1.0f;         // the pitch the fields above were computed for; -1 forces it
    int32_t harmonics = 0;             // band-limited: m, odd
    const float* sineTable = nullptr;  // host memory, shared
    bool bandLimited = false;
    bool running = false;
};
