// The comb filter and the fractional delay on their rings, and the short
// convolution with its response from a blob: impulse responses worked out by
// hand, the limits of the delay, and how each settles after its input stops.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
const float NaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> impulse(size_t n = 1, float height = 1.0f) {
    std::vector<float> v(n, 0.0f);
    v[0] = height;
    return v;
}

// ---------------------------------------------------------------------------
// CombFlt's delay: samples / 10, or kHz / 10 in mode 1.

std::unique_ptr<kvhost::ProcessorInstance> comb(float delay, float k, int32_t mode = 0) {
    auto m = dspTools.create("CombFlt");
    m->setAudioConstant(m->pinIndex("Delay"), delay);
    m->setInt(m->pinIndex("Mode"), mode);
    m->setAudioConstant(m->pinIndex("Coefficient"), k);
    return m;
}

// y = x + k (D - x); an integer delay reads its tap alone, so an impulse comes
// back at every multiple of the delay, k times smaller each time.
TEST(CombFlt, WholeDelayRecirculatesTheTapAlone) {
    auto m = comb(0.5f, 0.5f);
    m->setAudioSignal(m->pinIndex("In"), impulse());
    m->render(BLOCK);
    std::vector<float> expected(16, 0.0f);
    expected[0] = 0.5f;
    expected[5] = 0.25f;
    expected[10] = 0.125f;
    expected[15] = 0.0625f;
    EXPECT_EQ(expected, slice(m->output(m->pinIndex("Out")), 0, 16));
}

// t = 2.5: n = 2, a = 1 - 0.5 through the allpass.
TEST(CombFlt, FractionalDelayReadsThroughTheAllpass) {
    auto m = comb(0.25f, 0.5f);
    m->setAudioSignal(m->pinIndex("In"), impulse());
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.5f, 0.0f, 0.125f, 0.1875f, -0.0625f}), slice(m->output(m->pinIndex("Out")), 0, 5));
}

TEST(CombFlt, CoefficientZeroPassesAndOneShutsTheInputOut) {
    const std::vector<float> x = {0.3f, -0.7f, 1.0f, 0.25f};
    auto pass = comb(0.5f, 0.0f);
    pass->setAudioSignal(pass->pinIndex("In"), x);
    pass->render(BLOCK);
    EXPECT_EQ(x, slice(pass->output(pass->pinIndex("Out")), 0, 4));
    // Beyond -1 .. 1 counts as the limit.
    auto closed = comb(0.5f, 7.0f);
    closed->setAudioSignal(closed->pinIndex("In"), x);
    closed->render(BLOCK);
    EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), closed->output(closed->pinIndex("Out")));
}

// Where the impulse returns first (k = 0.5, so at height 0.25).
TEST(CombFlt, DelayBelowOneAboveTheRingOrNotANumberIsLimited) {
    struct Case {
        float delay;
        int32_t mode;
        size_t returnsAt;
    };
    for (const Case& c : {Case{0.0f, 0, 1}, Case{-2.0f, 0, 1}, Case{NaN, 0, 1}, Case{900.0f, 0, 5000},
                          Case{500.0f, 0, 5000}, Case{0.0f, 1, 5000}, Case{-0.1f, 1, 1}, Case{0.8f, 1, 6}}) {
        auto m = comb(c.delay, 0.5f, c.mode);
        m->setAudioSignal(m->pinIndex("In"), impulse());
        m->render(5100);
        const auto& out = m->output(m->pinIndex("Out"));
        // (In mode 1 the rate in kHz, 0.001f * 48000, is a hair above 48.)
        const auto at = std::find_if(out.begin() + 1, out.end(), [](float v) { return std::fabs(v - 0.25f) < 1e-5f; }) -
                        out.begin();
        EXPECT_EQ(static_cast<int64_t>(c.returnsAt), at) << "delay " << c.delay << " mode " << c.mode;
        for (size_t n = 1; n < c.returnsAt; ++n) ASSERT_NEAR(0.0f, out[n], 1e-6f) << "delay " << c.delay << " at " << n;
    }
}

