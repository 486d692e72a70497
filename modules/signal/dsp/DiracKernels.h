// The pieces of the impulse train generators: the shared sine table, the
// tuning of the naive train (single precision) and of the band-limited one
// (double precision, with the Dirichlet kernel's harmonic count, gain and
// peak), and the kernel read from the table.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace signal_tool {

// One period of a sine in 262144 floats, shared under KEY.
struct DiracSineTable {
    static constexpr int32_t SIZE = 262144;
    static constexpr int32_t HALF = SIZE / 2;
    static constexpr uint32_t INDEX_MASK = SIZE - 1;
    static constexpr const char16_t* KEY = u"VORNA DIRAC OSC SINE TABLE";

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

// How the pitch value reads: a period in samples (mode > 1), volts per octave
// (mode 1) or a frequency in kHz (mode 0 and below).
enum class DiracPitch { SAMPLES, VOLTS, KHZ };

constexpr DiracPitch diracPitchOf(int32_t mode) {
    return mode > 1 ? DiracPitch::SAMPLES : (mode == 1 ? DiracPitch::VOLTS : DiracPitch::KHZ);
}

// Periods in samples are kept at or below 2^24, where the harmonic count
// still fits an int32 and a float counts single samples.
constexpr double DIRAC_MAX_PERIOD_SAMPLES = 16777216.0;

// The naive train's period and phase step, in single precision.
struct PulseTuning {
    float period = 0.0f;  // samples; +infinity at a frequency of 0 or less
    float step = 0.0f;

    // For pitch value v (>= 0) at rateKhz samples per ms.
    template <DiracPitch P>
    void retune(float v, float rateKhz, float nyquistKhz) {
        if (P == DiracPitch::SAMPLES) {
            period = 2.0f < v ? v : 2.0f;
            if (period > static_cast<float>(DIRAC_MAX_PERIOD_SAMPLES))
                period = static_cast<float>(DIRAC_MAX_PERIOD_SAMPLES);
            step = 1.0f / period;
            return;
        }
        float f = P == DiracPitch::VOLTS ? 0.22f * std::exp2f(v - 4.0f) : v;
        if (nyquistKhz < f) f = nyquistKhz;
        if (f <= 0.0f) {
            period = std::numeric_limits<float>::infinity();
            step = 0.0f;
            return;
        }
        period = rateKhz / f;
        if (period > static_cast<float>(DIRAC_MAX_PERIOD_SAMPLES))
            period = static_cast<float>(DIRAC_MAX_PERIOD_SAMPLES);
        step = 1.0f / period;
    }
};

// The band-limited train's tuning: the Dirichlet kernel sin(m theta) /
// sin(theta) with m odd, times gain 1 / (m - 1); peak is its value at 0 and pi.
struct BandLimitedTuning {
    double period = 0.0;  // samples; +infinity at a frequency of 0 or less
    double step = 0.0;    // phase step per sample, half a turn per period
    float gain = 0.0f;
    float peak = 0.0f;
    int32_t harmonics = 0;

    // For pitch value v (>= 0) at rateKhz samples per ms.
    template <DiracPitch P>
    void retune(float v, double rateKhz, double nyquistKhz) {
        if (P == DiracPitch::SAMPLES) {
            if (v < 2.0f) {
                set(2.0, 0.25, 3, 0.5f, 3.0f);
                return;
            }
            period = v;
        } else {
            double f = P == DiracPitch::VOLTS ? 0.22 * std::exp2(static_cast<double>(v) - 4.0) : static_cast<double>(v);
            if (nyquistKhz < f) f = nyquistKhz;
            if (f <= 0.0) {
                // Phase held: the kernel's value at the phase, constant.
                set(std::numeric_limits<double>::infinity(), 0.0, -1, -0.5f, -1.0f);
                return;
            }
            period = rateKhz / f;
        }
        if (period > DIRAC_MAX_PERIOD_SAMPLES) period = DIRAC_MAX_PERIOD_SAMPLES;
        step = 0.5 / period;
        const int32_t n = 2 * static_cast<int32_t>(0.5 * period);
        harmonics = n + 1;
        gain = 1.0f / static_cast<float>(n);
        peak = static_cast<float>(n + 1);
    }

    void set(double p, double s, int32_t m, float g, float k) {
        period = p;
        step = s;
        harmonics = m;
        gain = g;
        peak = k;
    }
};

// The kernel at table index i (theta = 2 pi i / SIZE, the phase times SIZE):
// at 0 and half a turn the peak, elsewhere sin(m theta) / sin(theta).
[[gnu::always_inline]] inline float dirichletKernel(const float* table, int32_t index, int32_t m, float peak) {
    if (index == 0 || index == DiracSineTable::HALF) return peak;
    const uint32_t product = static_cast<uint32_t>(m) * static_cast<uint32_t>(index);
    return table[product & DiracSineTable::INDEX_MASK] / table[index];
}

}  // namespace signal_tool
