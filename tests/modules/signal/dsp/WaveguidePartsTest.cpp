// The waveguide string's loop pieces on their own: the filters' DC gains and
// impulse responses, the gate envelope's timing, and the reader's crossfade
// from one tap to another.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "modules/signal/dsp/WaveguideParts.h"
#include "tests/support/TestNoise.h"

namespace {

using namespace signal_tool;

TEST(LoopLowpass, ImpulseResponseDecaysByTheCoefficientAndDcGainIsOne) {
    LoopLowpass lowpass;
    // y[n] = (1 - e) x[n] + e y[n-1]
    EXPECT_EQ(0.75f, lowpass.step(1.0f, 0.25f));
    EXPECT_EQ(0.1875f, lowpass.step(0.0f, 0.25f));
    EXPECT_EQ(0.046875f, lowpass.step(0.0f, 0.25f));
    lowpass.reset();
    float y = 0.0f;
    for (int i = 0; i < 200; ++i) y = lowpass.step(2.0f, 0.5f);
    EXPECT_EQ(2.0f, y);
    // No damping leaves the loop open; full damping holds the loop constant.
    EXPECT_EQ(0.0f, LoopLowpass::coefficient(0.0f, 48.0f));
    EXPECT_EQ(0.0f, LoopLowpass::coefficient(-3.0f, 48.0f));
    EXPECT_EQ(1.0f, LoopLowpass::coefficient(1.0f, 48.0f));
    EXPECT_EQ(1.0f, LoopLowpass::coefficient(7.0f, 48.0f));
}

TEST(ExcitationDcBlocker, RemovesAConstantAndPassesAStep) {
    ExcitationDcBlocker blocker;
    // Impulse: 1, c - 1, c (c - 1), ...
    EXPECT_EQ(1.0f, blocker.step(1.0f, 0.5f));
    EXPECT_EQ(-0.5f, blocker.step(0.0f, 0.5f));
    EXPECT_EQ(-0.25f, blocker.step(0.0f, 0.5f));
    blocker.reset();
    EXPECT_EQ(ExcitationDcBlocker{}.in, blocker.in);
    EXPECT_EQ(ExcitationDcBlocker{}.out, blocker.out);
    float y = blocker.step(1.0f, 0.9f);
    EXPECT_EQ(1.0f, y);
    for (int i = 0; i < 400; ++i) y = blocker.step(1.0f, 0.9f);
    EXPECT_LT(std::fabs(y), 1e-15f);
}

TEST(GateEnvelope, RisesIn200SamplesAndFallsByTheReleaseStep) {
    GateEnvelope envelope;
    int steps = 0;
    while (envelope.apply(true, 1.0f, 0.1f) < 1.0f && steps < 1000) ++steps;
    EXPECT_GE(steps, 198);
    EXPECT_LE(steps, 201);
    EXPECT_EQ(1.0f, envelope.level);
    EXPECT_EQ(0.5f, envelope.apply(true, 0.5f, 0.1f));  // open: the feedback passes
    EXPECT_EQ(0.75f, envelope.apply(false, 1.0f, 0.25f));
    EXPECT_EQ(0.5f, envelope.apply(false, 1.0f, 0.25f));
    EXPECT_EQ(0.25f, envelope.apply(false, 1.0f, 0.25f));
    EXPECT_EQ(0.0f, envelope.apply(false, 1.0f, 0.25f));
    EXPECT_EQ(0.0f, envelope.apply(false, -1.0f, 0.25f));  // closed: the feedback times 0
    EXPECT_EQ(0.0f, envelope.level);
}

// A loop line whose entry i holds i: a whole delay d read at write index w
// gives w - d (wrapped), so the reader's taps can be read off its output.
struct RampLine {
    static constexpr int32_t LENGTH = 64;
    float samples[LENGTH];
    RampLine() {
        for (int32_t i = 0; i < LENGTH; ++i) samples[i] = static_cast<float>(i);
    }
};

TEST(WaveguideReader, WholeDelayReadsItsTapAlone) {
    RampLine line;
    WaveguideReader<RampLine::LENGTH> reader;
    float x2 = -1.0f;
    EXPECT_EQ(30.0f, (reader.read<false, false>(line.samples, line.samples, 40, 10.0f, x2)));
    EXPECT_EQ(-1.0f, x2);  // no second line: left alone
    EXPECT_EQ(60.0f, (reader.read<false, true>(line.samples, line.samples, 2, 6.0f, x2)));
    EXPECT_EQ(60.0f, x2);
    EXPECT_EQ(6.0f, reader.currentDelay);
}

TEST(WaveguideReader, JumpIsCrossfadedOver49SamplesAndEndsOnTheNewTap) {
    RampLine line;
    WaveguideReader<RampLine::LENGTH> reader;
    float x2 = 0.0f;
    int32_t w = 40;
    reader.read<true, false>(line.samples, line.samples, w, 10.0f, x2);  // from delay 1: starts a crossfade
    EXPECT_EQ(WaveguideReader<RampLine::LENGTH>::CROSSFADE_SAMPLES, reader.crossfadeLeft);
    EXPECT_EQ(1.0f, reader.currentDelay);
    int32_t samples = 0;
    float previousWeightOfOld = 2.0f;
    while (reader.crossfadeLeft != 0) {
        w = DelayRing<RampLine::LENGTH>::nextIndex(w);
        const float y = reader.read<true, false>(line.samples, line.samples, w, 10.0f, x2);
        // Between the old tap (w - 1) and the new (w - 10), moving towards the new.
        const float old = static_cast<float>((w - 1 + RampLine::LENGTH) % RampLine::LENGTH);
        const float fresh = static_cast<float>((w - 10 + RampLine::LENGTH) % RampLine::LENGTH);
        if (old != fresh) {
            const float weightOfOld = (y - fresh) / (old - fresh);
            EXPECT_LE(weightOfOld, previousWeightOfOld + 1e-5f);
            previousWeightOfOld = weightOfOld;
        }
        ++samples;
    }
    EXPECT_EQ(49, samples);
    EXPECT_EQ(10.0f, reader.currentDelay);
    w = DelayRing<RampLine::LENGTH>::nextIndex(w);
    EXPECT_EQ(static_cast<float>(w - 10), (reader.read<true, false>(line.samples, line.samples, w, 10.0f, x2)));
}

TEST(WaveguideReader, ClearedStatesReadLikeAFreshReader) {
    RampLine line;
    WaveguideReader<RampLine::LENGTH> used;
    WaveguideReader<RampLine::LENGTH> fresh;
    float x2 = 0.0f;
    for (int32_t w = 0; w < 20; ++w) used.read<false, true>(line.samples, line.samples, w, 3.4f, x2);
    used.clearStates();
    fresh.read<false, true>(line.samples, line.samples, 19, 3.4f, x2);
    fresh.clearStates();
    for (int32_t w = 20; w < 30; ++w) {
        float a2 = 0.0f, b2 = 0.0f;
        EXPECT_EQ((fresh.read<false, true>(line.samples, line.samples, w, 3.4f, a2)),
                  (used.read<false, true>(line.samples, line.samples, w, 3.4f, b2)));
        EXPECT_EQ(a2, b2);
    }
}

// The per-sample loop parameters eight samples at a time give, bit for bit,
// what the sample-by-sample baseline gives: every option combination, the
// real tables, inputs across and beyond their ranges with non-finite and
// signed-zero values, and piece lengths that leave a scalar tail.
template <bool BY_FREQUENCY, bool CORRECTION, bool SCALING, bool DC_BLOCK>
void expectAvx2MatchesBaseline(const LoopParameterInputs& in, int32_t n) {
    SCOPED_TRACE(testing::Message() << "frequency " << BY_FREQUENCY << ", correction " << CORRECTION << ", scaling "
                                    << SCALING << ", DC block " << DC_BLOCK << ", " << n << " samples");
    std::vector<float> expected(4 * static_cast<size_t>(n), 5.0f), got(expected.size(), 5.0f);
    const auto outputs = [n](std::vector<float>& v) {
        return LoopParameterOutputs{v.data(), v.data() + n, v.data() + 2 * n, v.data() + 3 * n};
    };
    loopParametersBaseline<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(in, 0, n, outputs(expected));
    loopParametersAvx2<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(in, 0, n, outputs(got));
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_TRUE(std::bit_cast<uint32_t>(expected[k]) == std::bit_cast<uint32_t>(got[k]) ||
                    (std::isnan(expected[k]) && std::isnan(got[k])))
            << "output " << k / static_cast<size_t>(n) << " sample " << k % static_cast<size_t>(n) << ": "
            << expected[k] << " against " << got[k];
}

template <size_t... V>
void expectEveryVariant(const LoopParameterInputs& in, int32_t n, std::index_sequence<V...>) {
    (expectAvx2MatchesBaseline<(V & 1) != 0, (V & 2) != 0, (V & 4) != 0, (V & 8) != 0>(in, n), ...);
}

TEST(LoopParameters, EightAtATimeMatchTheBaseline) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    std::vector<float> correction(WaveguideTables::SIZE), scaling(WaveguideTables::SIZE), dc(WaveguideTables::SIDE);
    WaveguideTables::fillPitchCorrection(correction.data());
    WaveguideTables::fillFeedbackScaling(scaling.data(), 48000.0);
    for (int32_t j = 0; j < WaveguideTables::SIDE; ++j) dc[static_cast<size_t>(j)] = 1.0f - 1.0f / (1.0f + j);
    const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           -0.0f,
                           0.0f,
                           1e-40f,
                           1.0f,
                           -1.0f,
                           1e30f};
    const int32_t n = std::getenv("KV_LONG_TESTS") ? 200000 : 4003;
    kvtest::Lcg lcg{11};
    const auto signal = [&](float low, float high) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v) {
            const uint32_t r = lcg.next();
            x = r % 29 == 0 ? edges[(r >> 8) % std::size(edges)] : lcg.uniform(low, high);
        }
        return v;
    };
    const auto pitch = signal(-0.2f, 600.0f), damping = signal(-0.3f, 1.3f), feedback = signal(-1.3f, 1.3f);
    // Delays across 1 .. 5000 samples and beyond, as samples or from a frequency.
    for (float pitchScale : {0.01f, 10.0f}) {
        for (float w : {48.0f, 44.1f, 96.0f}) {
            const LoopParameterInputs in{pitch.data(),      damping.data(), feedback.data(), pitchScale, w,
                                         correction.data(), scaling.data(), dc.data()};
            expectEveryVariant(in, n, std::make_index_sequence<16>());
            expectEveryVariant(in, 13, std::make_index_sequence<16>());
        }
    }
}

}  // namespace
