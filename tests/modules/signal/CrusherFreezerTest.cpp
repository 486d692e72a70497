// Bit crusher quantising and sample-rate reduction; freezer track and hold.
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

// Tests for the QX_Crusher and Freezer modules from DspToolModules. The crusher quantises its
// input to a bit depth, outputting the centre of each step, and can hold each taken sample to
// lower the sample rate. The freezer passes its input or holds a value, depending on the sign of a
// gate, a polarity and a hold source. Each test renders an instance and compares Out samples or
// its streaming reports. Some cases check that pin changes made while the instance is asleep on a
// constant still reach the output.
const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
// Used as input: on 1 bit, NaN comes out as -0.5.
const float NaN = std::numeric_limits<float>::quiet_NaN();

struct QuantiseCase {
    int32_t bits;
    std::vector<float> in;
    std::vector<float> out;
};

class CrusherQuantise : public testing::TestWithParam<QuantiseCase> {};

TEST_P(CrusherQuantise, KeepsTheTopBitsAndOutputsTheCentreOfTheStep) {
    const QuantiseCase& c = GetParam();
    auto m = dspTools.create("QX_Crusher");
    // A rate of 0 turns off the rate reduction, so only Bits shapes the output.
    m->setFloat(m->pinIndex("RateHz"), 0.0f);
    m->setInt(m->pinIndex("Bits"), c.bits);
    m->setAudioSignal(m->pinIndex("In"), c.in);
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size())) << "bits " << c.bits;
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
    // Rates of 0, negative, or above the host rate pass every sample. 24 kHz holds each taken
    // sample for two outputs and 12 kHz for four: 0.1 is taken at 0 and 0.5 at 4.
    for (const Case& c :
         {Case{0.0f, in}, Case{96000.0f, in}, Case{-5.0f, in}, Case{24000.0f, {0.1f, 0.1f, 0.3f, 0.3f, 0.5f, 0.5f}},
          Case{12000.0f, {0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 0.5f}}}) {
        auto m = dspTools.create("QX_Crusher");
        m->setFloat(m->pinIndex("RateHz"), c.rateHz);
        // 32 bits leaves values unchanged, so only the holding shows.
        m->setInt(m->pinIndex("Bits"), 32);
        m->setAudioSignal(m->pinIndex("In"), in);
        m->render(BLOCK);
        EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size())) << "rate " << c.rateHz;
    }
}

TEST(Crusher, OutputStreamsExactlyWhenTheInputDoes) {
    auto m = dspTools.create("QX_Crusher");
    m->setFloat(m->pinIndex("RateHz"), 0.0f);
    m->setInt(m->pinIndex("Bits"), 32);
    m->setAudioSignal(m->pinIndex("In"), std::vector<float>(100, 0.25f));
    m->render(BLOCK * 6);
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(reports.empty());
    // The last report stops streaming exactly where the 100-sample input ends.
    EXPECT_EQ((StreamingReport{100, false}), reports.back());
    EXPECT_TRUE(m->asleep());
}

// Asleep on a constant: a new bit depth or rate must give the constant those
// settings make, not the one made before.
TEST(Crusher, PinChangeWhileAsleepRecomputesTheConstant) {
    auto m = dspTools.create("QX_Crusher");
    m->setFloat(m->pinIndex("RateHz"), 0.0f);
    m->setInt(m->pinIndex("Bits"), 32);
    m->setAudioConstant(m->pinIndex("In"), 0.3f);
    m->render(BLOCK * 4);
    ASSERT_TRUE(m->asleep());
    EXPECT_EQ(0.3f, m->output(m->pinIndex("Out")).back());
    // Switching to 1 bit at 300 while asleep must change the held constant exactly there: 0.3 on 1
    // bit is 0.5.
    m->setInt(m->pinIndex("Bits"), 1, 300);
    m->render(BLOCK * 4);
    EXPECT_EQ(0.3f, m->output(m->pinIndex("Out"))[299]);
    EXPECT_EQ(0.5f, m->output(m->pinIndex("Out"))[300]);
    EXPECT_EQ(0.5f, m->output(m->pinIndex("Out")).back());
    EXPECT_TRUE(m->asleep()) << "sleeps again after one more block";

    // A slow rate holds a sample taken before the input stopped; back at the
    // host rate the output must follow the held input.
    auto slow = dspTools.create("QX_Crusher");
    // At 100 Hz the first taken sample, -0.3 on 1 bit, is still held after the input becomes 0.3
    // at sample 10. The instance then sleeps on -0.5.
    slow->setFloat(slow->pinIndex("RateHz"), 100.0f);
    slow->setInt(slow->pinIndex("Bits"), 1);
    slow->setAudioSignal(slow->pinIndex("In"), std::vector<float>(10, -0.3f));
    slow->setAudioConstant(slow->pinIndex("In"), 0.3f, 10);
    slow->render(BLOCK * 4);
    ASSERT_TRUE(slow->asleep());
    EXPECT_EQ(-0.5f, slow->output(slow->pinIndex("Out")).back());
    // Returning to a rate of 0 at 300 must take the current input, 0.3, which gives 0.5, rather
    // than keep -0.5.
    slow->setFloat(slow->pinIndex("RateHz"), 0.0f, 300);
    slow->render(BLOCK * 4);
    EXPECT_EQ(0.5f, slow->output(slow->pinIndex("Out"))[300]);
    EXPECT_EQ(0.5f, slow->output(slow->pinIndex("Out")).back());
}

struct FreezeCase {
    int32_t polarity, holdSource;
    std::vector<float> out;
    // Positions where Out stops streaming because a hold starts.
    std::vector<int64_t> holdStarts;  // not-streaming reports
};

class Freezer : public testing::TestWithParam<FreezeCase> {};

TEST_P(Freezer, PassesOrHoldsByGateAndPolarity) {
    const FreezeCase& c = GetParam();
    auto m = dspTools.create("Freezer");
    m->setInt(m->pinIndex("Polarity"), c.polarity);
    m->setInt(m->pinIndex("HoldSource"), c.holdSource);
    m->setAudioSignal(m->pinIndex("In"), {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    m->setAudioSignal(m->pinIndex("Gate"), {1.0f, 1.0f, 0.0f, -1.0f, 1.0f, -0.5f, 1.0f});
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size()));
    std::vector<int64_t> holds;
    for (const auto& r : streamingReports(*m, m->pinIndex("Out"), BLOCK))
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