// After the input stops (held at 0) the output rings down; once 5000
// consecutive outputs are below 1e-5 it is reported constant at the end of
// that piece and is 0 from there. A new stream resumes the ring.
TEST(CombFlt, FallsSilentAfterFiveThousandQuietSamples) {
    auto m = comb(0.5f, 0.5f);
    m->setAudioSignal(m->pinIndex("In"), impulse(10));
    m->setAudioSignal(m->pinIndex("In"), impulse(10, 0.5f), 8000);
    m->render(9000);
    const auto& out = m->output(m->pinIndex("Out"));
    size_t lastLoud = 0;
    for (size_t n = 0; n < 8000; ++n)
        if (std::fabs(out[n]) >= 1e-5f) lastLoud = n;
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    const auto silentAt =
        std::find_if(reports.begin(), reports.end(), [](const StreamingReport& r) { return !r.streaming; });
    ASSERT_NE(reports.end(), silentAt);
    ASSERT_NE(reports.end(), silentAt + 1);
    const StreamingReport silent = *silentAt;
    EXPECT_EQ(0, silent.position % BLOCK);
    EXPECT_GE(silent.position, static_cast<int64_t>(lastLoud + 5001));
    EXPECT_LT(silent.position, static_cast<int64_t>(lastLoud + 5001 + BLOCK));
    for (size_t n = static_cast<size_t>(silent.position); n < 8000; ++n) ASSERT_EQ(0.0f, out[n]);
    EXPECT_EQ((StreamingReport{8000, true}), *(silentAt + 1));
    EXPECT_EQ(0.25f, out[8000]);
    EXPECT_EQ(0.125f, out[8005]);
}

// ---------------------------------------------------------------------------
std::unique_ptr<kvhost::ProcessorInstance> fracDelay(float delay) {
    auto m = dspTools.create("FracDelay");
    m->setFloat(m->pinIndex("DelaySamples"), delay);
    return m;
}

TEST(FracDelay, DelayZeroPassesAndHalfASampleUsesAThird) {
    auto pass = fracDelay(0.0f);
    pass->setAudioSignal(pass->pinIndex("In"), {0.5f, -1.0f, 2.0f});
    pass->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.5f, -1.0f, 2.0f}), slice(pass->output(pass->pinIndex("Out")), 0, 3));

    // y = x[n-1] + a (x[n] - y[n-1]), a = (1 - 0.5) / (1 + 0.5).
    auto half = fracDelay(0.5f);
    half->setAudioSignal(half->pinIndex("In"), impulse());
    half->render(BLOCK);
    const float a = 0.5f / 1.5f;
    const float y0 = a * 1.0f;
    const float y1 = 1.0f + a * (0.0f - y0);
    const float y2 = 0.0f + a * (0.0f - y1);
    EXPECT_EQ((std::vector<float>{y0, y1, y2}), slice(half->output(half->pinIndex("Out")), 0, 3));
    EXPECT_NEAR(1.0f / 3.0f, y0, 1e-7f);
}

// Where an impulse comes out, by the delay pin's value.
TEST(FracDelay, DelayIsLimitedToZeroToFiveThousand) {
    for (auto [pin, expected] : {std::pair{-3.0f, 0},
                                 {NaN, 0},
                                 {4999.0f, 4999},
                                 {5000.0f, 5000},
                                 {5000.5f, 5000},
                                 {9000.0f, 5000},
                                 {std::numeric_limits<float>::infinity(), 5000}}) {
        auto m = fracDelay(pin);
        m->setAudioSignal(m->pinIndex("In"), impulse());
        m->render(5001 + BLOCK);
        const auto& out = m->output(m->pinIndex("Out"));
        EXPECT_EQ(1.0f, out[static_cast<size_t>(expected)]) << "delay pin " << pin;
        EXPECT_EQ(1, std::count(out.begin(), out.end(), 1.0f)) << "delay pin " << pin;
        EXPECT_EQ(0, std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f && v != 1.0f; }))
            << "a whole delay reads one tap";
    }
}

