// The waveguide string's loop pieces on their own: the filters' DC gains and
// impulse responses, the gate envelope's timing, and the reader's crossfade
// from one tap to another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "modules/signal/dsp/WaveguideParts.h"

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

}  // namespace
