// The two sources: the Dirac pulse oscillator (naive and band-limited, with its
// shared sine table) and the noise generator (white and pink, seeded).
#include <cmath>
#include <limits>
#include <set>

#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
const int32_t DIRAC_OUT = kvtest::describedPin("DspToolModules", "Dirac", "Out");

// Dirac's pitch mode: 1 V/oct, > 1 period in samples, <= 0 kHz.
std::unique_ptr<kvhost::ProcessorInstance> dirac(bool bandLimited, int32_t mode, float pitch, bool minusDc = false,
                                                 int32_t scale = 0, std::shared_ptr<kvhost::HostWorld> world = {}) {
    kvhost::InstanceOptions o;
    o.world = std::move(world);
    auto m = dspTools.create("Dirac", o);
    m->setBool(m->pinIndex("Active"), true);
    m->setAudioConstant(m->pinIndex("Amplitude"), 1.0f);
    m->setInt(m->pinIndex("Scale"), scale);
    m->setAudioConstant(m->pinIndex("Pitch"), pitch);
    m->setInt(m->pinIndex("PitchMode"), mode);
    m->setBool(m->pinIndex("BandLimited"), bandLimited);
    m->setBool(m->pinIndex("MinusDC"), minusDc);
    return m;
}

std::vector<float> firstSamples(kvhost::ProcessorInstance& m, size_t n) {
    m.render(BLOCK);
    return slice(m.output(DIRAC_OUT), 0, n);
}

TEST(DiracTable, OnePeriodOfASineWithANegatedSecondHalf) {
    auto world = std::make_shared<kvhost::HostWorld>();
    auto m = dirac(true, 2, 1.0f, false, 0, world);
    bool created = false;
    auto* t = static_cast<float*>(world->obtainTable(u"VORNA DIRAC OSC SINE TABLE", -1.0f, 1048576, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(0.0f, t[0]);
    EXPECT_TRUE(std::signbit(t[131072]) && t[131072] == 0.0f) << "entry 131072 is -0.0";
    EXPECT_EQ(1.0f, t[65536]);
    for (int i : {1, 1000, 43690, 100000, 131071}) {
        EXPECT_NEAR(std::sin(i * M_PI / 131072.0), t[i], 1e-7) << i;
        EXPECT_EQ(-t[i], t[i + 131072]) << i;
    }
    // A second instance reads the table as it is.
    t[7] = 123.0f;
    auto second = dirac(true, 2, 1.0f, false, 0, world);
    EXPECT_EQ(123.0f, t[7]);
    EXPECT_EQ(1u, world->tableCount());
}

TEST(Dirac, NaivePulsesOncePerPeriod) {
    // Period 4 samples (pitch 0.4 in period mode).
    EXPECT_EQ((std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}), firstSamples(*dirac(false, 2, 0.4f), 9));
    EXPECT_EQ((std::vector<float>{0.75f, -0.25f, -0.25f, -0.25f, 0.75f}),
              firstSamples(*dirac(false, 2, 0.4f, true), 5));
    EXPECT_EQ((std::vector<float>{2, 0, 0, 0, 2}), firstSamples(*dirac(false, 2, 0.4f, false, 1), 5))
        << "scaled by P / 2";
    // Below 2 samples (and NaN) the period is 2.
    EXPECT_EQ((std::vector<float>{1, 0, 1, 0}), firstSamples(*dirac(false, 2, 0.05f), 4));
    EXPECT_EQ((std::vector<float>{1, 0, 1, 0}),
              firstSamples(*dirac(false, 2, std::numeric_limits<float>::quiet_NaN()), 4));
    // kHz mode above Nyquist: clamped to 24 kHz, period 2.
    EXPECT_EQ((std::vector<float>{1, 0, 1, 0}), firstSamples(*dirac(false, 0, 10.0f), 4));
}

// At period 2 the kernel has 3 harmonics; without its mean it alternates +1, -1.
TEST(Dirac, BandLimitedAtNyquistAlternates) {
    for (auto [mode, pitch] : {std::pair{2, 0.1f}, {0, 10.0f}, {1, 5.0f}})
        EXPECT_EQ((std::vector<float>{1, -1, 1, -1, 1, -1}), firstSamples(*dirac(true, mode, pitch, true), 6))
            << "mode " << mode;
    EXPECT_EQ((std::vector<float>{1.5f, -0.5f, 1.5f, -0.5f}), firstSamples(*dirac(true, 2, 0.1f), 4));
}

// Period P in [2k, 2k + 2) uses m = 2k + 1 harmonics: the peak K / (m - 1) is
// 1 + 1 / (m - 1), and without the mean a period sums to 0.
TEST(Dirac, BandLimitedKernelPeaksOncePerPeriod) {
    for (auto [pitch, harmonics] : {std::pair{1.0f, 11}, {1.15f, 11}, {3.3f, 33}}) {
        auto m = dirac(true, 2, pitch, true);
        m->render(BLOCK * 8);
        const auto& out = m->output(DIRAC_OUT);
        EXPECT_NEAR(1.0f, out[0], 1e-6f) << pitch;
        const float period = pitch * 10.0f;
        double sum = 0.0;
        for (int n = 0; n < 10 * static_cast<int>(period); ++n) sum += out[static_cast<size_t>(n)];
        if (period == std::floor(period)) {
            EXPECT_NEAR(0.0, sum / 10.0, 5e-3) << "mean over a period, " << pitch;
        }
        auto plain = dirac(true, 2, pitch);
        EXPECT_NEAR(1.0f + 1.0f / static_cast<float>(harmonics - 1), firstSamples(*plain, 1)[0], 1e-6f) << pitch;
    }
}

// At a frequency of 0 or less the phase holds: the band-limited kernel gives a
// constant of 0.5 (1 without the mean); scaled, the output is silent.
TEST(Dirac, FrequencyZeroOrBelow) {
    EXPECT_EQ(std::vector<float>(8, 0.5f), firstSamples(*dirac(true, 0, -0.2f), 8));
    EXPECT_EQ(std::vector<float>(8, 1.0f), firstSamples(*dirac(true, 0, 0.0f, true), 8));
    EXPECT_EQ(std::vector<float>(8, 0.0f), firstSamples(*dirac(true, 0, 0.0f, true, 1), 8));
    EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), firstSamples(*dirac(false, 0, -1.0f), 4))
        << "one more pulse, then none";
    EXPECT_EQ(std::vector<float>(8, 0.0f), firstSamples(*dirac(false, 0, 0.0f, true, 1), 8));
}

