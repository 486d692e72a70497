// Running extremes, range clipper and zero-crossing detector.
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

// Every test creates its own instance from this module set, so no state carries over between
// tests.
const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
// Used as an input sample to show that a comparison against NaN never updates an extreme and never
// triggers a clamp.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Both extremes start at 0. Min therefore stays 0 through the positive samples and first drops at
// -0.4 (index 5). Max goes 0.5, 0.5, 0.8. The NaN at index 3 leaves both unchanged because every
// comparison with it is false.
TEST(MinMax, ExtremesIncludeTheStartValueZero) {
    auto m = dspTools.create("MinMax");
    m->setAudioSignal(m->pinIndex("In"), {0.5f, 0.2f, 0.8f, NaN, 0.3f, -0.4f});
    m->render(BLOCK * 3);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.4f}), slice(m->output(m->pinIndex("Min")), 0, 6));
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0.8f}), slice(m->output(m->pinIndex("Max")), 0, 6));
    // Static input: both outputs reported constant where it stopped, then sleep.
    EXPECT_EQ((StreamingReport{6, false}), lastReport(*m, m->pinIndex("Min"), BLOCK));
    // Position 6 is the first sample after the six-sample signal ends, so both outputs declare
    // themselves constant from there.
    EXPECT_EQ((StreamingReport{6, false}), lastReport(*m, m->pinIndex("Max"), BLOCK));
    EXPECT_TRUE(m->asleep());
    // Once asleep, the output still holds the last maximum, not the start value.
    EXPECT_EQ(0.8f, m->output(m->pinIndex("Max")).back());
}

TEST(RngClp, ClampsWithHighWinningAndNanComparingFalse) {
    struct Case {
        float x, low, high, out;
    };
    // Case 3 has low 0.5 above high 0.2 and yields 0.2, so the high bound is applied last and
    // wins. Case 4's NaN low is skipped, leaving only high 0.1. Case 5's NaN high is skipped, so
    // low 0.5 lifts 0.3 to 0.5.
    const Case cases[] = {{0.3f, -1.0f, 1.0f, 0.3f}, {2.0f, -1.0f, 1.0f, 1.0f}, {-2.0f, -1.0f, 1.0f, -1.0f},
                          {0.0f, 0.5f, 0.2f, 0.2f},  {0.3f, NaN, 0.1f, 0.1f},   {0.3f, 0.5f, NaN, 0.5f}};
    std::vector<float> x, low, high;
    for (const Case& c : cases) {
        x.push_back(c.x);
        low.push_back(c.low);
        high.push_back(c.high);
    }
    // One extra sample, a NaN input with ordinary bounds, checks that a NaN signal comes out
    // unchanged.
    x.push_back(NaN);
    low.push_back(-1.0f);
    high.push_back(1.0f);
    auto m = dspTools.create("RngClp");
    m->setAudioSignal(m->pinIndex("In"), x);
    m->setAudioSignal(m->pinIndex("Low"), low);
    m->setAudioSignal(m->pinIndex("High"), high);
    m->render(BLOCK);
    const auto& out = m->output(m->pinIndex("Out"));
    // Output sample k belongs to case k because all three input vectors were built in step.
    for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].out, out[k]) << "case " << k;
    EXPECT_TRUE(std::isnan(out[std::size(cases)])) << "a NaN signal passes through";
}

TEST(RngClp, StreamsWhileAnyInputStreams) {
    auto m = dspTools.create("RngClp");
    m->setAudioSignal(m->pinIndex("In"), std::vector<float>(10, 0.1f));
    m->setAudioSignal(m->pinIndex("High"), std::vector<float>(30, 1.0f));
    m->setAudioConstant(m->pinIndex("Low"), -1.0f);
    m->render(BLOCK * 3);
    // In stops at 10, High at 30, and Low is constant, so the output streams until the last input
    // stops and becomes constant at 30.
    EXPECT_EQ((StreamingReport{30, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_TRUE(m->asleep());
}

struct CrossingCase {
    int32_t mode;
    std::vector<float> in;
    std::vector<float> out;
};

class ZeroCrossings : public testing::TestWithParam<CrossingCase> {};

// With input -0.5, 0.5, 0.5, -0.5, 0.5, mode 0 pulses at the upward crossings (indices 1 and 4),
// mode 1 at the downward one (3), mode 2 at all three, and mode 5 at none. Passing through an
// exact 0 gives no pulse in mode 2.
TEST_P(ZeroCrossings, PulseOnStrictCrossings) {
    const CrossingCase& c = GetParam();
    auto m = dspTools.create("QX_ZXDet");
    m->setInt(m->pinIndex("Mode"), c.mode);
    m->setAudioSignal(m->pinIndex("In"), c.in);
    m->render(BLOCK);
    EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size())) << "mode " << c.mode;
}

// Mode 2 and mode 0 each appear twice, so the generated name adds the index to stay unique.
INSTANTIATE_TEST_SUITE_P(Modes, ZeroCrossings,
                         testing::Values(CrossingCase{0, {-0.5f, 0.5f, 0.5f, -0.5f, 0.5f}, {0, 1, 0, 0, 1}},
                                         CrossingCase{1, {-0.5f, 0.5f, 0.5f, -0.5f, 0.5f}, {0, 0, 0, 1, 0}},
                                         CrossingCase{2, {-0.5f, 0.5f, 0.5f, -0.5f, 0.5f}, {0, 1, 0, 1, 1}},
                                         CrossingCase{5, {-0.5f, 0.5f, 0.5f, -0.5f, 0.5f}, {0, 0, 0, 0, 0}},
                                         CrossingCase{2, {-1.0f, 0.0f, 1.0f, 0.0f, -1.0f}, {0, 0, 0, 0, 0}},
                                         // A fresh instance compares the first sample with 0.0.
                                         CrossingCase{0, {0.5f, -0.5f}, {0, 0}}),
                         [](const auto& info) { return kvtest::caseName("mode", info.param.mode, "_", info.index); });

// Mode 2 on -1, 1, -1 then constant 1 from sample 3 pulses at 1, 2 and also 3. Zeros begin at 4,
// yet the report puts the constant at BLOCK, the start of the next block.
TEST(ZeroCrossings, StaticInputWritesZerosFromTheEndOfThePiece) {
    auto m = dspTools.create("QX_ZXDet");
    m->setInt(m->pinIndex("Mode"), 2);
    m->setAudioSignal(m->pinIndex("In"), {-1.0f, 1.0f, -1.0f});
    m->setAudioConstant(m->pinIndex("In"), 1.0f, 3);
    m->render(BLOCK * 3);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ((std::vector<float>{0, 1, 1, 1, 0}), slice(out, 0, 5)) << "the stop sample still crosses";
    EXPECT_EQ((StreamingReport{BLOCK, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_TRUE(m->asleep());
}

}  // namespace
