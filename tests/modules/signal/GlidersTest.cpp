// Gliders: constant-time and constant-rate slews, jumps, the step fixed where
// the target changes, slow glides that must not stall, and settling.
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

// Every Glider created here gets a 64-sample block.
constexpr int32_t BLOCK = 64;
// 4096 Hz with a time input of 0.05 (0.5 s): T = 2048 samples, a step of
// exactly 2^-11 per unit of distance.
constexpr float RATE = 4096.0f;
// Ten times 0.05 times 4096 gives the 2048-sample glide length.
constexpr float TIME = 0.05f;
// A power of two, so the distance-scaled steps and their multiples checked below are exact floats,
// and EXPECT_EQ can be used.
constexpr float STEP = 1.0f / 2048.0f;

// Holds Target and Time constant with Bypass 0, so the output glides from 0. Mode 0 is the
// default.
std::unique_ptr<kvhost::ProcessorInstance> glider(float target, float time = TIME, int32_t mode = 0) {
    auto m = dspTools.create("Glider", {RATE, BLOCK});
    m->setAudioConstant(m->pinIndex("Target"), target);
    m->setAudioConstant(m->pinIndex("Time"), time);
    m->setInt(m->pinIndex("Mode"), mode);
    m->setAudioConstant(m->pinIndex("Bypass"), 0.0f);
    return m;
}

// Each sample moves distance / 2048. The first sample already carries one step, sample 999 carries
// 1000 steps, and sample 2047 lands on the target. A distance of 0.5 simply halves the step.
TEST(Glider, ConstantTimeArrivesAfterTheTimeWhateverTheDistance) {
    for (float target : {1.0f, 0.5f, -0.25f}) {
        auto m = glider(target);
        m->render(2048 + BLOCK * 2);
        const auto& out = m->output(m->pinIndex("Out"));
        const float step = std::fabs(target) * STEP;
        EXPECT_EQ(std::copysign(step, target), out[0]);
        EXPECT_EQ(std::copysign(1000 * step, target), out[999]);
        EXPECT_EQ(target - std::copysign(step, target), out[2046]);
        EXPECT_EQ(target, out[2047]) << "arrives at sample 10 * t * rate";
        EXPECT_EQ((StreamingReport{2047, false}), lastReport(*m, m->pinIndex("Out"), BLOCK)) << "target " << target;
        EXPECT_EQ(target, out.back());
        EXPECT_TRUE(m->asleep());
    }
}

// Mode 1 moves 0.1 per 2048 samples whatever the distance, so reaching 0.5 takes about 5 × 2048 =
// 10240 samples.
TEST(Glider, ConstantRateMovesOneVoltPerTime) {
    auto m = glider(0.5f, TIME, 1);
    m->render(5 * 2048 + BLOCK * 2);
    const auto& out = m->output(m->pinIndex("Out"));
    // FLOAT_EQ, because repeated additions of 0.1 / 2048 are not exact.
    EXPECT_FLOAT_EQ(0.1f, out[2047]) << "0.1 per 2048 samples";
    EXPECT_FLOAT_EQ(0.3f, out[3 * 2048 - 1]);
    // d / 0.1 * T = 10240 samples; 0.1 / T is inexact, so the clamp may take one more.
    const StreamingReport last = lastReport(*m, m->pinIndex("Out"), BLOCK);
    EXPECT_FALSE(last.streaming);
    EXPECT_GE(last.position, 10239);
    EXPECT_LE(last.position, 10240);
    EXPECT_EQ(0.5f, out[static_cast<size_t>(last.position)]);
}