TEST(Dirac, SwitchingOffIsSilentAndNotStreaming) {
    auto m = dirac(false, 2, 0.4f);
    m->setBool(m->pinIndex("Active"), false, 10);
    m->setBool(m->pinIndex("Active"), true, 30);
    m->render(BLOCK);
    const auto out = slice(m->output(DIRAC_OUT), 0, 36);
    for (size_t n = 10; n < 30; ++n) EXPECT_EQ(0.0f, out[n]) << n;
    EXPECT_EQ(1.0f, out[30]) << "switching on restarts the period";
    EXPECT_EQ(1.0f, out[34]);
    const auto reports = streamingReports(*m, DIRAC_OUT, BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{10, false}) != reports.end());
    EXPECT_EQ((StreamingReport{30, true}), reports.back());
}

// ---------------------------------------------------------------------------
// NoiseGen's type 0 is white noise.

std::unique_ptr<kvhost::ProcessorInstance> noise(int32_t type, int32_t seed) {
    auto m = dspTools.create("NoiseGen");
    m->setInt(m->pinIndex("Type"), type);
    m->setBool(m->pinIndex("On"), true);
    m->setInt(m->pinIndex("Seed"), seed);
    return m;
}

TEST(NoiseGen, WhiteAndPinkFromSeedOne) {
    auto white = noise(0, 1);
    white->render(BLOCK);
    const auto w = slice(white->output(white->pinIndex("Out")), 0, 3);
    EXPECT_NEAR(-0.4999371f, w[0], 1e-6f);
    EXPECT_NEAR(-0.4842526f, w[1], 1e-6f);
    EXPECT_NEAR(0.1164041f, w[2], 1e-6f);

    auto pink = noise(1, 1);
    pink->render(BLOCK);
    const auto p = slice(pink->output(pink->pinIndex("Out")), 0, 2);
    EXPECT_NEAR(-0.9989928f, p[0], 1e-6f);
    EXPECT_NEAR(-0.9676238f, p[1], 1e-6f);
    for (float v : pink->output(pink->pinIndex("Out"))) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
}

// Xorshift32 (13, 17, 5) undone step by step.
uint32_t unshiftLeft(uint32_t y, int shift) {
    uint32_t x = y;
    for (int i = 0; i < 32 / shift + 1; ++i) x = y ^ (x << shift);
    return x;
}
uint32_t inverseStep(uint32_t s) {
    s = unshiftLeft(s, 5);
    s ^= s >> 17;
    return unshiftLeft(s, 13);
}

// State 0 would repeat for ever: a seed of 0 counts as 1, and a pink step that
// masks the state down to 0 continues from 1.
TEST(NoiseGen, ZeroStateIsReplacedByOne) {
    auto zero = noise(0, 0);
    auto one = noise(0, 1);
    zero->render(BLOCK);
    one->render(BLOCK);
    EXPECT_EQ(one->output(one->pinIndex("Out")), zero->output(zero->pinIndex("Out")));

    const uint32_t seed = inverseStep(0x20000000u);  // steps to a value whose low 29 bits are 0
    auto pink = noise(1, static_cast<int32_t>(seed));
    pink->render(BLOCK);
    const std::set<float> distinct(pink->output(pink->pinIndex("Out")).begin() + 1,
                                   pink->output(pink->pinIndex("Out")).end());
    EXPECT_GT(distinct.size(), 30u);
}

// Off writes zeros from the event; a type change while off waits for switch-on.
TEST(NoiseGen, SwitchingOffAndTypeChangesWhileOff) {
    auto m = noise(0, 7);
    m->setBool(m->pinIndex("On"), false, 20);
    m->setInt(m->pinIndex("Type"), 1, 30);
    m->setBool(m->pinIndex("On"), true, 40);
    m->render(BLOCK);
    const auto& out = m->output(m->pinIndex("Out"));
    for (size_t n = 20; n < 40; ++n) EXPECT_EQ(0.0f, out[n]) << n;
    EXPECT_NE(0.0f, out[19]);
    // Pink from the state where white stopped: as a generator switched to pink at 20.
    auto ref = noise(0, 7);
    ref->setInt(ref->pinIndex("Type"), 1, 20);
    ref->render(BLOCK);
    EXPECT_EQ(slice(ref->output(ref->pinIndex("Out")), 20, 24), slice(out, 40, 24));
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{20, false}) != reports.end());
    EXPECT_EQ((StreamingReport{40, true}), reports.back());
}

}  // namespace
