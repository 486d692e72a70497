// The waveguide string: its two shared tables (spot values, filled once per
// host and per rate), the loop delay and its limits, feedback with the gate
// envelope, the second line, the pitch crossfade, and falling silent.
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
const int32_t OUT = kvtest::describedPin("DspToolModules", "DWG", "Out");

// One host for most tests, so the 4 MiB tables are computed once.
std::shared_ptr<kvhost::HostWorld> sharedWorld() {
    static auto world = std::make_shared<kvhost::HostWorld>();
    return world;
}

// Pins: 0 active, 1 excitation, 2 pitch, 3 pitch mode, 4 crossfade, 5 gate,
// 6 feedback, 7 release, 8 feedback scaling, 9 damping, 10 pitch correction,
// 11 second line, 12 DC-block amount, 13 clear, 14 out. Everything off, the
// gate open, no feedback.
std::unique_ptr<kvhost::ProcessorInstance> string(float pitch, float feedback = 0.0f,
                                                  std::shared_ptr<kvhost::HostWorld> world = sharedWorld()) {
    kvhost::InstanceOptions o;
    o.world = std::move(world);
    auto m = dspTools.create("DWG", o);
    m->setBool(m->pinIndex("Active"), true);
    m->setAudioConstant(m->pinIndex("Pitch"), pitch);
    m->setInt(m->pinIndex("PitchMode"), 0);
    m->setBool(m->pinIndex("Crossfade"), false);
    m->setAudioConstant(m->pinIndex("Gate"), 1.0f);
    m->setAudioConstant(m->pinIndex("Feedback"), feedback);
    m->setFloat(m->pinIndex("Release"), 2.0f);
    m->setBool(m->pinIndex("FeedbackScaling"), false);
    m->setAudioConstant(m->pinIndex("Damping"), 0.0f);
    m->setBool(m->pinIndex("PitchCorrection"), false);
    m->setBool(m->pinIndex("SecondLine"), false);
    m->setFloat(m->pinIndex("DcBlockAmount"), 0.0f);
    m->setFloat(m->pinIndex("Clear"), 0.0f);
    return m;
}

const float* table(kvhost::HostWorld& world, const char16_t* key, float rate) {
    bool created = false;
    const auto* t = static_cast<const float*>(world.obtainTable(key, rate, 4194304, &created));
    EXPECT_FALSE(created) << "the module made the table";
    return t;
}

double loopDelay(int j) { return 1.0 + j * (4999.0 / 1023.0); }

TEST(DwgTables, PitchCorrectionSubtractsTheLowpassPhaseDelay) {
    auto m = string(1.0f);
    const float* t = table(*sharedWorld(), u"VORNA DWG PCORR TABLE", -1.0f);
    // Row 0 (no lowpass): the delay itself.
    EXPECT_EQ(1.0f, t[0]);
    EXPECT_NEAR(5000.0f, t[1023], 1e-3f);
    EXPECT_NEAR(static_cast<float>(loopDelay(300)), t[300], 1e-3f);
    // h = g - g atan2(sin(e w), 1 - e cos w) / (2 pi), w = 2 pi / g, at least 1.
    for (auto [k, j] : {std::pair{512, 100}, {1000, 7}, {200, 1023}, {1023, 50}}) {
        const double e = k / 1023.0, g = loopDelay(j), w = 2.0 * M_PI / g;
        const double h = g - g * std::atan2(std::sin(e * w), 1.0 - e * std::cos(w)) / (2.0 * M_PI);
        EXPECT_NEAR(std::max(1.0, h), t[k * 1024 + j], 1e-3 * g) << k << ", " << j;
    }
    for (int k = 0; k < 1024; ++k) ASSERT_GE(t[k * 1024 + 5], 1.0f);
}

TEST(DwgTables, FeedbackScalingIsPerRate) {
    auto world = std::make_shared<kvhost::HostWorld>();
    auto at48 = string(1.0f, 0.0f, world);
    kvhost::InstanceOptions o;
    o.world = world;
    o.sampleRate = 44100.0f;
    kvhost::ProcessorInstance at44(dspTools.file().factory(), dspTools.description("DWG"), o);
    for (float rate : {48000.0f, 44100.0f}) {
        const float* t = table(*world, u"VORNA DWG FBSCAL TABLE", rate);
        for (int j = 0; j < 1024; j += 97) EXPECT_EQ(0.0f, t[j]) << "row 0 is 0";
        for (auto [k, j] : {std::pair{512, 100}, {1023, 1023}, {10, 0}, {900, 600}})
            EXPECT_NEAR(std::pow(k / 1023.0, 261.6529068725 / rate * loopDelay(j)), t[k * 1024 + j], 2e-6) << rate;
    }
    EXPECT_EQ(3u, world->tableCount()) << "one correction table, one scaling table per rate";
}

TEST(DwgTables, SecondInstanceDoesNotRefill) {
    auto world = std::make_shared<kvhost::HostWorld>();
    auto first = string(1.0f, 0.0f, world);
    auto* correction = const_cast<float*>(table(*world, u"VORNA DWG PCORR TABLE", -1.0f));
    auto* scaling = const_cast<float*>(table(*world, u"VORNA DWG FBSCAL TABLE", 48000.0f));
    correction[5000] = -7.0f;
    scaling[5000] = -8.0f;
    auto second = string(1.0f, 0.0f, world);
    EXPECT_EQ(-7.0f, correction[5000]);
    EXPECT_EQ(-8.0f, scaling[5000]);
    EXPECT_EQ(2u, world->tableCount());
}

