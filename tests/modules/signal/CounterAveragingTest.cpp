// Zero-crossing counter modes, edges, reset and maximum; running mean.
#include <cstring>

#include "framework/processor/MpInterfaces.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"

using namespace kvtest;

namespace {

// Tests for two modules from the DspToolModules set: QX_AudioCounter, which counts zero crossings,
// and Averaging. Each test sets pins on a kvhost instance, feeds audio signals or raw timed
// events, renders, and then reads the Out buffer or its streaming reports. The counter's output is
// its count times 0.1, so 0.3 means three edges. The cases cover the four counting modes, the
// three edge settings, reset and a maximum that is never set. The averaging tests check that a
// true reset restarts the mean and that the sum is kept exactly.
const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;

// Reset is a constant 0, so no reset happens unless a test replaces it with a signal, as the reset
// test does.
std::unique_ptr<kvhost::ProcessorInstance> counter(int32_t edge, int32_t mode, int32_t maximum) {
    auto m = dspTools.create("QX_AudioCounter");
    m->setInt(m->pinIndex("Edge"), edge);
    m->setInt(m->pinIndex("Mode"), mode);
    m->setInt(m->pinIndex("Maximum"), maximum);
    m->setAudioConstant(m->pinIndex("Reset"), 0.0f);
    return m;
}

struct CountCase {
    int32_t mode, maximum;
    // The expected Out value at an edge is the count times 0.1.
    std::vector<uint32_t> counts;  // after each rising edge
};

class CounterModes : public testing::TestWithParam<CountCase> {};

// -1, 1, -1, 1, ...: a rising edge at every odd sample.
TEST_P(CounterModes, CountsRisingEdgesByMode) {
    const CountCase& c = GetParam();
    auto m = counter(0, c.mode, c.maximum);
    // Alternating -1 and 1 gives exactly one rising edge per expected count, each at an odd
    // sample.
    m->setAudioSignal(m->pinIndex("In"), repeat({-1.0f, 1.0f}, 2 * c.counts.size()));
    m->render(BLOCK);
    const auto& out = m->output(m->pinIndex("Out"));
    // Sample 0 goes from the initial 0 down to -1, which is not a rising edge, so nothing has been
    // counted yet.
    EXPECT_EQ(0.0f, out[0]);
    for (size_t k = 0; k < c.counts.size(); ++k) {
        // The compare is exact because both sides are the same float product, for example 3.0f *
        // 0.1f for a count of 3.
        EXPECT_EQ(static_cast<float>(c.counts[k]) * 0.1f, out[2 * k + 1]) << "edge " << k;
        // Each even sample falls back to -1 and must hold the count; the last driven sample is not
        // checked.
        if (2 * k + 2 < 2 * c.counts.size()) {
            EXPECT_EQ(out[2 * k + 1], out[2 * k + 2]) << "no edge at " << 2 * k + 2;
        }
    }
}

// Ping-pong with a maximum of 3 climbs to 3, falls to 0 and climbs again. A maximum of 0 or -4
// behaves like 1, and mode 7 leaves every output at 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, CounterModes,
    testing::Values(CountCase{0, 3, {1, 2, 3, 4, 5, 6}},                           // free
                    CountCase{1, 3, {1, 2, 3, 3, 3, 3}},                           // stop at the maximum
                    CountCase{2, 3, {1, 2, 3, 0, 1, 2}},                           // wrap after it
                    CountCase{3, 3, {1, 2, 3, 2, 1, 0, 1, 2}},                     // ping-pong
                    CountCase{3, 1, {1, 0, 1, 0}}, CountCase{2, 0, {1, 0, 1, 0}},  // a maximum of 0 counts as 1
                    CountCase{2, -4, {1, 0, 1, 0}}, CountCase{7, 3, {0, 0, 0}}),   // unknown mode counts nothing
    [](const auto& info) { return kvtest::caseName("mode", info.param.mode, "_max", info.param.maximum); });

// For edge 0, a rise from exactly 0 to 0.5 counts, but a fall to 0 does not. For edge 1, 1 to 0
// does not count, but 0 to -1 does. Edge 2 counts nothing on its input.
TEST(Counter, EdgesIncludeAStartAtExactlyZero) {
    struct Case {
        int32_t edge;
        std::vector<float> in;
        std::vector<float> out;
    };
    for (const Case& c : {Case{0, {0.0f, 0.0f, 0.5f, 0.0f, -0.5f, 0.5f}, {0.0f, 0.0f, 0.1f, 0.1f, 0.1f, 0.2f}},
                          // Falling: the first sample falls from the initial 0.
                          Case{1, {-1.0f, 1.0f, 0.0f, -1.0f, -1.0f}, {0.1f, 0.1f, 0.1f, 0.2f, 0.2f}},
                          Case{2, {-1.0f, 1.0f, -1.0f}, {0.0f, 0.0f, 0.0f}}}) {
        // Free mode with a maximum of 10 never caps these few edges.
        auto m = counter(c.edge, 0, 10);
        m->setAudioSignal(m->pinIndex("In"), c.in);
        m->render(BLOCK);
        EXPECT_EQ(c.out, slice(m->output(m->pinIndex("Out")), 0, c.out.size())) << "edge " << c.edge;
    }
}