// A whole delay gives the input n samples later, bit for bit (NaN payloads,
// signed zeros and infinities included), across the ring's wrap and in pieces
// of every length (a delay event of the same value at odd positions splits
// the blocks). Delays whose fraction is too small to move the allpass
// coefficient off 1 read one tap as well.
TEST(FracDelay, WholeDelaysGiveTheInputLaterBitForBit) {
    const float specials[] = {NaN, -NaN, 0.0f, -0.0f, std::numeric_limits<float>::infinity(), 1e-41f};
    std::vector<float> in = lcgNoise(3 * 5001 + 77, 99u, 1.0f);
    for (size_t i = 0; i < in.size(); i += 97) in[i] = specials[(i / 97) % std::size(specials)];
    const struct {
        float pin;
        size_t samples;
    } cases[] = {{0.0f, 0},   {1.0f, 1},  {63.0f, 63},     {64.0f, 64},
                 {65.0f, 65}, {2e-8f, 0}, {4999.0f, 4999}, {5000.0f, 5000}};
    for (const auto& c : cases) {
        auto m = fracDelay(c.pin);
        m->setAudioSignal(m->pinIndex("In"), in);
        for (int32_t at = 13; at < static_cast<int32_t>(in.size()); at += 301)
            m->setFloat(m->pinIndex("DelaySamples"), c.pin, at);
        m->render(static_cast<int32_t>(in.size()));
        const auto& out = m->output(m->pinIndex("Out"));
        ASSERT_EQ(in.size(), out.size());
        size_t wrong = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const float expected = i < c.samples ? 0.0f : in[i - c.samples];
            if (std::bit_cast<uint32_t>(expected) != std::bit_cast<uint32_t>(out[i]) && wrong++ == 0)
                ADD_FAILURE() << "delay " << c.pin << ", sample " << i << ": " << out[i] << " for " << expected;
        }
        EXPECT_EQ(0u, wrong) << "delay " << c.pin;
    }
}

// After the stop it waits trunc(0.5 + delay) samples, then holds once two
// outputs differ by less than 1e-6, from the end of that piece.
TEST(FracDelay, HoldsItsOutputOnceSettled) {
    auto m = fracDelay(20.4f);
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
    m->setAudioSignal(m->pinIndex("In"), ramp);
    m->setAudioConstant(m->pinIndex("In"), 0.75f, 100);
    m->render(BLOCK * 6);
    const auto& out = m->output(m->pinIndex("Out"));
    const StreamingReport held = lastReport(*m, m->pinIndex("Out"), BLOCK);
    EXPECT_FALSE(held.streaming);
    EXPECT_EQ(0, held.position % BLOCK);
    EXPECT_GE(held.position, 100 + 20);
    EXPECT_NEAR(0.75f, out[static_cast<size_t>(held.position)], 1e-5f);
    for (size_t n = static_cast<size_t>(held.position); n < out.size(); ++n)
        ASSERT_EQ(out[static_cast<size_t>(held.position)], out[n]);
    EXPECT_TRUE(m->asleep());
}

// Holding on a static input, a longer delay reaches ring content from before
// the stop: the output streams again until it has settled once more.
TEST(FracDelay, DelayChangeWhileHoldingStreamsAgain) {
    auto m = fracDelay(2.0f);
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    m->setAudioSignal(m->pinIndex("In"), ramp);
    m->setAudioConstant(m->pinIndex("In"), 100.0f, 100);
    m->setFloat(m->pinIndex("DelaySamples"), 50.0f, BLOCK * 4 + 10);
    m->render(BLOCK * 8);
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{BLOCK * 4 + 10, true}) != reports.end());
    EXPECT_FALSE(reports.back().streaming);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_LT(out[BLOCK * 4 + 20], 100.0f) << "older ramp values come out again";
    EXPECT_EQ(100.0f, out.back());
}

// ---------------------------------------------------------------------------
// ShortConv's response: a blob of float32 taps.

std::vector<uint8_t> bytesOf(const std::vector<float>& taps) {
    std::vector<uint8_t> b(taps.size() * sizeof(float));
    std::memcpy(b.data(), taps.data(), b.size());
    return b;
}

std::unique_ptr<kvhost::ProcessorInstance> conv(const std::vector<float>& taps) {
    auto m = dspTools.create("ShortConv");
    m->setBlob(m->pinIndex("Response"), bytesOf(taps));
    return m;
}

TEST(ShortConv, OutputIsTheDirectConvolution) {
    auto m = conv({1.0f, 0.5f});
    m->setAudioSignal(m->pinIndex("In"), impulse(3));
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{1.0f, 0.5f, 0.0f}), slice(m->output(m->pinIndex("Out")), 0, 3));

    // y[n] = sum h[k] x[n - k], the current input included, across blocks.
    const std::vector<float> h = {0.5f, -0.25f, 2.0f, 0.125f, 1.0f};
    std::vector<float> x(200);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>((n * 37) % 11) - 5.0f;
    auto long_ = conv(h);
    long_->setAudioSignal(long_->pinIndex("In"), x);
    long_->render(200);
    for (size_t n = 0; n < x.size(); ++n) {
        float expected = 0.0f;
        for (size_t k = 0; k < h.size() && k <= n; ++k) expected += h[k] * x[n - k];
        ASSERT_EQ(expected, long_->output(long_->pinIndex("Out"))[n]) << n;
    }
}

