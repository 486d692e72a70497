// Whole-sample delay through the 5001-entry ring, its settling after the input
// stops, and the latency reporter.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;

// Creates a Latency instance with DelaySamples set before anything is rendered, so the delay holds
// from sample 0.
std::unique_ptr<kvhost::ProcessorInstance> latency(int32_t delay) {
    auto m = dspTools.create("Latency");
    m->setInt(m->pinIndex("DelaySamples"), delay);
    return m;
}

// With delay 3, input sample i comes out at i + 3. The first three outputs come from the ring's
// initial zeros. Sample 8 is 0 because the five-sample input has ended by then.
TEST(Latency, DelaysByWholeSamples) {
    auto m = latency(3);
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    m->render(BLOCK);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f}),
              slice(m->output(m->pinIndex("Out")), 0, 9));

    auto none = latency(0);
    none->setAudioSignal(none->pinIndex("In"), {1.0f, -2.0f, 3.5f});
    none->render(BLOCK);
    EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 3.5f}), slice(none->output(none->pinIndex("Out")), 0, 3));
}

// An impulse at sample 0 comes out at the delay in force.
TEST(Latency, DelayIsLimitedToTheRing) {
    // A requested delay of 9000 is clamped to 5000, and -4 is clamped to 0. Rendering 5001 + BLOCK
    // samples makes sure an impulse at 5000 still lands in the output. If no 1.0 is found,
    // std::find returns the end, so `at` equals the output size and the check fails.
    for (auto [pin, expected] :
         {std::pair{9000, 5000}, std::pair{5000, 5000}, std::pair{-4, 0}, std::pair{4999, 4999}}) {
        auto m = latency(pin);
        m->setAudioSignal(m->pinIndex("In"), {1.0f});
        m->render(5001 + BLOCK);
        const auto& out = m->output(m->pinIndex("Out"));
        const auto at = std::find(out.begin(), out.end(), 1.0f) - out.begin();
        EXPECT_EQ(expected, at) << "delay pin " << pin;
    }
}

TEST(Latency, NewDelayMovesTheTapAndKeepsTheRing) {
    auto m = latency(2);
    std::vector<float> ramp(20);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    m->setAudioSignal(m->pinIndex("In"), ramp);
    // The third argument is the sample position where the new delay takes effect. Here the delay
    // is 2 before sample 10 and 5 from sample 10 on.
    m->setInt(m->pinIndex("DelaySamples"), 5, 10);
    m->render(BLOCK);
    // At 10 the tap jumps from 2 back to 5 behind: 8, 9, then 6, 7, ...
    EXPECT_EQ((std::vector<float>{7.0f, 8.0f, 6.0f, 7.0f}), slice(m->output(m->pinIndex("Out")), 8, 4));
}

// The delay line as it ran sample by sample: write, read delay behind, advance.
struct DelayModel {
    // 5001 slots let the largest delay, 5000, reach the oldest sample still held.
    static constexpr int32_t LENGTH = 5001;
    // The ring starts at zero, so the first `delay` outputs are 0.
    std::vector<float> ring = std::vector<float>(LENGTH, 0.0f);
    // Write index, wrapping at LENGTH. It doubles as the current sample's slot.
    int32_t w = 0;
    int32_t delay = 0;

    // Clamps to 0 .. 5000, the same range DelayIsLimitedToTheRing expects from the module.
    void setDelay(int32_t pin) { delay = pin > 5000 ? 5000 : (pin < 0 ? 0 : pin); }
    // The slot is written before the read, so delay 0 returns `in` itself. Example: w = 2 and
    // delay = 5 give r = 2 - 5 + 5001 = 4998. The write index moves on only after the read index
    // has been taken.
    float step(float in) {
        ring[static_cast<size_t>(w)] = in;
        const int32_t r = w - delay < 0 ? w - delay + LENGTH : w - delay;
        w = w + 1 == LENGTH ? 0 : w + 1;
        return ring[static_cast<size_t>(r)];
    }
};

// Longer sweeps by hand: KV_EXACTNESS_SCALE=100.
int64_t sweepScale() {
    // If the variable is unset the scale is 1. Text that atoll reads as 0 or a negative number is
    // raised to 1.
    const char* v = std::getenv("KV_EXACTNESS_SCALE");
    return v ? std::max<int64_t>(1, std::atoll(v)) : 1;
}

