// Bit crusher quantising and sample-rate reduction; freezer track and hold.
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Crusher pins: 0 in, 1 rate Hz, 2 bits, 3 out.
struct QuantiseCase {
    int32_t bits;
    std::vector<float> in;
    std::vector<float> out;
};

class CrusherQuantise : public testing::TestWithParam<QuantiseCase> {};

TEST_P(CrusherQuantise, KeepsTheTopBitsAndOutputsTheCentreOfTheStep) {
    const QuantiseCase& c = GetParam();
    auto m = dspTools.create("QX_Crusher");
    m->setFloat(1, 0.0f);
    m->setInt(2, c.bits);
    m->setAudioSignal(0, c.in);
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(3), 0, c.out.size())) << "bits " << c.bits;
}

// 0.99999994 is the largest float below 1: x + 1 rounds to 2.0.
INSTANTIATE_TEST_SUITE_P(Bits, CrusherQuantise,
                         testing::Values(QuantiseCase{1,
                                                      {-0.3f, 0.0f, 1.5f, -1.0f, -2.0f, 0.99999994f, NaN},
                                                      {-0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f}},
                                         QuantiseCase{0, {-0.3f, 0.3f}, {-0.5f, 0.5f}},
                                         QuantiseCase{-7, {-0.3f, 0.3f}, {-0.5f, 0.5f}},
                                         QuantiseCase{2, {0.3f, 0.6f, -0.3f, -0.6f}, {0.25f, 0.75f, -0.25f, -0.75f}},
                                         QuantiseCase{8,
                                                      {0.99999994f, 1.0f, -1.0f, 0.0f},
                                                      {0.99609375f, 0.99609375f, -0.99609375f, 0.00390625f}},
                                         QuantiseCase{31, {0.99999994f, 0.5f, -1.0f}, {1.0f, 0.5f, -1.0f}},
                                         QuantiseCase{32, {0.3f, -1.7f, 0.99999994f}, {0.3f, -1.7f, 0.99999994f}}),
                         [](const auto& info) { return kvtest::caseName(info.param.bits, "bits"); });

TEST(Crusher, RateSetsHowLongEachTakenSampleIsHeld) {
    struct Case {
        float rateHz;
        std::vector<float> out;
    };
    const std::vector<float> in = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    for (const Case& c :
         {Case{0.0f, in}, Case{96000.0f, in}, Case{-5.0f, in}, Case{24000.0f, {0.1f, 0.1f, 0.3f, 0.3f, 0.5f, 0.5f}},
          Case{12000.0f, {0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 0.5f}}}) {
        auto m = dspTools.create("QX_Crusher");
        m->setFloat(1, c.rateHz);
        m->setInt(2, 32);
        m->setAudioSignal(0, in);
        m->render(BLOCK);
        EXPECT_EQ(c.out, slice(m->output(3), 0, c.out.size())) << "rate " << c.rateHz;
    }
}

TEST(Crusher, OutputStreamsExactlyWhenTheInputDoes) {
    auto m = dspTools.create("QX_Crusher");
    m->setFloat(1, 0.0f);
    m->setInt(2, 32);
    m->setAudioSignal(0, std::vector<float>(100, 0.25f));
    m->render(BLOCK * 6);
    const auto reports = streamingReports(*m, 3, BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ((StreamingReport{100, false}), reports.back());
    EXPECT_TRUE(m->asleep());
}

// Asleep on a constant: a new bit depth or rate must give the constant those
// settings make, not the one made before.
TEST(Crusher, PinChangeWhileAsleepRecomputesTheConstant) {
    auto m = dspTools.create("QX_Crusher");
    m->setFloat(1, 0.0f);
    m->setInt(2, 32);
    m->setAudioConstant(0, 0.3f);
    m->render(BLOCK * 4);
    ASSERT_TRUE(m->asleep());
    EXPECT_EQ(0.3f, m->output(3).back());
    m->setInt(2, 1, 300);
    m->render(BLOCK * 4);
    EXPECT_EQ(0.3f, m->output(3)[299]);
    EXPECT_EQ(0.5f, m->output(3)[300]);
    EXPECT_EQ(0.5f, m->output(3).back());
    EXPECT_TRUE(m->asleep()) << "sleeps again after one more block";

    // A slow rate holds a sample taken before the input stopped; back at the
    // host rate the output must follow the held input.
    auto slow = dspTools.create("QX_Crusher");
    slow->setFloat(1, 100.0f);
    slow->setInt(2, 1);
    slow->setAudioSignal(0, std::vector<float>(10, -0.3f));
    slow->setAudioConstant(0, 0.3f, 10);
    slow->render(BLOCK * 4);
    ASSERT_TRUE(slow->asleep());
    EXPECT_EQ(-0.5f, slow->output(3).back());
    slow->setFloat(1, 0.0f, 300);
    slow->render(BLOCK * 4);
    EXPECT_EQ(0.5f, slow->output(3)[300]);
    EXPECT_EQ(0.5f, slow->output(3).back());
}

// Freezer pins: 0 in, 1 gate, 2 polarity, 3 hold source, 4 out.
struct FreezeCase {
    int32_t polarity, holdSource;
    std::vector<float> out;
    std::vector<int64_t> holdStarts;  // not-streaming reports
};

class Freezer : public testing::TestWithParam<FreezeCase> {};

TEST_P(Freezer, PassesOrHoldsByGateAndPolarity) {
    const FreezeCase& c = GetParam();
    auto m = dspTools.create("Freezer");
    m->setInt(2, c.polarity);
    m->setInt(3, c.holdSource);
    m->setAudioSignal(0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    m->setAudioSignal(1, {1.0f, 1.0f, 0.0f, -1.0f, 1.0f, -0.5f, 1.0f});
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(4), 0, c.out.size()));
    std::vector<int64_t> holds;
    for (const auto& r : streamingReports(*m, 4, BLOCK))
        if (!r.streaming && r.position < 7) holds.push_back(r.position);
    EXPECT_EQ(c.holdStarts, holds);
}

// A gate of exactly 0 is low; holding the previous sample at the very first
// sample holds the initial 0.
INSTANTIATE_TEST_SUITE_P(Gates, Freezer,
                         testing::Values(FreezeCase{1, 0, {0.1f, 0.2f, 0.3f, 0.3f, 0.5f, 0.6f, 0.7f}, {2, 5}},
                                         FreezeCase{1, 1, {0.1f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.7f}, {2, 5}},
                                         FreezeCase{0, 0, {0.1f, 0.1f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, {0, 4, 6}},
                                         FreezeCase{2, 1, {0.0f, 0.0f, 0.3f, 0.4f, 0.4f, 0.6f, 0.6f}, {0, 4, 6}}),
                         [](const auto& info) {
                             return kvtest::caseName("polarity", info.param.polarity, "_hold", info.param.holdSource);
                         });

}  // namespace
