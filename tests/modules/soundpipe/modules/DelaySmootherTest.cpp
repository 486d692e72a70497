// The delay and the smoother: line length at the host's rate, echo times and
// gains, and their settle rules: the delay gives out everything its line
// holds before it holds a constant and never sleeps; the smoother reports its
// output static only once it has reached the static input, then sleeps.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/modules/soundpipe/modules/PipeFxReference.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using namespace pfxtest;

namespace {

// The delay's and the smoother's pins, by their described names.
const int32_t D_IN = kvtest::describedPin("PipeFxModules", "Soundpipe Delay", "In");
const int32_t D_TIME = kvtest::describedPin("PipeFxModules", "Soundpipe Delay", "TimeSeconds");
const int32_t D_FEEDBACK = kvtest::describedPin("PipeFxModules", "Soundpipe Delay", "Feedback");
const int32_t D_OUT = kvtest::describedPin("PipeFxModules", "Soundpipe Delay", "Out");
const int32_t S_IN = kvtest::describedPin("PipeFxModules", "Soundpipe Smoother", "In");
const int32_t S_HALF_TIME = kvtest::describedPin("PipeFxModules", "Soundpipe Smoother", "HalfTimeSeconds");
const int32_t S_OUT = kvtest::describedPin("PipeFxModules", "Soundpipe Smoother", "Out");
const int32_t S_UNUSED = kvtest::describedPin("PipeFxModules", "Soundpipe Smoother", "Unused");

// Reports after the input's last change at `from`: the settle moments.
std::vector<StreamingReport> settleReports(kvhost::ProcessorInstance& m, int32_t pin, int64_t from) {
    std::vector<StreamingReport> out;
    for (const auto& r : streamingReports(m, pin))
        if (r.position > from) out.push_back(r);
    return out;
}

}  // namespace

TEST(PipeFxDelay, LineHoldsTwoSecondsAtTheHostRate) {
    auto m = pipeFx().create("Soundpipe Delay");  // 48 kHz: 96000 samples
    m->setAudioSignal(D_IN, {1.0f, -0.5f});
    m->render(96100);
    const auto& out = m->output(D_OUT);
    for (size_t i = 0; i < 96000; ++i) ASSERT_EQ(0.0f, out[i]) << i;
    EXPECT_EQ(1.0f, out[96000]);
    EXPECT_EQ(-0.5f, out[96001]);
    EXPECT_EQ(0.0f, out[96002]);
}

TEST(PipeFxDelay, EchoesRepeatEveryLineLengthScaledByTheFeedback) {
    auto m = pipeFx().create("Soundpipe Delay", {1000.0f, 64});  // a line of 2000 samples
    m->setFloat(D_FEEDBACK, 0.5f);
    m->setAudioSignal(D_IN, {1.0f});
    m->setFloat(D_TIME, 0.1f, 300);  // the line keeps its length
    m->render(8100);
    const auto& out = m->output(D_OUT);
    for (size_t i = 0; i < out.size(); ++i) {
        const float expected = i == 2000 ? 1.0f : i == 4000 ? 0.5f : i == 6000 ? 0.25f : i == 8000 ? 0.125f : 0.0f;
        ASSERT_EQ(expected, out[i]) << i;
    }
}