// The block routine scatters several samples per pass; every partial sum must
// still take its products in the order one sample at a time adds them, which
// values without exact float sums reveal: compare against that plain model,
// through the input stopping and the hold that follows.
TEST(ShortConv, PassesOverSeveralSamplesAddInTheOrderOfOneAtATime) {
    for (int32_t taps : {1, 2, 3, 4, 5, 7, 64, 1024}) {
        for (int32_t blockSize : {1, 3, 64}) {
            SCOPED_TRACE(testing::Message() << taps << " taps, blocks of " << blockSize);
            std::vector<float> h(static_cast<size_t>(taps));
            for (int32_t k = 0; k < taps; ++k)
                h[static_cast<size_t>(k)] = std::sin(0.37f * static_cast<float>(k) + 0.1f) / (1.0f + 0.01f * k);
            const int64_t streamed = 3 * static_cast<int64_t>(taps) + 101;
            const int64_t total = streamed + taps + 50;
            std::vector<float> x(static_cast<size_t>(streamed));
            for (size_t n = 0; n < x.size(); ++n)
                x[n] = std::cos(0.113f * static_cast<float>(n)) * 0.7f + 0.01f * static_cast<float>(n % 5);

            kvhost::InstanceOptions options;
            options.blockSize = blockSize;
            auto m = dspTools.create("ShortConv", options);
            m->setBlob(m->pinIndex("Response"), bytesOf(h));
            m->setAudioSignal(m->pinIndex("In"), x);
            m->render(total);

            std::vector<float> acc(static_cast<size_t>(taps), 0.0f);
            int32_t w = 0;
            int64_t countdown = -1;
            float held = 0.0f;
            for (int64_t n = 0; n < total; ++n) {
                float y;
                if (countdown == 0) {
                    y = held;
                } else {
                    const float in = n < streamed ? x[static_cast<size_t>(n)] : 0.0f;
                    for (int32_t k = 0; k < taps; ++k)
                        acc[static_cast<size_t>((w + k) % taps)] += h[static_cast<size_t>(k)] * in;
                    y = acc[static_cast<size_t>(w)];
                    acc[static_cast<size_t>(w)] = 0.0f;
                    w = (w + 1) % taps;
                    if (n + 1 == streamed)
                        countdown = taps;  // the stream stops after this sample
                    else if (countdown > 0 && --countdown == 0)
                        held = y;
                }
                ASSERT_EQ(y, m->output(m->pinIndex("Out"))[static_cast<size_t>(n)]) << "sample " << n;
            }
        }
    }
}

// Chunks of many input samples share one pass over the partial sums; around
// the chunk length, at block sizes that cut chunks anywhere, and with
// non-finite values in the input and the taps, every output stays what adding
// one sample at a time gives (NaNs compare as NaN: which one a sum of two keeps
// follows the operand order the compiler picks).
TEST(ShortConv, ChunkedPassesMatchOneSampleAtATimeAtAnySplit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t taps : {15, 16, 17, 33, 100, 511, 512, 513, 1024}) {
        for (int32_t blockSize : {16, 17, 50, 64}) {
            SCOPED_TRACE(testing::Message() << taps << " taps, blocks of " << blockSize);
            kvtest::Lcg lcg{static_cast<uint32_t>(taps * 100 + blockSize)};
            std::vector<float> h(static_cast<size_t>(taps));
            for (float& v : h) v = lcg.signedUnit();
            if (taps > 100) h[static_cast<size_t>(taps / 3)] = inf;  // NaN once it meets a 0 input
            const int64_t total = 2 * static_cast<int64_t>(taps) + 300;
            std::vector<float> x(static_cast<size_t>(total));
            for (float& v : x) v = lcg.signedUnit() * 0.5f;
            x[static_cast<size_t>(total / 2)] = nan;
            x[static_cast<size_t>(total / 3)] = -inf;
            for (size_t n = 7; n < x.size(); n += 97) x[n] = -0.0f;

            kvhost::InstanceOptions options;
            options.blockSize = blockSize;
            auto m = dspTools.create("ShortConv", options);
            m->setBlob(m->pinIndex("Response"), bytesOf(h));
            m->setAudioSignal(m->pinIndex("In"), x);
            m->render(total);

            std::vector<float> acc(static_cast<size_t>(taps), 0.0f);
            int32_t w = 0;
            for (int64_t n = 0; n < total; ++n) {
                const float in = x[static_cast<size_t>(n)];
                for (int32_t k = 0; k < taps; ++k)
                    acc[static_cast<size_t>((w + k) % taps)] += h[static_cast<size_t>(k)] * in;
                const float y = acc[static_cast<size_t>(w)];
                acc[static_cast<size_t>(w)] = 0.0f;
                w = (w + 1) % taps;
                const float got = m->output(m->pinIndex("Out"))[static_cast<size_t>(n)];
                ASSERT_TRUE(std::bit_cast<uint32_t>(y) == std::bit_cast<uint32_t>(got) ||
                            (std::isnan(y) && std::isnan(got)))
                    << "sample " << n << ": " << y << " against " << got;
            }
        }
    }
}

