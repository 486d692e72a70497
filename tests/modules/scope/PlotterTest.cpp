// The plotter's processor part through the host layer: window lengths, the
// display scale, the span of each window as an editor message, a window
// change mid-window, and windows without a finite value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/modules/scope/ScopeRecording.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using scopetest::Recording;

namespace {

const ModuleSet dspTools("DspToolModules");

const int32_t PIN_IN = kvtest::describedPin("DspToolModules", "Plotter", "In");
const int32_t PIN_WINDOW = kvtest::describedPin("DspToolModules", "Plotter", "Window");
const int32_t PIN_RANGE = kvtest::describedPin("DspToolModules", "Plotter", "Range");
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

std::vector<int64_t> postingSamples(const Recording& r) {
    std::vector<int64_t> out;
    for (const auto& s : r.spans) out.push_back(s.blockStart);
    return out;
}

struct WindowCase {
    const char* name;
    float rate;
    float milliseconds;
    int64_t samples;
};

class PlotterWindow : public testing::TestWithParam<WindowCase> {};

// A span is posted at the last sample of every window (blocks of 1 sample
// show the exact sample); windows follow each other without gaps.
TEST_P(PlotterWindow, OneSpanPerWindowAtItsLastSample) {
    const WindowCase& c = GetParam();
    auto m = dspTools.create("Plotter", scopetest::options(c.rate, 1));
    m->setFloat(PIN_WINDOW, c.milliseconds);
    m->setAudioSignal(PIN_IN, std::vector<float>(static_cast<size_t>(c.samples * 3), 0.5f));
    const Recording r = scopetest::record(*m, c.samples * 3 + c.samples / 2, -1);
    const std::vector<int64_t> expected{c.samples - 1, 2 * c.samples - 1, 3 * c.samples - 1};
    EXPECT_EQ(expected, postingSamples(r));
    EXPECT_EQ(0, r.sleepRequests);
}

INSTANTIATE_TEST_SUITE_P(Plotter, PlotterWindow,
                         testing::Values(WindowCase{"ms10", 44100.0f, 10.0f, 441},
                                         WindowCase{"ms100", 44100.0f, 100.0f, 4410},
                                         WindowCase{"BelowTenCountsAsTen", 44100.0f, 5.0f, 441},
                                         WindowCase{"NegativeCountsAsTen", 44100.0f, -20.0f, 441},
                                         WindowCase{"NaNCountsAsTen", 44100.0f, NaN, 441},
                                         WindowCase{"FractionTruncated", 44100.0f, 10.5f, 463},
                                         WindowCase{"ms10At48k", 48000.0f, 10.0f, 480},
                                         WindowCase{"AtLeastOneSample", 50.0f, 10.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
    const char* name;
    float range;
    float scale;
};

class PlotterScale : public testing::TestWithParam<ScaleCase> {};

// A window whose samples are all 0.25 sends {0.25 * scale, 0.25 * scale},
// scale being 10 / range, or 1.0e5 for ranges below 0.0001 V.
TEST_P(PlotterScale, ScaledConstantWindow) {
    auto m = dspTools.create("Plotter", scopetest::options(44100.0f, 64));
    m->setFloat(PIN_RANGE, GetParam().range);
    m->setAudioConstant(PIN_IN, 0.25f);
    const Recording r = scopetest::record(*m, 441 * 2, -1);
    ASSERT_EQ(2u, r.spans.size());
    const float v = 0.25f * GetParam().scale;
    for (const auto& s : r.spans) {
        EXPECT_EQ(v, s.span.min);
        EXPECT_EQ(v, s.span.max);
    }
}

INSTANTIATE_TEST_SUITE_P(Plotter, PlotterScale,
                         testing::Values(ScaleCase{"V10", 10.0f, 1.0f}, ScaleCase{"V5", 5.0f, 2.0f},
                                         ScaleCase{"V20", 20.0f, 0.5f}, ScaleCase{"Zero", 0.0f, 1.0e5f},
                                         ScaleCase{"Negative", -3.0f, 1.0e5f},
                                         ScaleCase{"BelowTenthMillivolt", 0.00005f, 1.0e5f},
                                         ScaleCase{"NaN", NaN, 1.0e5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each span is the smallest and the largest scaled value of its window.
TEST(Plotter, SpansAreTheWindowExtremes) {
    auto m = dspTools.create("Plotter", scopetest::options(44100.0f, 64));
    const int64_t window = 441, windows = 6;
    std::vector<float> in(static_cast<size_t>(window * windows));
    for (size_t n = 0; n < in.size(); ++n) in[n] = hashNoise(12, static_cast<int64_t>(n)) * 0.3f;
    m->setFloat(PIN_RANGE, 5.0f);  // scale 2
    m->setAudioSignal(PIN_IN, in);
    const Recording r = scopetest::record(*m, window * windows, -1);
    ASSERT_EQ(static_cast<size_t>(windows), r.spans.size());
    for (int64_t k = 0; k < windows; ++k) {
        const auto first = in.begin() + k * window;
        const auto [lo, hi] = std::minmax_element(first, first + window);
        EXPECT_EQ(*lo * 2.0f, r.spans[static_cast<size_t>(k)].span.min) << k;
        EXPECT_EQ(*hi * 2.0f, r.spans[static_cast<size_t>(k)].span.max) << k;
    }
}

// A new window length restarts the count but keeps the extremes gathered so
// far: the next span covers the old partial window and the new one.
TEST(Plotter, WindowChangeRestartsTheCountAndKeepsTheExtremes) {
    auto m = dspTools.create("Plotter", scopetest::options(44100.0f, 64));
    std::vector<float> in(3000, 0.0f);
    in[10] = -0.4f;  // before the change
    in[900] = 0.3f;  // after it, inside the new 882-sample window
    m->setAudioSignal(PIN_IN, in);
    m->setFloat(PIN_WINDOW, 20.0f, 300);  // sample 44 of block 4
    const Recording r = scopetest::record(*m, 3000, -1);
    ASSERT_GE(r.spans.size(), 2u);
    EXPECT_LE(r.spans[0].blockStart, 300 + 882 - 1);
    EXPECT_GT(r.spans[0].blockEnd, 300 + 882 - 1);
    EXPECT_EQ(-0.4f, r.spans[0].span.min);
    EXPECT_EQ(0.3f, r.spans[0].span.max);
    EXPECT_EQ(0.0f, r.spans[1].span.min);
    EXPECT_EQ(0.0f, r.spans[1].span.max);
}

// A window without a finite scaled value (NaN, infinities, values that
// overflow when scaled) sends nothing; one finite value is enough.
TEST(Plotter, WindowsWithoutAFiniteValueSendNothing) {
    auto m = dspTools.create("Plotter", scopetest::options(44100.0f, 64));
    const size_t w = 441;
    std::vector<float> in;
    auto window = [&](std::initializer_list<float> values) {
        for (size_t i = 0; i < w; ++i) in.push_back(*(values.begin() + static_cast<ptrdiff_t>(i % values.size())));
    };
    m->setFloat(PIN_RANGE, 0.0f);  // scale 1.0e5: 1e34 overflows to infinity
    window({NaN});                 // nothing
    window({INF});                 // nothing
    window({-INF, INF, NaN});      // nothing
    window({1.0e34f, -1.0e34f});   // nothing
    std::vector<float> oneFinite(w, NaN);
    oneFinite[200] = 2.5e-6f;
    in.insert(in.end(), oneFinite.begin(), oneFinite.end());  // {0.25, 0.25}
    window({INF, -1.0e-6f});                                  // {-0.1, inf}
    m->setAudioSignal(PIN_IN, in);
    const Recording r = scopetest::record(*m, static_cast<int64_t>(in.size()), -1);
    ASSERT_EQ(2u, r.spans.size());
    EXPECT_EQ(2.5e-6f * 1.0e5f, r.spans[0].span.min);
    EXPECT_EQ(2.5e-6f * 1.0e5f, r.spans[0].span.max);
    EXPECT_LE(r.spans[0].blockStart, static_cast<int64_t>(5 * w - 1));
    EXPECT_GT(r.spans[0].blockEnd, static_cast<int64_t>(5 * w - 1));
    EXPECT_EQ(-1.0e-6f * 1.0e5f, r.spans[1].span.min);
    EXPECT_EQ(INF, r.spans[1].span.max);
}

// A window far beyond int32 samples is held at the int32 limit: no span
// arrives, nothing overflows.
TEST(Plotter, HugeWindowSendsNothingForAWhile) {
    for (float ms : {1.0e30f, INF}) {
        auto m = dspTools.create("Plotter", scopetest::options(48000.0f, 64));
        m->setFloat(PIN_WINDOW, ms);
        m->setAudioSignal(PIN_IN, std::vector<float>(20000, 0.5f));
        EXPECT_TRUE(scopetest::record(*m, 20000, -1).spans.empty()) << ms;
    }
}

}  // namespace
