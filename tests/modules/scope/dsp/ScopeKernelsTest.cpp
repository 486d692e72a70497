// The capture and measurement kernels directly, where the module tests cannot
// reach: sizes from any rate, a frame resized below its index (the host layer
// never changes an instance's rate), and window lengths beyond int32.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "modules/scope/dsp/FrameCapture.h"
#include "modules/scope/dsp/SpanWindow.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(FrameCapture, FrameSizeFromRate) {
    const struct {
        float rate;
        int32_t points;
    } cases[] = {{44100.0f, 1470},
                 {48000.0f, 1600},
                 {96000.0f, 3200},
                 {30.0f, 1},
                 {29.9f, 0},
                 {0.0f, 0},
                 {-48000.0f, 0},
                 {NaN, 0},
                 {1000000.0f, 33333},
                 {1966080.0f, 65536},
                 {1966110.0f, 65536},
                 {1.0e10f, scope::MAX_FRAME_POINTS},
                 {1.0e30f, scope::MAX_FRAME_POINTS},
                 {INF, scope::MAX_FRAME_POINTS}};
    for (const auto& c : cases) EXPECT_EQ(c.points, scope::frameSizeFor(c.rate)) << c.rate;
    EXPECT_EQ(65536, scope::MAX_FRAME_POINTS);
}

TEST(FrameCapture, IncrementIsFrequencyOverRateAtMostOne) {
    EXPECT_EQ(50.0f / 44100.0f, scope::SweepPhase::incrementFor(44100.0f, 50.0f));
    EXPECT_EQ(1.0f, scope::SweepPhase::incrementFor(44100.0f, 1.0e9f));
    EXPECT_EQ(1.0f, scope::SweepPhase::incrementFor(44100.0f, NaN));
    EXPECT_EQ(-50.0f / 44100.0f, scope::SweepPhase::incrementFor(44100.0f, -50.0f));
    for (float rate : {0.0f, -1.0f, NaN}) EXPECT_EQ(0.0f, scope::SweepPhase::incrementFor(rate, 50.0f)) << rate;
}

// Feeds x = y = the sample number, so each point tells where it came from.
struct Feed {
    scope::FrameCapture capture;
    scope::SweepPhase sweep;
    float next = 0.0f;
    // Captures n samples; returns the sample numbers at which frames completed.
    std::vector<float> run(int32_t n) {
        std::vector<float> in(static_cast<size_t>(n));
        for (auto& v : in) v = next++;
        std::vector<float> completedAt;
        for (int32_t done = 0; done < n;) {
            done += capture.capture<false>(sweep, in.data() + done, in.data() + done, n - done);
            EXPECT_LE(capture.index(), capture.size());
            if (capture.complete()) {
                completedAt.push_back(in[static_cast<size_t>(done - 1)]);
                capture.restart();
            }
        }
        return completedAt;
    }
};

// A frame that shrinks to or below the current index restarts: the next
// point goes to entry 0 and the next frame is a whole new frame.
TEST(FrameCapture, ShrinkBelowTheIndexRestartsTheFrame) {
    for (int32_t newSize : {800, 1000}) {
        Feed f;
        f.capture.resize(1600);
        f.run(1000);
        ASSERT_EQ(1000, f.capture.index());
        f.capture.resize(newSize);
        EXPECT_EQ(0, f.capture.index()) << newSize;
        EXPECT_EQ((std::vector<float>{1000.0f + static_cast<float>(newSize) - 1.0f}), f.run(newSize)) << newSize;
        EXPECT_EQ(1000.0f, f.capture.points()[0].x);
        EXPECT_EQ(newSize * 8, f.capture.byteSize());
    }
}

// A frame that shrinks above the index, or grows, keeps its points and index.
TEST(FrameCapture, ResizeAboveTheIndexKeepsThePartialFrame) {
    for (int32_t newSize : {1001, 3200}) {
        Feed f;
        f.capture.resize(1600);
        f.run(1000);
        f.capture.resize(newSize);
        EXPECT_EQ(1000, f.capture.index());
        EXPECT_EQ(999.0f, f.capture.points()[999].y);
        EXPECT_EQ((std::vector<float>{static_cast<float>(newSize) - 1.0f}), f.run(newSize - 1000)) << newSize;
    }
}

// Size 0 captures nothing and completes no frame; the sweep still runs.
TEST(FrameCapture, SizeZeroCapturesNothing) {
    Feed f;
    f.sweep.increment = 0.25f;
    EXPECT_TRUE(f.run(1001).empty());
    EXPECT_EQ(0, f.capture.index());
    EXPECT_EQ(0.25f, f.sweep.phase);  // 1001 steps of a quarter
    f.capture.resize(1600);
    f.run(10);
    f.capture.resize(0);
    EXPECT_EQ(0, f.capture.index());
    EXPECT_TRUE(f.run(5000).empty());
}

