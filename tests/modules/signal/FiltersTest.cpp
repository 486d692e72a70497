// DC blocker, differentiator and integrator: their difference equations, and
// where each settles after its input stops.
#include <cmath>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;

TEST(DcBlocker, FollowsTheOnePoleEquation) {
    auto m = dspTools.create("DC_Blocker");
    m->setFloat(m->pinIndex("Coefficient"), 0.5f);
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    m->render(BLOCK);
    // y = c * y1 + x - x1
    EXPECT_EQ((std::vector<float>{1.0f, 0.5f, 0.25f, -0.875f, -0.4375f}), slice(m->output(m->pinIndex("Out")), 0, 5));
}

TEST(DcBlocker, NegativeCoefficientCountsAsZeroAndOneOrMorePassesThrough) {
    for (float c : {-0.5f, 1.0f, 3.0f}) {
        auto m = dspTools.create("DC_Blocker");
        m->setFloat(m->pinIndex("Coefficient"), c);
        m->setAudioSignal(m->pinIndex("In"), {0.5f, 0.5f, -0.25f});
        m->render(BLOCK);
        const std::vector<float> expected =
            c < 0.0f ? std::vector<float>{0.5f, 0.0f, -0.75f} : std::vector<float>{0.5f, 0.5f, -0.25f};
        EXPECT_EQ(expected, slice(m->output(m->pinIndex("Out")), 0, 3)) << "c = " << c;
    }
}

TEST(Integrator, GainsBeyondPlusMinusOneAreLimited) {
    auto m = dspTools.create("Integrator");
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    m->setAudioSignal(m->pinIndex("Gain"), {-2.0f, -2.0f, 2.0f, 0.5f, -1.0f, 1.0f});
    m->render(BLOCK);
    // held = -y1 below -1, y1 above 1, else g * y1; y = held + x
    EXPECT_EQ((std::vector<float>{1.0f, -1.0f, -1.0f, -0.5f, 0.5f, 0.5f}), slice(m->output(m->pinIndex("Out")), 0, 6));
}

// The input streams the signal, then stops and holds `rest`; the settle test
// runs from the stop on. settleAt -1: it never settles.
struct SettleCase {
    const char* id;
    float control;  // the DC blocker's Coefficient; the integrator's Gain, held constant
    std::vector<float> signal;
    float rest;
    int64_t settleAt;
    std::vector<float> expected;  // first output samples
};

class Settling : public testing::TestWithParam<SettleCase> {};

