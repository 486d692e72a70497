// Off-delay switch and the two set-reset latches.
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
const float NaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<kvhost::ProcessorInstance> offDelay(float rate, float delayMs) {
    auto m = dspTools.create("OFF Delay", {rate, BLOCK});
    m->setAudioConstant(m->pinIndex("Idle"), -1.0f);
    m->setAudioConstant(m->pinIndex("Active"), 1.0f);
    m->setFloat(m->pinIndex("DelayMs"), delayMs);
    return m;
}

TEST(OffDelay, ActiveInputFollowsTheGateAndTheDelayAfterIt) {
    auto m = offDelay(1000.0f, 2.0f);  // 2 samples
    m->setAudioSignal(m->pinIndex("Gate"), {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, NaN, 0.5f, 0.0f});
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f}),
              slice(m->output(m->pinIndex("Out")), 0, 12));
}

// A gate high for the first sample only: the samples after it that follow
// the active input are the off-delay in samples.
TEST(OffDelay, DelayConvertsMillisecondsToWholeSamples) {
    struct Case {
        float rate, ms;
        int32_t samples;
    };
    for (const Case& c : {Case{48000.0f, 10.0f, 480}, Case{48000.0f, -5.0f, 0}, Case{44100.0f, 5.0f, 220},
                          Case{48000.0f, 0.0f, 0}, Case{48000.0f, NaN, 0}}) {
        auto m = offDelay(c.rate, c.ms);
        m->setAudioSignal(m->pinIndex("Gate"), {1.0f});
        m->render(BLOCK * 10);
        const auto& out = m->output(m->pinIndex("Out"));
        int32_t after = 0;
        while (out[static_cast<size_t>(after) + 1] == 1.0f) ++after;
        EXPECT_EQ(c.samples, after) << c.ms << " ms at " << c.rate;
        EXPECT_EQ(1.0f, out[0]) << "a gate high at the first sample is a rising edge";
    }
    auto huge = offDelay(48000.0f, 1e30f);
    huge->setAudioSignal(huge->pinIndex("Gate"), {1.0f});
    huge->render(BLOCK * 10);
    EXPECT_EQ(1.0f, huge->output(huge->pinIndex("Out")).back()) << "capped, not wrapped";
}

TEST(OffDelay, ReportsConstantAtTheEndOfThePieceThatReturnedToAStaticIdle) {
    auto m = offDelay(48000.0f, 10.0f);
    m->setAudioSignal(m->pinIndex("Gate"), {1.0f});
    m->render(BLOCK * 12);
    // The off-delay ends at sample 480 (block 7); the report is at that block's end.
    EXPECT_EQ((StreamingReport{512, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_TRUE(m->asleep());
}

// The latches' inputs: A = -1, B = +1.
struct LatchCase {
    const char* id;
    std::vector<float> set, reset;
    std::vector<float> out;
};

class Latches : public testing::TestWithParam<LatchCase> {};

TEST_P(Latches, SelectInputsBySetAndReset) {
    const LatchCase& c = GetParam();
    auto m = dspTools.create(c.id);
    m->setAudioConstant(m->pinIndex("InputA"), -1.0f);
    m->setAudioConstant(m->pinIndex("InputB"), 1.0f);
    m->setAudioSignal(m->pinIndex("Set"), c.set);
    m->setAudioSignal(m->pinIndex("Reset"), c.reset);
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Latches,
    testing::Values(
        // Level: set and reset held together alternate every sample.
        LatchCase{"Memory/Reset", {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, -1.0f, 1.0f, -1.0f}},
        LatchCase{"Memory/Reset", {0.5f, 0.0f, 0.0f}, {0.0f, 0.4999f, 0.5f}, {1.0f, 1.0f, -1.0f}},
        LatchCase{"Memory/Reset", {0.4999f, 0.4999f}, {0.0f, 0.0f}, {-1.0f, -1.0f}},
        // Edge: set and reset rising together pass B, and B stays.
        LatchCase{"Memory/Reset2", {0.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 1.0f, 1.0f}},
        // Set held from the first sample is an edge (previous 0).
        LatchCase{"Memory/Reset2", {1.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
        // Reset rises while A is passed (ignored), then again while B is passed.
        LatchCase{"Memory/Reset2",
                  {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                  {1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
                  {-1.0f, -1.0f, 1.0f, 1.0f, -1.0f}}),
    [](const auto& info) { return kvtest::caseName(info.param.id, "_", info.index); });

TEST(Latches, OutputStreamsLikeThePassedInput) {
    for (const char* id : {"Memory/Reset", "Memory/Reset2"}) {
        auto m = dspTools.create(id);
        m->setAudioSignal(m->pinIndex("InputA"), std::vector<float>(50, -0.5f));
        m->setAudioSignal(m->pinIndex("InputB"), std::vector<float>(100, 0.5f));
        m->setAudioSignal(m->pinIndex("Set"), {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
        m->setAudioConstant(m->pinIndex("Reset"), 0.0f);
        m->render(BLOCK * 5);
        std::vector<StreamingReport> after;
        for (const auto& r : streamingReports(*m, m->pinIndex("Out"), BLOCK))
            if (r.position > 0) after.push_back(r);
        // B passed from 10 (streams); A stopping at 50 changes nothing; B stopping at 100 does.
        EXPECT_TRUE(after.size() >= 2 && after.front() == (StreamingReport{10, true}) &&
                    after.back() == (StreamingReport{100, false}))
            << id;
        for (const auto& r : after) EXPECT_NE(50, r.position) << id;
        EXPECT_EQ(0.0f, m->output(m->pinIndex("Out")).back()) << "B's rest value";
        EXPECT_TRUE(m->asleep()) << id;
    }
}

}  // namespace