TEST(SpanWindow, WindowLength) {
    const struct {
        float ms, rate;
        int32_t samples;
    } cases[] = {{10.0f, 44100.0f, 441},
                 {100.0f, 44100.0f, 4410},
                 {1.0f, 44100.0f, 441},
                 {NaN, 44100.0f, 441},
                 {-INF, 44100.0f, 441},
                 {10.0f, 50.0f, 1},
                 {10.0f, 0.0f, 1},
                 {10.0f, NaN, 1},
                 {10.0f, -48000.0f, 1},
                 {1.0e30f, 48000.0f, INT32_MAX},
                 {INF, 48000.0f, INT32_MAX},
                 {40000.0f, 48000.0f, 1920000},
                 {16777216.0f, 128000.0f, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(c.samples, scope::plotterWindowLength(c.ms, c.rate)) << c.ms << " " << c.rate;
}

TEST(SpanWindow, Scale) {
    EXPECT_EQ(1.0f, scope::plotterScale(10.0f));
    EXPECT_EQ(2.0f, scope::plotterScale(5.0f));
    EXPECT_EQ(0.0f, scope::plotterScale(INF));
    for (float range : {0.0f, -3.0f, 0.00009f, NaN, -INF}) EXPECT_EQ(1.0e5f, scope::plotterScale(range)) << range;
}

// The window holds at least one sample; a new length restarts the count only.
TEST(SpanWindow, LengthAtLeastOneAndExtremesKeptAcrossAChange) {
    scope::SpanWindow w;
    EXPECT_EQ(1000, w.length());
    const float in[] = {0.5f, -0.25f, 0.125f};
    EXPECT_EQ(2, w.measure(in, 2, 1.0f));
    for (int32_t length : {0, -5}) {
        w.setLength(length);
        EXPECT_EQ(1, w.length());
    }
    EXPECT_EQ(1, w.measure(in + 2, 1, 1.0f));
    ASSERT_TRUE(w.complete());
    EXPECT_EQ(-0.25f, w.span().min);
    EXPECT_EQ(0.5f, w.span().max);
}

// measure against the per-sample step written out plainly, bit for bit, for
// every chunk length from 0 to 40 after prefixes that leave different
// extremes: signed zeros (the first of +0 and -0 must stay), NaN, infinities,
// values the scale takes past the float range, and noise.
TEST(SpanWindow, ChunksGiveTheExtremesOfThePlainStepBitForBit) {
    struct Plain {
        float lo = scope::SpanWindow::NO_MIN, hi = scope::SpanWindow::NO_MAX;
        bool finite = false;
        void take(float x, float scale) {
            const float v = x * scale;
            if (v > hi) hi = v;
            if (v < lo) lo = v;
            finite = finite || std::fabs(v) <= std::numeric_limits<float>::max();
        }
    };
    const float edges[] = {0.0f, -0.0f, NaN, INF, -INF, 3.0e38f, -3.0e38f, 1.0e-40f, 0.25f, -0.25f};
    const struct {
        const char* name;
        std::vector<float> prefix;
        uint32_t edgeEvery;  // an edge value in place of noise every so many samples (0: zeros and halves)
        float scale;
    } cases[] = {
        {"zerosOfBothSigns", {}, 0, 1.0f},
        {"zerosAfterAPositiveZero", {0.0f}, 0, 1.0f},
        {"zerosAfterANegativeZero", {-0.0f}, 0, 1.0f},
        {"noiseWithEdges", {}, 3, 1.0f},
        {"noiseWithEdgesAfterNaN", {NaN, NaN}, 5, 1.0f},
        {"scaledPastTheRange", {0.5f}, 4, 1.0e5f},
        {"nothingFinite", {INF}, 1, 1.0e30f},
    };
    uint32_t state = 12345u;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (const auto& c : cases) {
        for (int32_t length = 0; length <= 40; ++length) {
            std::vector<float> in(static_cast<size_t>(length));
            for (float& x : in) {
                const uint32_t r = next();
                if (c.edgeEvery == 0)
                    x = std::array{0.0f, -0.0f, 0.5f, -0.5f}[(r >> 9) % 4];
                else if ((r >> 8) % c.edgeEvery == 0)
                    x = edges[(r >> 16) % std::size(edges)];
                else
                    x = static_cast<float>(static_cast<int32_t>(r)) / 2147483648.0f;
            }
            scope::SpanWindow w;
            w.setLength(100000);
            Plain p;
            for (float x : c.prefix) p.take(x, c.scale);
            if (!c.prefix.empty()) w.measure(c.prefix.data(), static_cast<int32_t>(c.prefix.size()), c.scale);
            for (float x : in) p.take(x, c.scale);
            EXPECT_EQ(length, w.measure(in.data(), length, c.scale));
            EXPECT_EQ(std::bit_cast<uint32_t>(p.hi), std::bit_cast<uint32_t>(w.span().max)) << c.name << " " << length;
            EXPECT_EQ(std::bit_cast<uint32_t>(p.lo), std::bit_cast<uint32_t>(w.span().min)) << c.name << " " << length;
            EXPECT_EQ(p.finite, w.hasFiniteValue()) << c.name << " " << length;
        }
    }
}

}  // namespace