TEST(Glider, TimeOfZeroOrBypassJumps) {
    struct Case {
        float time, bypass, first;
    };
    // A time of 0 or below jumps. Bypass 0.5 jumps, even with a huge time, while 0.4999 still
    // glides one STEP. Bypass therefore acts from 0.5 upward.
    for (const Case c : {Case{0.0f, 0.0f, 1.0f}, Case{-0.1f, 0.0f, 1.0f}, Case{TIME, 0.5f, 1.0f},
                         Case{TIME, 0.4999f, STEP}, Case{1e9f, 0.5f, 1.0f}}) {
        auto m = glider(1.0f, c.time);
        m->setAudioConstant(m->pinIndex("Bypass"), c.bypass);
        m->render(BLOCK);
        EXPECT_EQ(c.first, m->output(m->pinIndex("Out"))[0]) << "time " << c.time << ", bypass " << c.bypass;
    }
}

// Time quadruples at sample 100 but the target stays the same, so the step stays STEP. Sample 200
// holds 201 steps and arrival is still at 2047.
TEST(Glider, TimeChangeMidGlideKeepsTheStepUntilTheTargetChanges) {
    auto m = glider(1.0f);
    m->setAudioConstant(m->pinIndex("Time"), 4 * TIME, 100);
    m->render(2048 + BLOCK);
    EXPECT_EQ(201 * STEP, m->output(m->pinIndex("Out"))[200]);
    EXPECT_EQ(1.0f, m->output(m->pinIndex("Out"))[2047]);
}