// Noise with exact zeros, -0, subnormals, infinities and a NaN payload mixed in.
std::vector<float> edgyNoise(size_t n, uint32_t seed) {
    // A sample is replaced by an edge value when its hash is divisible by 17, about one sample in
    // 17. The bits above the lowest eight pick which of the eight edges is used.
    static const float edges[] = {0.0f,
                                  -0.0f,
                                  1e-41f,
                                  -1e-45f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::bit_cast<float>(0x7FC01234u),
                                  std::numeric_limits<float>::max()};
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t h = hash32(seed * 0x9E3779B9u + static_cast<uint32_t>(i));
        v[i] = h % 17 == 0 ? edges[(h >> 8) % 8] : hashNoise(seed, static_cast<int64_t>(i));
    }
    return v;
}

// Compares bit patterns, not values, so 0 vs -0 and different NaN payloads count as differences
// while equal NaNs match. Both vectors must hold at least n samples. Returns -1 when all n agree.
int64_t firstBitDifference(const std::vector<float>& a, const std::vector<float>& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return static_cast<int64_t>(i);
    return -1;
}

// Blocks of random length (some longer than the ring) split further by delay
// changes between 0, short and long delays: every output sample must be the
// per-sample delay line's, bit for bit, and the ring must carry across every
// change of delay, including out of stretches at delay 0.
TEST(Latency, BlockCopiesMatchTheSampleBySampleLine) {
    // Each case cycles through its delays, changing every `every` samples, over the whole sweep.
    struct Case {
        const char* name;
        std::vector<int32_t> delays;  // cycled through, one change every `every` samples
        int32_t every;
    };
    const Case cases[] = {
        {"zero and back", {0, 1, 0, 63, 0, 64, 0, 65}, 97},
        {"long taps after zero", {0, 5000, 0, 4999, 0, 3000}, 2500},
        {"short taps", {1, 2, 3, 7, 31, 0}, 13},
        {"beyond the range", {9000, -3, 5001, 0, 200}, 1700},
        {"blocks longer than the ring", {4000, 0, 5000}, 15000},
    };
    // 40000 samples per case by default, multiplied by KV_EXACTNESS_SCALE.
    const int64_t length = 40000 * sweepScale();
    for (const Case& c : cases) {
        kvhost::InstanceOptions options;
        // The largest block drawn below is 5999 samples. It fits in 6000 and is still longer than
        // the ring.
        options.blockSize = 6000;
        auto m = dspTools.create("Latency", options);
        const std::vector<float> input = edgyNoise(static_cast<size_t>(length), 11);
        m->setAudioSignal(m->pinIndex("In"), input);
        DelayModel model;
        std::vector<float> expected(static_cast<size_t>(length));
        // The expected output is worked out in full first. Each delay change goes both to the
        // module, timed at `at`, and to the model, on the same sample.
        for (int64_t at = 0; at < length; ++at) {
            if (at % c.every == 0) {
                // Example: "short taps" with every = 13 uses delays[(26 / 13) % 6] = delays[2] = 3
                // from sample 26.
                const int32_t d = c.delays[static_cast<size_t>(at / c.every) % c.delays.size()];
                m->setInt(m->pinIndex("DelaySamples"), d, at);
                model.setDelay(d);
            }
            expected[static_cast<size_t>(at)] = model.step(input[static_cast<size_t>(at)]);
        }
        Lcg blocks{7};
        while (m->samplePosition() < length) {
            const int64_t left = length - m->samplePosition();
            // One draw in eight gives a block of 5001 .. 5999 samples; the others give 1 .. 130.
            // Block edges and delay changes therefore fall independently of each other.
            const int32_t pick = (blocks.next() >> 8) % 8 == 0 ? 5001 + static_cast<int32_t>(blocks.next() % 999)
                                                               : 1 + static_cast<int32_t>(blocks.next() % 130);
            // Clipping to the samples left makes the last block end exactly at `length`.
            m->renderBlock(static_cast<int32_t>(std::min<int64_t>(pick, left)));
        }
        ASSERT_EQ(-1, firstBitDifference(expected, m->output(m->pinIndex("Out")), static_cast<size_t>(length)))
            << c.name;
    }
}

