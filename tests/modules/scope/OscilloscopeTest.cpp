// The two oscilloscopes' processor parts through the host layer: frame sizes
// and send positions, the sweep, XY capture, mode switches, clear, frame
// sizes of 0 and blocks before the frame is sized.
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "tests/modules/scope/ScopeRecording.h"
#include "tests/sanitizer/Sanitizers.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using scopetest::Recording;
using scopetest::SentFrame;

namespace {

const ModuleSet dspTools("DspToolModules");

const int32_t PIN_X = kvtest::describedPin("DspToolModules", "Oscilloscope", "X");
const int32_t PIN_Y = kvtest::describedPin("DspToolModules", "Oscilloscope", "Y");
const int32_t PIN_MODE = kvtest::describedPin("DspToolModules", "Oscilloscope", "Mode");
const int32_t PIN_FREQUENCY = kvtest::describedPin("DspToolModules", "Oscilloscope", "Frequency");
const int32_t PIN_CLEAR = kvtest::describedPin("DspToolModules", "Oscilloscope", "Clear");
constexpr int32_t MODE_SWEEP = 0, MODE_XY = 1;

int32_t framePin(const std::string& id) { return id == "Oscilloscope" ? 5 : 4; }

std::vector<float> noise(uint32_t seed, int64_t n) {
    std::vector<float> out(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = hashNoise(seed, i);
    return out;
}

// The sweep's x after each of `n` samples, by the capture rule in float:
// phase += increment, wrapped once at 1; x = 2 * phase - 1.
std::vector<float> sweepX(float rate, float frequency, int64_t n) {
    const float increment = std::min(rate, frequency) / rate;
    std::vector<float> x(static_cast<size_t>(n));
    float phase = 0.0f;
    for (auto& v : x) {
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
        v = 2.0f * phase - 1.0f;
    }
    return x;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every point of `frame` is (x[n], y[n]) for n from `first` on.
void expectPoints(const SentFrame& frame, int64_t first, const std::vector<float>& x, const std::vector<float>& y) {
    for (size_t i = 0; i < frame.pointCount(); ++i) {
        const auto n = static_cast<size_t>(first) + i;
        const auto p = frame.point(i);
        ASSERT_TRUE(sameBits(x[n], p.x) && sameBits(y[n], p.y))
            << "point " << i << " of the frame sent at " << frame.time << ": (" << p.x << ", " << p.y << "), expected ("
            << x[n] << ", " << y[n] << ")";
    }
}

// ---------------------------------------------------------------------------

struct RateCase {
    std::string id;
    float rate;
    int32_t points;
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.id << " at " << c.rate << " Hz"; }
};

class FrameSizes : public testing::TestWithParam<RateCase> {};

// XY mode: each frame holds int(rate / 30) points, (x, y) of consecutive
// samples, and is sent at the sample that completes it. At the start the
// output publishes its empty blob (graph start); "Oscilloscope" also sends
// its first empty frame there, "Oscilloscope2" none.
TEST_P(FrameSizes, FramesHoldRateOver30PointsSentAtTheirLastSample) {
    const RateCase& c = GetParam();
    auto m = dspTools.create(c.id, scopetest::options(c.rate, 64));
    const int64_t length = c.points * 3 + c.points / 2;
    const auto x = noise(1, length), y = noise(2, length);
    m->setInt(PIN_MODE, MODE_XY);
    m->setAudioSignal(PIN_X, x);
    m->setAudioSignal(PIN_Y, y);
    const Recording r = scopetest::record(*m, length, framePin(c.id));

    const std::vector<int64_t> empties(c.id == "Oscilloscope" ? 2 : 1, 0);
    EXPECT_EQ(empties, r.emptyFrameTimes());
    const auto frames = r.nonEmptyFrames();
    ASSERT_EQ(3u, frames.size());
    for (int64_t k = 0; k < 3; ++k) {
        const auto& f = frames[static_cast<size_t>(k)];
        EXPECT_EQ((k + 1) * c.points - 1, f.time);
        ASSERT_EQ(static_cast<size_t>(c.points) * 8, f.bytes.size());
        expectPoints(f, k * c.points, x, y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, FrameSizes,
    testing::Values(RateCase{"Oscilloscope", 44100.0f, 1470}, RateCase{"Oscilloscope", 48000.0f, 1600},
                    RateCase{"Oscilloscope", 96000.0f, 3200}, RateCase{"Oscilloscope2", 44100.0f, 1470},
                    RateCase{"Oscilloscope2", 48000.0f, 1600}, RateCase{"Oscilloscope2", 96000.0f, 3200}),
    [](const auto& info) { return caseName(info.param.id, "_", info.param.rate); });

// ---------------------------------------------------------------------------

struct SweepCase {
    const char* name;
    float frequency;
};

class Sweep : public testing::TestWithParam<SweepCase> {};

// Sweep mode at 44.1 kHz: x follows the sawtooth of the set frequency (at
// most the rate) across frames, y is input 1.
TEST_P(Sweep, XFollowsTheSawtoothAcrossFrames) {
    const float rate = 44100.0f;
    auto m = dspTools.create("Oscilloscope2", scopetest::options(rate, 64));
    const int64_t length = 1470 * 2;
    const auto y = noise(3, length);
    m->setInt(PIN_MODE, MODE_SWEEP);
    m->setFloat(PIN_FREQUENCY, GetParam().frequency);
    m->setAudioSignal(PIN_X, noise(4, length));  // not read in sweep mode
    m->setAudioSignal(PIN_Y, y);
    const auto frames = scopetest::record(*m, length, framePin("Oscilloscope2")).nonEmptyFrames();
    ASSERT_EQ(2u, frames.size());
    const auto x = sweepX(rate, GetParam().frequency, length);
    expectPoints(frames[0], 0, x, y);
    expectPoints(frames[1], 1470, x, y);

    const float f = GetParam().frequency;
    if (f == 50.0f) {
        // 882 samples per sweep: x climbs from near -1 to near +1 and jumps back.
        std::vector<size_t> wraps;
        for (size_t n = 1; n < x.size(); ++n)
            if (x[n] < x[n - 1]) wraps.push_back(n);
        ASSERT_EQ(3u, wraps.size());
        EXPECT_NEAR(882.0, static_cast<double>(wraps[0]), 1.0);
        EXPECT_NEAR(882.0, static_cast<double>(wraps[1] - wraps[0]), 1.0);
        EXPECT_NEAR(-1.0f, x[wraps[0]], 0.01f);
        EXPECT_NEAR(1.0f, x[wraps[0] - 1], 0.01f);
    } else if (f >= rate || f == 0.0f || std::isnan(f)) {
        // An increment of 1 (or 0) leaves the phase at 0: x stays at -1.
        for (const auto& frame : frames)
            for (size_t i = 0; i < frame.pointCount(); ++i) ASSERT_EQ(-1.0f, frame.point(i).x) << i;
    } else if (f < 0.0f) {
        // The phase falls without wrapping: x drops below -1 for good.
        EXPECT_LT(frames[1].point(0).x, frames[0].point(0).x);
        EXPECT_LT(frames[0].point(0).x, -1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Scopes, Sweep,
                         testing::Values(SweepCase{"Hz50", 50.0f}, SweepCase{"Hz1000p5", 1000.5f},
                                         SweepCase{"AtTheRate", 44100.0f}, SweepCase{"AboveTheRate", 1.0e9f},
                                         SweepCase{"Zero", 0.0f}, SweepCase{"Negative", -50.0f},
                                         SweepCase{"NaN", std::numeric_limits<float>::quiet_NaN()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mode switch takes effect at the event's sample, inside a block, and a
// frame holds points of both modes; the sweep ran on during XY mode. A new
// frequency applies from its sample on.
TEST(Oscilloscope, ModeAndFrequencySwitchMidBlock) {
    const float rate = 44100.0f;
    for (const std::string id : {"Oscilloscope", "Oscilloscope2"}) {
        auto m = dspTools.create(id, scopetest::options(rate, 64));
        const int64_t length = 1470 * 2;
        const auto xIn = noise(5, length), y = noise(6, length);
        m->setInt(PIN_MODE, MODE_XY);
        m->setInt(PIN_MODE, MODE_SWEEP, 1000);    // sample 40 of block 15
        m->setFloat(PIN_FREQUENCY, 75.0f, 1300);  // while sweeping
        m->setInt(PIN_MODE, 7, 2000);             // any value but 0 is XY
        m->setAudioSignal(PIN_X, xIn);
        m->setAudioSignal(PIN_Y, y);
        const auto frames = scopetest::record(*m, length, framePin(id)).nonEmptyFrames();
        ASSERT_EQ(2u, frames.size()) << id;

        // The reference phase: 50 Hz (the default) until 1300, then 75 Hz.
        std::vector<float> x(xIn);
        float phase = 0.0f;
        for (int64_t n = 0; n < length; ++n) {
            phase += std::min(rate, n < 1300 ? 50.0f : 75.0f) / rate;
            if (phase >= 1.0f) phase -= 1.0f;
            if (n >= 1000 && n < 2000) x[static_cast<size_t>(n)] = 2.0f * phase - 1.0f;
        }
        expectPoints(frames[0], 0, x, y);
        expectPoints(frames[1], 1470, x, y);
        EXPECT_TRUE(sameBits(xIn[999], frames[0].point(999).x)) << id;
        EXPECT_FALSE(sameBits(xIn[1000], frames[0].point(1000).x)) << id;
    }
}

// Each update of clear to true sends one empty frame at the event's sample;
// an update to false sends nothing, and the frame under construction goes on.
TEST(Oscilloscope, ClearSendsAnEmptyFrameAtItsSample) {
    auto m = dspTools.create("Oscilloscope", scopetest::options(48000.0f, 64));
    const int64_t length = 1600 * 2;
    const auto x = noise(7, length), y = noise(8, length);
    m->setInt(PIN_MODE, MODE_XY);
    m->setBool(PIN_CLEAR, true, 100);
    m->setBool(PIN_CLEAR, false, 230);
    m->setBool(PIN_CLEAR, true, 1701);
    m->setBool(PIN_CLEAR, true, 1702);
    m->setAudioSignal(PIN_X, x);
    m->setAudioSignal(PIN_Y, y);
    const Recording r = scopetest::record(*m, length, framePin("Oscilloscope"));
    EXPECT_EQ((std::vector<int64_t>{0, 0, 100, 1701, 1702}), r.emptyFrameTimes());
    const auto frames = r.nonEmptyFrames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1599, frames[0].time);
    EXPECT_EQ(3199, frames[1].time);
    expectPoints(frames[0], 0, x, y);
    expectPoints(frames[1], 1600, x, y);
}

// ---------------------------------------------------------------------------
// Frame size 0 and blocks before the frame is sized

// Below 30 Hz a frame would hold no point: nothing is captured or sent.
TEST(Oscilloscope, BelowThirtyHertzNoFrameIsSent) {
    for (const std::string id : {"Oscilloscope", "Oscilloscope2"})
        for (float rate : {29.9f, 20.0f, 1.0f}) {
            auto m = dspTools.create(id, scopetest::options(rate, 64));
            m->setInt(PIN_MODE, MODE_XY);
            m->setAudioSignal(PIN_X, noise(9, 1000));
            m->setAudioSignal(PIN_Y, noise(10, 1000));
            const Recording r = scopetest::record(*m, 1000, framePin(id));
            EXPECT_TRUE(r.nonEmptyFrames().empty()) << id << " at " << rate;
            EXPECT_EQ(id == "Oscilloscope" ? 2u : 1u, r.frames.size()) << id << " at " << rate;
        }
}

// Blocks processed before the first pinsUpdated (no event list) capture
// nothing; once the values arrive, frames start from the next sample.
TEST(Oscilloscope, BlocksBeforeTheFrameIsSizedCaptureNothing) {
    for (const std::string id : {"Oscilloscope", "Oscilloscope2"}) {
        auto m = dspTools.create(id, scopetest::options(48000.0f, 64));
        for (int k = 0; k < 30; ++k) {
            for (int32_t pin : {PIN_X, PIN_Y}) std::fill(m->buffer(pin).begin(), m->buffer(pin).end(), 0.5f);
            m->processRaw(64, nullptr);
        }
        EXPECT_TRUE(m->host().callsOf(kvhost::CallKind::PinValue).empty()) << id;
        m->host().clearCalls();
        const int64_t start = m->samplePosition();
        const auto y = noise(11, 1600);
        m->setInt(PIN_MODE, MODE_XY, start);
        m->setAudioSignal(PIN_X, y, start);
        m->setAudioSignal(PIN_Y, y, start);
        const Recording r = scopetest::record(*m, 1600, framePin(id));
        EXPECT_EQ(std::vector<int64_t>(id == "Oscilloscope" ? 1 : 0, start), r.emptyFrameTimes()) << id;
        const auto frames = r.nonEmptyFrames();
        ASSERT_EQ(1u, frames.size()) << id;
        EXPECT_EQ(start + 1599, frames[0].time) << id;
        expectPoints(frames[0], 0, y, y);
    }
}

// Limits the address space of this (forked) process to its current size plus `extra`.
bool limitAddressSpace(size_t extra) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const struct rlimit rl { limit, limit };
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

// Frames as the host layer hands them to a tap: whole, however large.
struct FrameTap final : kvhost::SentValueTap {
    FrameTap(kvhost::ProcessorInstance& instance, int32_t pin) : instance(instance), pin(pin) {
        instance.host().addTap(this);
    }
    ~FrameTap() override { instance.host().removeTap(this); }
    void valueSent(int32_t sentPin, int32_t position, std::span<const uint8_t> bytes) override {
        if (sentPin == pin && !bytes.empty())
            frames.push_back({instance.samplePosition() + position, {bytes.begin(), bytes.end()}});
    }
    kvhost::ProcessorInstance& instance;
    int32_t pin;
    std::vector<SentFrame> frames;
};

// At 10 GHz int(rate / 30) would be 333 million points (2.7 GB). A frame
// holds at most 65536 points, so with 64 MB of address space to spare the
// scope sizes its frame, sends a full frame every 65536 samples, and nothing
// escapes the block routine.
TEST(Oscilloscope, AnAbsurdRateKeepsTheFrameBounded) {
    if (kvtest::underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run with a limited address space";
    constexpr int64_t MAX_POINTS = 65536;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::string id : {"Oscilloscope", "Oscilloscope2"}) {
        EXPECT_EXIT(
            {
                auto m = dspTools.create(id, scopetest::options(1e10f, 4096));
                m->host().setRecording(false);
                FrameTap tap(*m, framePin(id));
                m->setInt(PIN_MODE, MODE_XY);
                m->setAudioConstant(PIN_X, 0.25f);
                m->setAudioConstant(PIN_Y, -0.5f);
                if (!limitAddressSpace(64u << 20)) std::_Exit(3);
                try {
                    while (m->samplePosition() < 2 * MAX_POINTS + 100) m->renderBlock();
                } catch (...) {
                    std::_Exit(4);  // an exception left the module
                }
                if (tap.frames.size() != 2) std::_Exit(5);
                for (int64_t k = 0; k < 2; ++k) {
                    const SentFrame& f = tap.frames[static_cast<size_t>(k)];
                    if (f.time != (k + 1) * MAX_POINTS - 1 || f.pointCount() != MAX_POINTS) std::_Exit(6);
                    const auto last = f.point(MAX_POINTS - 1);
                    if (last.x != 0.25f || last.y != -0.5f) std::_Exit(7);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << id;
    }
}

}  // namespace
