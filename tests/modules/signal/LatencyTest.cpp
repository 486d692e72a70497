// Whole-sample delay through the 5001-entry ring, its settling after the input
// stops, and the latency reporter.
#include <algorithm>

#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;

// Latency pins: 0 in, 1 delay samples, 2 out.
std::unique_ptr<kvhost::ProcessorInstance> latency(int32_t delay) {
    auto m = dspTools.create("Latency");
    m->setInt(1, delay);
    return m;
}

TEST(Latency, DelaysByWholeSamples) {
    auto m = latency(3);
    m->setAudioSignal(0, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f}), slice(m->output(2), 0, 9));

    auto none = latency(0);
    none->setAudioSignal(0, {1.0f, -2.0f, 3.5f});
    none->render(BLOCK);
    EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 3.5f}), slice(none->output(2), 0, 3));
}

// An impulse at sample 0 comes out at the delay in force.
TEST(Latency, DelayIsLimitedToTheRing) {
    for (auto [pin, expected] :
         {std::pair{9000, 5000}, std::pair{5000, 5000}, std::pair{-4, 0}, std::pair{4999, 4999}}) {
        auto m = latency(pin);
        m->setAudioSignal(0, {1.0f});
        m->render(5001 + BLOCK);
        const auto& out = m->output(2);
        const auto at = std::find(out.begin(), out.end(), 1.0f) - out.begin();
        EXPECT_EQ(expected, at) << "delay pin " << pin;
    }
}

TEST(Latency, NewDelayMovesTheTapAndKeepsTheRing) {
    auto m = latency(2);
    std::vector<float> ramp(20);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    m->setAudioSignal(0, ramp);
    m->setInt(1, 5, 10);
    m->render(BLOCK);
    // At 10 the tap jumps from 2 back to 5 behind: 8, 9, then 6, 7, ...
    EXPECT_EQ((std::vector<float>{7.0f, 8.0f, 6.0f, 7.0f}), slice(m->output(2), 8, 4));
}

TEST(Latency, OutputSettlesOneDelayAfterTheInputStops) {
    auto m = latency(100);
    m->setAudioSignal(0, std::vector<float>(10, 0.5f));
    m->render(BLOCK * 4);
    // Stopped at 10: constant from 110, sample 46 of the second block.
    EXPECT_EQ((StreamingReport{110, false}), lastReport(*m, 2, BLOCK));
    EXPECT_EQ(0.5f, m->output(2)[109]);
    EXPECT_EQ(0.0f, m->output(2)[110]);
    EXPECT_TRUE(m->asleep());

    auto direct = latency(0);
    direct->setAudioSignal(0, std::vector<float>(10, 0.5f));
    direct->render(BLOCK * 2);
    EXPECT_EQ((StreamingReport{10, false}), lastReport(*direct, 2, BLOCK));
}

// Asleep on a constant, a longer delay reaches older ring content: the output
// must stream again while that comes out, and settle on the constant after.
TEST(Latency, DelayChangeWhileAsleepStreamsUntilTheNewTapIsConstant) {
    auto m = latency(10);
    std::vector<float> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 100.0f;
    m->setAudioSignal(0, ramp);
    m->render(BLOCK * 16);
    ASSERT_TRUE(m->asleep());
    EXPECT_EQ((StreamingReport{210, false}), lastReport(*m, 2, BLOCK));
    const int32_t change = BLOCK * 16 + 5;
    m->setInt(1, 5000, change);
    m->render(BLOCK * 100);
    const auto reports = streamingReports(*m, 2, BLOCK);
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{change, true}) != reports.end());
    const StreamingReport last = reports.back();
    EXPECT_FALSE(last.streaming);
    EXPECT_EQ(change + 5000, last.position);
    const auto& out = m->output(2);
    EXPECT_EQ(2.0f, *std::max_element(out.begin() + change, out.begin() + change + 5000)) << "the ramp comes out again";
    for (size_t n = change + 5000; n < out.size(); ++n) ASSERT_EQ(0.0f, out[n]) << n;
}

// QX_RepLat pins: 0 in, 1 latency, 2 out.
TEST(RepLat, PassesThroughAndReportsEachLatencyValue) {
    auto m = dspTools.create("QX_RepLat");
    m->setInt(1, 10);
    m->setInt(1, -10, 100);
    m->setAudioSignal(0, {0.25f, -3.0f, 1e-30f});
    m->render(BLOCK * 3);
    EXPECT_EQ((std::vector<float>{0.25f, -3.0f, 1e-30f, 0.0f}), slice(m->output(2), 0, 4));
    std::vector<int32_t> reported;
    for (const auto& call : m->host().callsOf(kvhost::CallKind::Latency)) reported.push_back(call.value);
    EXPECT_EQ((std::vector<int32_t>{10, 0}), reported);
    EXPECT_EQ((StreamingReport{3, false}), lastReport(*m, 2, BLOCK));
}

}  // namespace