// A host may hand the output the input's own buffer: the delay still holds.
TEST(Latency, OutputInTheInputBufferStillDelays) {
    // Each delay gets a fresh instance. The first block of constant 0.25 is rendered before the
    // buffers are shared.
    for (int32_t d : {0, 3, 100}) {
        auto m = latency(d);
        m->setAudioSignal(m->pinIndex("In"), std::vector<float>(BLOCK * 40, 0.25f));
        m->renderBlock();
        float* shared = m->buffer(m->pinIndex("In")).data();
        // From here on the output pin writes into the same memory the input pin reads.
        ASSERT_EQ(0, m->plugin2()->bindBuffer(m->pinIndex("Out"), shared));
        DelayModel model;
        model.setDelay(d);
        // Primes the model with the 64 samples of 0.25 already rendered, so its ring matches the
        // module's.
        for (int32_t i = 0; i < BLOCK; ++i) model.step(0.25f);
        const std::vector<float> input = edgyNoise(BLOCK * 8, 3);
        for (int32_t b = 0; b < 8; ++b) {
            std::vector<float> expected(BLOCK);
            for (int32_t i = 0; i < BLOCK; ++i) {
                // Each input sample is placed in the shared buffer, and its expected output is
                // taken before processRaw overwrites that memory with the output.
                shared[i] = input[static_cast<size_t>(b * BLOCK + i)];
                expected[static_cast<size_t>(i)] = model.step(shared[i]);
            }
            m->processRaw(BLOCK, nullptr);
            const std::vector<float> got(shared, shared + BLOCK);
            ASSERT_EQ(-1, firstBitDifference(expected, got, BLOCK)) << "delay " << d << " block " << b;
        }
    }
}

TEST(Latency, OutputSettlesOneDelayAfterTheInputStops) {
    auto m = latency(100);
    m->setAudioSignal(m->pinIndex("In"), std::vector<float>(10, 0.5f));
    m->render(BLOCK * 4);
    // Stopped at 10: constant from 110, sample 46 of the second block.
    EXPECT_EQ((StreamingReport{110, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    // With delay 100 the ten input samples come out at 100 .. 109. The ring's zeros follow from
    // 110.
    EXPECT_EQ(0.5f, m->output(m->pinIndex("Out"))[109]);
    EXPECT_EQ(0.0f, m->output(m->pinIndex("Out"))[110]);
    EXPECT_TRUE(m->asleep());

    auto direct = latency(0);
    direct->setAudioSignal(direct->pinIndex("In"), std::vector<float>(10, 0.5f));
    direct->render(BLOCK * 2);
    // At delay 0 the output settles as soon as the input does.
    EXPECT_EQ((StreamingReport{10, false}), lastReport(*direct, direct->pinIndex("Out"), BLOCK));
}

// Asleep on a constant, a longer delay reaches older ring content: the output
// must stream again while that comes out, and settle on the constant after.
TEST(Latency, DelayChangeWhileAsleepStreamsUntilTheNewTapIsConstant) {
    // The input is a ramp of 0.01 .. 2.00 over samples 0 .. 199. With delay 10 the output settles
    // at 210 and the module sleeps.
    auto m = latency(10);
    std::vector<float> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 100.0f;
    m->setAudioSignal(m->pinIndex("In"), ramp);
    m->render(BLOCK * 16);
    ASSERT_TRUE(m->asleep());
    EXPECT_EQ((StreamingReport{210, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
    const int32_t change = BLOCK * 16 + 5;
    // From 1029 the tap is 5000 behind, so output sample s is input s - 5000. The ramp comes out
    // again at 5000 .. 5199, inside the range checked below.
    m->setInt(m->pinIndex("DelaySamples"), 5000, change);
    m->render(BLOCK * 100);
    const auto reports = streamingReports(*m, m->pinIndex("Out"), BLOCK);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{change, true}) != reports.end());
    const StreamingReport last = reports.back();
    EXPECT_FALSE(last.streaming);
    // The output keeps streaming for one full delay after the change, up to 1029 + 5000 = 6029. By
    // then the tap reads only samples written after the input stopped.
    EXPECT_EQ(change + 5000, last.position);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(2.0f, *std::max_element(out.begin() + change, out.begin() + change + 5000)) << "the ramp comes out again";
    for (size_t n = change + 5000; n < out.size(); ++n) ASSERT_EQ(0.0f, out[n]) << n;
}

// QX_RepLat passes its input through undelayed. Sample 3 is 0 once the three-sample input ends.
TEST(RepLat, PassesThroughAndReportsEachLatencyValue) {
    auto m = dspTools.create("QX_RepLat");
    m->setInt(m->pinIndex("LatencySamples"), 10);
    m->setInt(m->pinIndex("LatencySamples"), -10, 100);
    m->setAudioSignal(m->pinIndex("In"), {0.25f, -3.0f, 1e-30f});
    m->render(BLOCK * 3);
    EXPECT_EQ((std::vector<float>{0.25f, -3.0f, 1e-30f, 0.0f}), slice(m->output(m->pinIndex("Out")), 0, 4));
    std::vector<int32_t> reported;
    for (const auto& call : m->host().callsOf(kvhost::CallKind::Latency)) reported.push_back(call.value);
    // The -10 set at sample 100 reaches the host as 0. Each value set produces one latency call.
    EXPECT_EQ((std::vector<int32_t>{10, 0}), reported);
    EXPECT_EQ((StreamingReport{3, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
}

}  // namespace
