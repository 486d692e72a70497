// The playback kernels on their own: the properties the modules' routine
// variants rely on. A pitch that does not stream is stepped once per piece,
// so stepping a pitch kernel again with the same value must change nothing;
// a sync input that does not stream is tested for an edge on its first sample
// only, so a constant signal must have no edge after that; and a reset kernel
// must be a fresh one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/sampling/playback/dsp/LoopVoice.h"
#include "modules/sampling/playback/dsp/SampleReader.h"
#include "modules/sampling/playback/dsp/WavetableReader.h"

namespace {

using namespace playback;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const float PITCHES[] = {0.0f, 0.3f, 3.0f, 9.5f, 12.0f, -4.0f, 30000.0f, NaN, -0.0f, 1e30f};

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

void expectSame(const PitchIncrement& a, const PitchIncrement& b) {
    EXPECT_EQ(bits(a.increment), bits(b.increment));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.cachedPitch), std::bit_cast<uint32_t>(b.cachedPitch));
    EXPECT_EQ(a.valid, b.valid);
}

void expectSame(const PitchSpeed& a, const PitchSpeed& b) {
    EXPECT_EQ(bits(a.speed), bits(b.speed));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.cachedVolts), std::bit_cast<uint32_t>(b.cachedVolts));
    EXPECT_EQ(a.valid, b.valid);
}

TEST(PlaybackKernels, SteppingAPitchAgainWithTheSameValueChangesNothing) {
    // After any earlier pitch, on both wavetable scales and for both speed ratios.
    const IncrementScale scale(44100.0f, 256);
    for (float before : PITCHES)
        for (float p : PITCHES) {
            SCOPED_TRACE(testing::Message() << before << " then " << p);
            PitchIncrement lin, exp;
            lin.step<true>(before, scale);
            exp.step<false>(before, scale);
            lin.step<true>(p, scale);
            exp.step<false>(p, scale);
            PitchIncrement lin2 = lin, exp2 = exp;
            lin2.step<true>(p, scale);
            exp2.step<false>(p, scale);
            expectSame(lin, lin2);
            expectSame(exp, exp2);

            PitchSpeed f, d;
            f.step(before, 48000.0f / 44100.0f);
            d.step(before, 48000.0 / 44100.0);
            f.step(p, 48000.0f / 44100.0f);
            d.step(p, 48000.0 / 44100.0);
            PitchSpeed f2 = f, d2 = d;
            f2.step(p, 48000.0f / 44100.0f);
            d2.step(p, 48000.0 / 44100.0);
            expectSame(f, f2);
            expectSame(d, d2);
        }
}

TEST(PlaybackKernels, AConstantSyncSignalHasNoEdgeAfterItsFirstSample) {
    const float values[] = {1.0f, 0.0f, -1.0f, NaN, 1e-30f};
    for (float previous : values)
        for (float x : values) {
            RisingEdge edge;
            edge.step(previous);
            const bool first = edge.step(x);
            EXPECT_EQ(x > 0.0f && previous <= 0.0f, first) << previous << " then " << x;
            for (int i = 0; i < 4; ++i) EXPECT_FALSE(edge.step(x)) << previous << " then " << x;
        }
}

TEST(PlaybackKernels, AResetKernelIsAFreshOne) {
    std::vector<float> floats(64);
    for (size_t k = 0; k < floats.size(); ++k) floats[k] = std::sin(0.3f * static_cast<float>(k));
    WavetableCycle table;
    table.build(floats.data(), static_cast<int32_t>(floats.size()));
    const double cycle = table.length();

    // Two readers fed the same steps after one of them played and was reset.
    WavetableReader fresh, used;
    for (int i = 0; i < 50; ++i) used.step(table, cycle, 0.37 * cycle, 3.3);
    used.reset();
    for (int i = 0; i < 200; ++i) {
        const double increment = i < 100 ? 0.7 : 5.1;
        ASSERT_EQ(std::bit_cast<uint32_t>(fresh.step(table, cycle, -0.2 * cycle, increment)),
                  std::bit_cast<uint32_t>(used.step(table, cycle, -0.2 * cycle, increment)))
            << i;
    }

    PitchIncrement increment;
    increment.step<false>(0.5f, IncrementScale(48000.0f, 64));
    increment.reset();
    expectSame(PitchIncrement{}, increment);
    PitchSpeed speed;
    speed.step(0.5f, 2.0);
    speed.reset();
    expectSame(PitchSpeed{}, speed);

    LoopRegion region;
    region.loopEndPos = 10.0;
    LoopVoice voice;
    voice.start(region, true);
    voice.step<LoopKind::PingPong>(floats.data(), 64, region, 1.5, false);
    voice.reset();
    const LoopVoice idle;
    EXPECT_EQ(idle.state, voice.state);
    EXPECT_EQ(bits(idle.position), bits(voice.position));
    EXPECT_EQ(idle.releasePending, voice.releasePending);
}

}  // namespace
