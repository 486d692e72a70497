// Kernels of the sources and the morphs: the band-limited impulse train's
// area per period, the circle weights of the 2D morph at its two depths, and
// pink noise rows refreshed at halving rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "modules/signal/dsp/DiracKernels.h"
#include "modules/signal/dsp/MorphCurve.h"
#include "modules/signal/dsp/NoiseKernels.h"

namespace {

using namespace signal_tool;

// Over one period the train's samples add up to 1, and to 0 with the mean
// (the kernel's 1) removed; the odd harmonic count stays below the period.
TEST(BandLimitedTuning, TrainHasUnitAreaPerPeriod) {
    std::vector<float> table(DiracSineTable::SIZE);
    DiracSineTable::fill(table.data());
    for (const float periodSamples : {16.0f, 100.0f, 440.0f}) {
        SCOPED_TRACE(periodSamples);
        BandLimitedTuning tuning;
        tuning.retune<DiracPitch::SAMPLES>(periodSamples, 48.0, 24.0);
        EXPECT_EQ(1, tuning.harmonics % 2);
        EXPECT_LE(tuning.harmonics, static_cast<int32_t>(periodSamples) + 1);
        double sum = 0.0, sumMinusDc = 0.0, phase = 0.0;
        for (int32_t i = 0; i < static_cast<int32_t>(periodSamples); ++i) {
            const int32_t index = static_cast<int32_t>(phase * DiracSineTable::SIZE);
            const float k = dirichletKernel(table.data(), index, tuning.harmonics, tuning.peak);
            sum += k * tuning.gain;
            sumMinusDc += (k - 1.0f) * tuning.gain;
            phase += tuning.step;
        }
        EXPECT_NEAR(1.0, sum, 2e-3);
        EXPECT_NEAR(0.0, sumMinusDc, 2e-3);
    }
}

TEST(BandLimitedTuning, PitchReadingsAgreeOnOneFrequency) {
    // 1 kHz at 48 kHz: 48 samples as a period, 1 as kHz, and in volts per octave
    // (0.22 kHz at 4 V) 4 + log2(1 / 0.22).
    BandLimitedTuning bySamples, byKhz, byVolts;
    bySamples.retune<DiracPitch::SAMPLES>(48.0f, 48.0, 24.0);
    byKhz.retune<DiracPitch::KHZ>(1.0f, 48.0, 24.0);
    byVolts.retune<DiracPitch::VOLTS>(4.0f + static_cast<float>(std::log2(1.0 / 0.22)), 48.0, 24.0);
    EXPECT_EQ(bySamples.harmonics, byKhz.harmonics);
    EXPECT_NEAR(bySamples.period, byVolts.period, 1e-4);
    // At zero frequency the phase holds.
    byKhz.retune<DiracPitch::KHZ>(0.0f, 48.0, 24.0);
    EXPECT_EQ(0.0, byKhz.step);
    EXPECT_TRUE(std::isinf(byKhz.period));
    PulseTuning pulses;
    pulses.retune<DiracPitch::KHZ>(100.0f, 48.0f, 24.0f);  // above Nyquist: two samples
    EXPECT_EQ(2.0f, pulses.period);
}

TEST(CircleWeights, AddUpToOneAtNoDepthAndAtFullDepth) {
    for (const int32_t n : {2, 3, 5, 8}) {
        std::vector<float> w(static_cast<size_t>(n));
        for (const float y : {0.0f, 1.0f})
            for (int32_t step = 0; step <= 64; ++step) {
                const float x = static_cast<float>(step) / 64.0f;
                circleWeights(w.data(), n, x, y);
                float sum = 0.0f;
                for (const float v : w) {
                    EXPECT_GE(v, 0.0f);
                    sum += v;
                }
                EXPECT_NEAR(1.0f, sum, 1e-5f) << "n " << n << " x " << x << " y " << y;
            }
    }
    // Full depth at x = 1 is input 0 again: the circle closes.
    std::vector<float> w(4);
    circleWeights(w.data(), 4, 1.0f, 1.0f);
    EXPECT_EQ(1.0f, w[0]);
    EXPECT_EQ(0.0f, w[3]);
}

TEST(PinkRows, RowJTakesTheFreshValueEvery2PowJPlus1Samples) {
    PinkRows pink;
    // Values 1, 2, 3, ...: after sample s, row j holds the value of the last
    // sample whose count was a multiple of 2^(j+1).
    for (uint32_t s = 0; s < 300; ++s) {
        const uint32_t v = s + 1;
        uint32_t expected = v;
        for (int32_t j = 0; j < PinkRows::ROWS; ++j) {
            const uint32_t period = 2u << j;
            const uint32_t counter = s % 256u;
            expected += (s - counter % period) + 1;
        }
        ASSERT_EQ(expected, pink.step(v)) << s;
    }
    pink.reset();
    PinkRows fresh;
    for (uint32_t v = 5; v < 40; ++v) ASSERT_EQ(fresh.step(v), pink.step(v));
}

}  // namespace