TEST(ShortConv, ResponseLengthIsOneToAThousandAndTwentyFourTaps) {
    // Fewer than 4 bytes: a single tap of 1.0.
    for (size_t size : {0u, 3u}) {
        auto m = dspTools.create("ShortConv");
        m->setBlob(m->pinIndex("Response"), std::vector<uint8_t>(size, 0x40));
        m->setAudioSignal(m->pinIndex("In"), {0.5f, -2.0f});
        m->render(BLOCK);
        EXPECT_EQ((std::vector<float>{0.5f, -2.0f}), slice(m->output(m->pinIndex("Out")), 0, 2)) << size << " bytes";
    }
    // 4100 bytes: 1025 whole taps, of which the first 1024 are used.
    auto m = dspTools.create("ShortConv");
    m->setBlob(m->pinIndex("Response"), bytesOf(std::vector<float>(1025, 1.0f)));
    m->setAudioSignal(m->pinIndex("In"), impulse(1100));
    m->render(1100);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(1024, std::count(out.begin(), out.end(), 1.0f));
    EXPECT_EQ(1.0f, out[1023]);
    EXPECT_EQ(0.0f, out[1024]);
}

// A new response restarts from empty partial sums.
TEST(ShortConv, NewResponseDiscardsThePartialSums) {
    auto m = conv({1.0f, 1.0f, 1.0f});
    m->setAudioSignal(m->pinIndex("In"), impulse(20));
    m->setBlob(m->pinIndex("Response"), bytesOf({2.0f, 2.0f}), 1);
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{1.0f, 0.0f, 0.0f}), slice(m->output(m->pinIndex("Out")), 0, 3));
}

// With 3 taps, three more samples are convolved after the stop; the third is
// the first sample reported constant and the rest carries it.
TEST(ShortConv, HoldsTheSettledValueAfterTheInputStops) {
    auto m = conv({1.0f, 1.0f, 1.0f});
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 2.0f, 3.0f, 4.0f});
    m->setAudioConstant(m->pinIndex("In"), 0.5f, 4);
    m->render(BLOCK * 3);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ((std::vector<float>{1.0f, 3.0f, 6.0f, 9.0f, 7.5f, 5.0f, 1.5f, 1.5f}), slice(out, 0, 8));
    EXPECT_EQ((StreamingReport{6, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    EXPECT_EQ(std::vector<float>(out.size() - 6, 1.5f), slice(out, 6, out.size() - 6));
    EXPECT_TRUE(m->asleep());
}

// Holding, a new response gives a new settled value: it convolves again for
// the new response's length and then holds that value.
TEST(ShortConv, NewResponseWhileHoldingConvolvesAgain) {
    auto m = conv({1.0f, 1.0f, 1.0f});
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 2.0f, 3.0f, 4.0f});
    m->setAudioConstant(m->pinIndex("In"), 0.5f, 4);
    m->setBlob(m->pinIndex("Response"), bytesOf({2.0f, 2.0f}), 100);
    m->render(BLOCK * 4);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(1.5f, out[99]);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 2.0f}), slice(out, 100, 3));
    EXPECT_EQ(2.0f, out.back());
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{100, true}) != reports.end());
    EXPECT_EQ((StreamingReport{101, false}), reports.back());
}

}  // namespace