TEST(PipeFxDelay, AShortBurstComesOutWholeBeforeTheOutputSettles) {
    // The input stops long before the line has given out what it took in.
    auto m = pipeFx().create("Soundpipe Delay", {1000.0f, 64});
    const auto burst = lcgNoise(50, 9);
    m->setAudioSignal(D_IN, burst);  // then static 0.0 from sample 50
    m->render(8000);
    const auto& out = m->output(D_OUT);
    for (size_t i = 0; i < burst.size(); ++i) ASSERT_EQ(burst[i], out[2000 + i]) << i;
    // Static for one line length (50 .. 2049), then a whole line length of
    // equal outputs (2050 .. 4049): settled at 4049, reported still streaming.
    EXPECT_EQ((std::vector<StreamingReport>{{4049, true}}), settleReports(*m, D_OUT, 50));
    for (size_t i = 2050; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << i;
    EXPECT_FALSE(m->asleep());
}

TEST(PipeFxDelay, AStaticInputIsDelayedAndThenHeld) {
    struct Case {
        float feedback;
        float input;
        float settled;  // the value held
    };
    for (const Case c : {Case{0.0f, 0.5f, 0.5f}, Case{0.5f, 0.25f, 0.5f}, Case{-0.5f, 3.0f, 2.0f}}) {
        SCOPED_TRACE(c.feedback);
        auto m = pipeFx().create("Soundpipe Delay", {1000.0f, 64});
        m->setFloat(D_FEEDBACK, c.feedback);
        m->setAudioConstant(D_IN, c.input);
        m->render(120000);
        const auto& out = m->output(D_OUT);
        for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(0.0f, out[i]) << "the line's zeros come first";
        EXPECT_EQ(c.input, out[2000]);
        const auto settles = settleReports(*m, D_OUT, 0);
        ASSERT_EQ(1u, settles.size());
        EXPECT_TRUE(settles[0].streaming);
        const size_t at = static_cast<size_t>(settles[0].position);
        EXPECT_GE(at, 3999u);
        EXPECT_NEAR(c.settled, out[at], 4e-6) << "x / (1 - feedback), not the flat first round";
        for (size_t i = at; i < out.size(); ++i) ASSERT_EQ(out[at], out[i]) << "held from the settle on";
        EXPECT_FALSE(m->asleep());
    }
}

TEST(PipeFxDelay, FeedbackOfOneNeverSettlesAndTheInputResumesFromTheLine) {
    auto m = pipeFx().create("Soundpipe Delay", {1000.0f, 64});
    m->setFloat(D_FEEDBACK, 1.0f);
    m->setAudioSignal(D_IN, {1.0f});
    m->render(20000);
    EXPECT_TRUE(settleReports(*m, D_OUT, 1).empty());
    EXPECT_EQ(1.0f, m->output(D_OUT)[18000]) << "the echo keeps circulating";

    // A settled line continues where it stopped when the input streams again.
    auto h = pipeFx().create("Soundpipe Delay", {1000.0f, 64});
    h->setAudioConstant(D_IN, 0.5f);
    h->render(6400);
    ASSERT_EQ(1u, settleReports(*h, D_OUT, 0).size());
    h->setAudioSignal(D_IN, {-1.0f, -1.0f}, 6400);
    h->render(2100);
    const auto& out = h->output(D_OUT);
    EXPECT_EQ(0.5f, out[6400 + 1999]);
    EXPECT_EQ(-1.0f, out[6400 + 2000]);
    EXPECT_EQ(-1.0f, out[6400 + 2001]);
    EXPECT_EQ(0.0f, out[6400 + 2002]);
}

TEST(PipeFxSmoother, HalfTimeIsSmoothTimesRate) {
    // 0.01 s at 1000 Hz: a step from 0 to 1 passes 0.5 after 10 samples.
    auto m = pipeFx().create("Soundpipe Smoother", {1000.0f, 64});
    m->setAudioSignal(S_IN, std::vector<float>(64, 1.0f));
    m->render(64);
    const auto& out = m->output(S_OUT);
    EXPECT_LT(out[8], 0.5f);
    EXPECT_NEAR(0.5f, out[9], 1e-6f);
    EXPECT_GT(out[10], 0.5f);
}

TEST(PipeFxSmoother, AStaticInputSettlesOnlyOnceTheOutputHasArrived) {
    struct Case {
        float before;   // streamed for 64 samples
        float input;    // static from sample 64
        float arrived;  // how close the held output comes
    };
    // At a half-time of 480 samples the float recursion stops moving about
    // 1e-5 short of 0.5 and about 0.02 short of 1000: it settles there, at
    // its fixed point.
    for (const Case c : {Case{0.0f, 0.5f, 2e-5f}, Case{0.4f, -0.5f, 2e-5f}, Case{0.0f, 1000.0f, 0.05f}}) {
        SCOPED_TRACE(c.input);
        auto m = pipeFx().create("Soundpipe Smoother");  // 48 kHz: half-time 480 samples
        m->setAudioSignal(S_IN, std::vector<float>(64, c.before));
        m->setAudioConstant(S_IN, c.input, 64);
        m->render(64 * 400);
        const auto& out = m->output(S_OUT);
        const auto settles = settleReports(*m, S_OUT, 64);
        ASSERT_EQ(1u, settles.size());
        EXPECT_FALSE(settles[0].streaming);
        const size_t at = static_cast<size_t>(settles[0].position);
        EXPECT_GT(at, 64u + 480u * 10) << "about twenty half-times to come within 1e-6";
        EXPECT_TRUE(std::fabs(out[at] - c.input) < 1e-6f || out[at] == out[at - 1]);
        for (size_t i = 64; i < at; ++i) ASSERT_FALSE(std::fabs(out[i] - c.input) < 1e-6f) << "settled late at " << i;
        EXPECT_NEAR(c.input, out.back(), c.arrived);
        EXPECT_TRUE(m->asleep());
    }
}

TEST(PipeFxSmoother, SilenceSettlesAtOnceAndANewHalfTimeWakesIt) {
    auto m = pipeFx().create("Soundpipe Smoother");
    m->render(256);
    // The graph start's report, the update's, then the settle at sample 0.
    EXPECT_EQ((std::vector<StreamingReport>{{0, true}, {0, true}, {0, false}}), streamingReports(*m, S_OUT));
    EXPECT_TRUE(m->asleep());

    m->setAudioConstant(S_IN, 0.5f, 256);
    m->render(64);
    EXPECT_FALSE(m->asleep());
    EXPECT_GT(m->output(S_OUT)[256 + 63], 0.0f) << "computing again";
}

TEST(PipeFxSmoother, ItsUnusedPinChangesNothing) {
    const auto x = lcgNoise(2000, 4);
    auto a = pipeFx().create("Soundpipe Smoother");
    a->setAudioSignal(S_IN, x);
    a->render(2000);
    auto b = pipeFx().create("Soundpipe Smoother");
    b->setAudioSignal(S_IN, x);
    b->setAudioSignal(S_UNUSED, lcgNoise(2000, 5));
    b->render(2000);
    EXPECT_EQ(a->output(S_OUT), b->output(S_OUT));
}