// At sample 3 the rising edge arrives while reset is high, so Out is 0. The held 1 still becomes
// the previous input, so sample 4 is not an edge; only sample 6 counts again.
TEST(Counter, ResetHoldsZeroAndSwallowsEdgesButTracksTheInput) {
    auto m = counter(0, 0, 10);
    m->setAudioSignal(m->pinIndex("In"), {-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f});
    m->setAudioSignal(m->pinIndex("Reset"), {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.0f, 0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 0.1f}),
              slice(m->output(m->pinIndex("Out")), 0, 7));
}

// Out stops streaming at 100, where the longer of the two streams (Reset) ends, even though In
// ends at 80. By then 20 edges give 2.0.
TEST(Counter, OutputStreamsWhileSignalOrResetStreams) {
    auto m = counter(0, 0, 10);
    m->setAudioSignal(m->pinIndex("In"), repeat({-1.0f, 1.0f}, 40));
    m->setAudioSignal(m->pinIndex("Reset"), std::vector<float>(100, 0.0f));
    m->render(BLOCK * 5);
    EXPECT_EQ((StreamingReport{100, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_TRUE(m->asleep());
    EXPECT_EQ(2.0f, m->output(m->pinIndex("Out")).back()) << "20 edges";
}

// Before the maximum pin has any value the ping-pong count must not step
// below 0 of its unsigned count: the maximum starts at 1.
TEST(Counter, MaximumIsDefinedBeforeItsPinIsSet) {
    auto m = counter(0, 3, 5);
    // Builds a zeroed event, so next stays null on the last event and ends the list. Only
    // pin-value events carry a 4-byte int inline.
    auto event = [](int32_t time, int32_t kind, int32_t pin, int32_t v) {
        mp::MpTimedEvent e;
        std::memset(&e, 0, sizeof e);
        e.time = time;
        e.kind = kind;
        e.pinIndex = pin;
        if (kind == mp::EVENT_PIN_VALUE) {
            e.size = 4;
            std::memcpy(e.inlineData, &v, 4);
        }
        return e;
    };
    // These events set Edge and Mode but not Maximum. Ping-pong therefore turns at the starting
    // maximum of 1, giving 0.1, 0, 0.1.
    mp::MpTimedEvent events[] = {
        event(0, mp::EVENT_GRAPH_START, -1, 0), event(0, mp::EVENT_STREAM_START, m->pinIndex("In"), 0),
        event(0, mp::EVENT_PIN_VALUE, m->pinIndex("Edge"), 0), event(0, mp::EVENT_PIN_VALUE, m->pinIndex("Mode"), 3)};
    for (size_t k = 0; k + 1 < std::size(events); ++k) events[k].next = &events[k + 1];
    // processRaw reads the In buffer directly, so the signal is copied into it before the call.
    auto in = m->buffer(m->pinIndex("In"));
    const float signal[] = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    std::copy(std::begin(signal), std::end(signal), in.begin());
    m->processRaw(6, events);
    auto out = m->buffer(m->pinIndex("Out"));
    EXPECT_EQ((std::vector<float>{0.0f, 0.1f, 0.1f, 0.0f, 0.0f, 0.1f}),
              std::vector<float>(out.begin(), out.begin() + 6));
}

// The mean restarts only on the sample where Reset turns true. At 4 it restarts with 10; at 5,
// with Reset still true, it gives (10 + 20) / 2 = 15, then 33 / 3 = 11 and 38 / 4 = 9.5.
TEST(Averaging, OutputsTheMeanSinceTheLastTrueReset) {
    auto m = dspTools.create("Averaging");
    m->setBool(m->pinIndex("Reset"), false);
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 2.0f, 3.0f, 6.0f, 10.0f, 20.0f, 3.0f, 5.0f});
    m->setBool(m->pinIndex("Reset"), true, 4);
    m->setBool(m->pinIndex("Reset"), false, 6);
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{1.0f, 1.5f, 2.0f, 3.0f, 10.0f, 15.0f, 11.0f, 9.5f}),
              slice(m->output(m->pinIndex("Out")), 0, 8));
    EXPECT_TRUE(streamingReports(*m, m->pinIndex("Out"), BLOCK) == (std::vector<StreamingReport>{{0, true}}))
        << "streams from graph start on and never reports again";
}

TEST(Averaging, MeanIsKeptInDoublePrecision) {
    auto m = dspTools.create("Averaging");
    m->setBool(m->pinIndex("Reset"), false);
    // 1e8 + 1: a float sum would lose the 1 for good.
    m->setAudioSignal(m->pinIndex("In"), {1e8f, 1.0f, -1e8f});
    m->render(BLOCK);
    // In double the sum is 1e8 + 1 - 1e8 = 1, so the mean of three samples is 1/3. A float sum
    // would end at 0.
    EXPECT_EQ(static_cast<float>(1.0 / 3.0), m->output(m->pinIndex("Out"))[2]);
}

}  // namespace