// Time 0 jumps to 0.25 at once. The target signal covers samples 0 and 1, so the output is
// declared constant from sample 2, where the constant target starts.
TEST(Glider, ReachedTargetThatStopsSettlesAtTheNextSample) {
    auto m = glider(0.0f, 0.0f);
    m->setAudioSignal(m->pinIndex("Target"), {0.25f, 0.25f});
    m->setAudioConstant(m->pinIndex("Target"), 0.25f, 2);
    m->render(BLOCK * 3);
    EXPECT_EQ((StreamingReport{2, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_EQ(0.25f, m->output(m->pinIndex("Out")).back());
}

// 1000 to 1001 in 10 s at 48 kHz is 2e-6 per sample, far below float
// resolution at 1000 (6e-5): the glide must still arrive on time.
TEST(Glider, SlowGlideArrivesInsteadOfStalling) {
    // Time 1.0 at 48 kHz gives 10 × 1 × 48000 = 480000 samples for the glide that starts at sample
    // 100.
    auto m = dspTools.create("Glider", {48000.0f, BLOCK});
    m->setAudioConstant(m->pinIndex("Target"), 1000.0f);
    m->setAudioConstant(m->pinIndex("Time"), 1.0f);
    m->setInt(m->pinIndex("Mode"), 0);
    m->setAudioSignal(m->pinIndex("Bypass"), {1.0f});  // jump to 1000 at the first sample
    m->setAudioConstant(m->pinIndex("Target"), 1001.0f, 100);
    m->render(100 + 480000 + BLOCK * 2);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(1000.0f, out[99]);
    // Halfway through, the output must be near 1000.5, which shows the glide advances at a steady
    // rate rather than staying on 1000.
    EXPECT_NEAR(1000.5f, out[100 + 240000], 1e-4f);
    const StreamingReport last = lastReport(*m, m->pinIndex("Out"), BLOCK);
    EXPECT_FALSE(last.streaming);
    EXPECT_NEAR(100 + 480000 - 1, last.position, 1);
    EXPECT_EQ(1001.0f, out.back());
}

// A NaN target sample leaves the glide where it was; it goes on afterwards.
TEST(Glider, NanTargetSampleIsSkipped) {
    // The NaN at sample 10 leaves out[10] equal to out[9]. Stepping resumes at 11, and arrival
    // slips one sample to 2048.
    auto m = glider(1.0f);
    std::vector<float> target(20, 1.0f);
    target[10] = std::numeric_limits<float>::quiet_NaN();
    m->setAudioSignal(m->pinIndex("Target"), target);
    m->setAudioConstant(m->pinIndex("Target"), 1.0f, 20);
    m->render(2048 + BLOCK * 2);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(10 * STEP, out[9]);
    EXPECT_EQ(10 * STEP, out[10]);
    EXPECT_EQ(11 * STEP, out[11]);
    EXPECT_EQ((StreamingReport{2048, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
}

TEST(Glider2, RiseAndFallTimesApplyByDirection) {
    // RiseTime 0 jumps straight to 1. The fall to 0 at sample 100 uses FallTime, so it lasts 2048
    // samples: 1 - STEP at 100, and 0 at 100 + 2047.
    auto m = dspTools.create("Glider2", {RATE, BLOCK});
    m->setAudioConstant(m->pinIndex("Target"), 1.0f);
    m->setAudioConstant(m->pinIndex("RiseTime"), 0.0f);  // rising: an infinite step
    m->setAudioConstant(m->pinIndex("FallTime"), TIME);
    m->setInt(m->pinIndex("Mode"), 0);
    m->setAudioConstant(m->pinIndex("Bypass"), 0.0f);
    m->setAudioConstant(m->pinIndex("Target"), 0.0f, 100);
    m->render(100 + 2048 + BLOCK * 2);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(1.0f, out[99]);
    EXPECT_EQ(1.0f - STEP, out[100]);
    EXPECT_EQ(0.0f, out[100 + 2047]);
    EXPECT_EQ((StreamingReport{100 + 2047, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
}

TEST(Glider2, BothTimesZeroOrNegativeJump) {
    auto m = dspTools.create("Glider2", {RATE, BLOCK});
    m->setAudioConstant(m->pinIndex("Target"), -0.75f);
    m->setAudioConstant(m->pinIndex("RiseTime"), -1.0f);
    m->setAudioConstant(m->pinIndex("FallTime"), 0.0f);
    // Mode 1 with a negative RiseTime and a zero FallTime still jumps to -0.75 on the first
    // sample.
    m->setInt(m->pinIndex("Mode"), 1);
    m->setAudioConstant(m->pinIndex("Bypass"), 0.0f);
    m->render(BLOCK);
    EXPECT_EQ(-0.75f, m->output(m->pinIndex("Out"))[0]);
}

// A time of -0.0 is a time of 0: the step toward a target is infinite, so the
// output reaches it at once, in both modes and either direction. (-0.0 passes
// a "below 0" test, and a step of 0.1 / -0.0 would be -inf.)
TEST(Glider2, NegativeZeroTimeActsAsZero) {
    struct Case {
        float from, to;
        float rise, fall;
        int32_t mode;
    };
    // A rise and a fall, each tried in both modes. Only the time for the direction travelled is
    // -0.0; the other stays at TIME.
    const Case cases[] = {
        {0.0f, 1.0f, -0.0f, TIME, 1},
        {0.0f, 1.0f, -0.0f, TIME, 0},
        {1.0f, 0.0f, TIME, -0.0f, 1},
        {1.0f, 0.0f, TIME, -0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " to " << c.to << ", mode " << c.mode);
        auto m = dspTools.create("Glider2", {RATE, BLOCK});
        m->setAudioConstant(m->pinIndex("Target"), c.from);
        m->setAudioConstant(m->pinIndex("RiseTime"), 0.0f);
        m->setAudioConstant(m->pinIndex("FallTime"), 0.0f);
        m->setInt(m->pinIndex("Mode"), c.mode);
        m->setAudioConstant(m->pinIndex("Bypass"), 0.0f);
        // Both times start at 0, so the output sits on `from` until sample 10, where target and
        // times switch together.
        m->setAudioConstant(m->pinIndex("Target"), c.to, 10);
        m->setAudioConstant(m->pinIndex("RiseTime"), c.rise, 10);
        m->setAudioConstant(m->pinIndex("FallTime"), c.fall, 10);
        m->render(BLOCK);
        const auto& out = m->output(m->pinIndex("Out"));
        // Every sample from 10 to the end of the block must already equal the new target.
        for (int32_t i = 10; i < BLOCK; ++i) ASSERT_EQ(c.to, out[static_cast<size_t>(i)]) << "sample " << i;
    }
}

}  // namespace