TEST_P(Settling, SettlesAtTheFirstSampleThatPassesItsTest) {
    const SettleCase& c = GetParam();
    auto m = dspTools.create(c.id);
    const std::string id = c.id;
    const int32_t out = m->pinIndex("Out");
    if (id == "DC_Blocker") m->setFloat(m->pinIndex("Coefficient"), c.control);
    if (id == "Integrator") m->setAudioConstant(m->pinIndex("Gain"), c.control);
    m->setAudioSignal(m->pinIndex("In"), c.signal);
    m->setAudioConstant(m->pinIndex("In"), c.rest, static_cast<int64_t>(c.signal.size()));
    m->render(BLOCK * 20);
    EXPECT_EQ(c.expected, slice(m->output(out), 0, c.expected.size()));
    const StreamingReport last = lastReport(*m, out, BLOCK);
    if (c.settleAt < 0) {
        EXPECT_TRUE(last.streaming);
        EXPECT_FALSE(m->asleep());
    } else {
        EXPECT_EQ((StreamingReport{c.settleAt, false}), last);
        EXPECT_TRUE(m->asleep());
        const float constant = m->output(out)[static_cast<size_t>(c.settleAt)];
        for (size_t n = static_cast<size_t>(c.settleAt); n < m->output(out).size(); ++n)
            ASSERT_EQ(constant, m->output(out)[n]) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, Settling,
                         testing::Values(
                             // c = 0: y = x - x1 settles where the input repeats.
                             SettleCase{"DC_Blocker", 0.0f, {0.5f, 0.25f}, 0.0f, 3, {0.5f, -0.25f, -0.25f, 0.0f, 0.0f}},
                             // Pass-through settles only on an exact 0 input; a non-zero rest runs on.
                             SettleCase{"DC_Blocker", 1.0f, {0.5f}, 0.0f, 1, {0.5f, 0.0f}},
                             SettleCase{"DC_Blocker", 1.0f, {0.5f}, 0.3f, -1, {0.5f, 0.3f, 0.3f}},
                             SettleCase{"Derivator", 0.0f, {0.5f, 0.25f}, 0.0f, 3, {0.5f, -0.25f, -0.25f, 0.0f}},
                             // g = 1 holds at once; g = -1 alternates for ever unless the output is 0.
                             SettleCase{"Integrator", 1.0f, {0.5f, 0.25f}, 0.0f, 2, {0.5f, 0.75f, 0.75f}},
                             SettleCase{"Integrator", -1.0f, {0.5f}, 0.0f, -1, {0.5f, -0.5f, 0.5f, -0.5f}},
                             SettleCase{"Integrator", -1.0f, {0.0f}, 0.0f, 1, {0.0f, 0.0f}},
                             SettleCase{"Integrator", 1.0f, {0.5f}, 0.25f, -1, {0.5f, 0.75f, 1.0f, 1.25f}}),
                         [](const auto& info) { return kvtest::caseName(info.param.id, "_", info.index); });

TEST(DcBlocker, DecayingOutputSettlesAtExactZero) {
    auto m = dspTools.create("DC_Blocker");
    m->setFloat(m->pinIndex("Coefficient"), 0.5f);
    m->setAudioSignal(m->pinIndex("In"), {1.0f});
    m->render(BLOCK * 10);
    const StreamingReport last = lastReport(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(last.streaming);
    EXPECT_GT(last.position, 100) << "decays geometrically from -1";
    EXPECT_EQ(0.0f, m->output(m->pinIndex("Out"))[static_cast<size_t>(last.position)]);
    EXPECT_NE(0.0f, m->output(m->pinIndex("Out"))[static_cast<size_t>(last.position) - 1]);
    EXPECT_TRUE(m->asleep());
}

// Settled on 0 with an input of 1: switching to pass-through must bring the 1
// out again instead of keeping the old constant.
TEST(DcBlocker, CoefficientChangeWhileStaticWakesAndRecomputes) {
    auto m = dspTools.create("DC_Blocker");
    m->setFloat(m->pinIndex("Coefficient"), 0.0f);
    m->setAudioConstant(m->pinIndex("In"), 1.0f);
    m->render(BLOCK * 4);
    ASSERT_TRUE(m->asleep());
    EXPECT_EQ(0.0f, m->output(m->pinIndex("Out")).back());
    m->setFloat(m->pinIndex("Coefficient"), 1.0f, BLOCK * 4 + 10);
    m->render(BLOCK * 4);
    EXPECT_EQ(0.0f, m->output(m->pinIndex("Out"))[BLOCK * 4 + 9]);
    EXPECT_EQ(1.0f, m->output(m->pinIndex("Out"))[BLOCK * 4 + 10]);
    EXPECT_EQ(1.0f, m->output(m->pinIndex("Out")).back());
    EXPECT_EQ((StreamingReport{BLOCK * 4 + 10, true}), lastReport(*m, m->pinIndex("Out"), BLOCK));
}

TEST(Integrator, GainStreamingWakesTheHeldOutput) {
    auto m = dspTools.create("Integrator");
    m->setAudioConstant(m->pinIndex("Gain"), 1.0f);
    m->setAudioSignal(m->pinIndex("In"), {0.5f});
    m->render(BLOCK * 3);
    ASSERT_EQ((StreamingReport{1, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_EQ(0.5f, m->output(m->pinIndex("Out")).back());
    m->setAudioSignal(m->pinIndex("Gain"), std::vector<float>(8, -1.0f), BLOCK * 3 + 5);
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f}), slice(m->output(m->pinIndex("Out")), BLOCK * 3 + 4, 4));
}

}  // namespace