// Without feedback the string is a delay of 10 * pitch samples (1 .. 5000).
TEST(Dwg, LoopDelayIsLimitedToOneToFiveThousand) {
    struct Case {
        float pitch;
        int32_t mode;
        size_t comesOutAt;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{10.0f, 0, 100}, Case{0.0f, 0, 1}, Case{-3.0f, 0, 1}, Case{nan, 0, 1},
                          Case{900.0f, 0, 5000}, Case{0.0f, 1, 5000}, Case{nan, 1, 1}}) {
        auto m = string(c.pitch);
        m->setInt(m->pinIndex("PitchMode"), c.mode);
        m->setAudioSignal(m->pinIndex("Excitation"), {1.0f});
        m->render(5100);
        const auto& out = m->output(OUT);
        EXPECT_EQ(1.0f, out[c.comesOutAt]) << "pitch " << c.pitch << " mode " << c.mode;
        EXPECT_EQ(1, std::count(out.begin(), out.end(), 1.0f));
    }
}

// The gate rises by 0.005 per sample and scales the feedback: the first echo
// is F * gateLevel at the sample it passes the loop.
TEST(Dwg, FeedbackFollowsTheGateEnvelope) {
    auto m = string(10.0f, 0.5f);
    m->setAudioSignal(m->pinIndex("Excitation"), {1.0f});
    m->render(BLOCK * 4);
    float level = 0.0f;
    for (int n = 0; n <= 100; ++n) level += 0.005f;
    const auto& out = m->output(OUT);
    EXPECT_EQ(1.0f, out[100]);
    EXPECT_EQ(0.5f * level, out[200]);
    EXPECT_EQ(0.0f, out[150]);
}

TEST(Dwg, SecondLineSubtractsHalfTheDelayedExcitation) {
    auto m = string(10.0f);
    m->setBool(m->pinIndex("SecondLine"), true);
    m->setAudioSignal(m->pinIndex("Excitation"), {1.0f});
    m->render(BLOCK * 2);
    EXPECT_EQ(0.5f, m->output(OUT)[100]);
}

// A ramp through the loop comes out as n - G. A jump of G from 100 to 50 at
// sample 1000 is crossfaded over the next 49 samples.
TEST(Dwg, PitchJumpIsCrossfaded) {
    auto m = string(10.0f);
    m->setBool(m->pinIndex("Crossfade"), true);
    std::vector<float> ramp(1200);
    for (size_t n = 0; n < ramp.size(); ++n) ramp[n] = static_cast<float>(n);
    m->setAudioSignal(m->pinIndex("Excitation"), ramp);
    m->setAudioConstant(m->pinIndex("Pitch"), 5.0f, 1000);
    m->render(1200);
    const auto& out = m->output(OUT);
    EXPECT_EQ(899.0f, out[999]);
    EXPECT_EQ(900.0f, out[1000]) << "the first sample still reads the old delay";
    EXPECT_EQ(0.5f * 925.0f + 0.5f * 975.0f, out[1025]) << "half way";
    EXPECT_EQ(1000.0f, out[1050]);
    for (size_t n = 1001; n < 1050; ++n) {
        ASSERT_GT(out[n], static_cast<float>(n) - 100.0f);
        ASSERT_LT(out[n], static_cast<float>(n) - 50.0f);
    }
}

// Once the excitation stops and 5000 outputs in a row are quiet, the string
// is silent from the end of that piece; an excitation stream resumes it.
TEST(Dwg, FallsSilentAndResumes) {
    auto m = string(10.0f, 0.0f);
    m->setAudioSignal(m->pinIndex("Excitation"), {1.0f});
    m->setAudioSignal(m->pinIndex("Excitation"), {0.5f}, 6000);
    m->render(6200);
    const auto reports = streamingReports(*m, OUT, BLOCK);
    const auto silent =
        std::find_if(reports.begin(), reports.end(), [](const StreamingReport& r) { return !r.streaming; });
    ASSERT_NE(reports.end(), silent);
    EXPECT_EQ(5120, silent->position) << "quiet from 101, 5000 samples reached at 5100, in the piece ending at 5120";
    EXPECT_EQ((StreamingReport{6000, true}), *(silent + 1));
    EXPECT_EQ(0.5f, m->output(OUT)[6100]);
}

TEST(Dwg, InactiveIsSilentAndClearsTheLine) {
    auto m = string(10.0f);
    m->setAudioSignal(m->pinIndex("Excitation"), {1.0f});
    m->setBool(m->pinIndex("Active"), false, 50);
    m->setBool(m->pinIndex("Active"), true, 70);
    m->render(BLOCK * 4);
    const auto& out = m->output(OUT);
    EXPECT_EQ(std::vector<float>(out.size(), 0.0f), out) << "the impulse was cleared before it came out";
    const auto reports = streamingReports(*m, OUT, BLOCK);
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{50, false}) != reports.end());
}

}  // namespace
