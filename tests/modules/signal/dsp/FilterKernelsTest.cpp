// The comb filter kernel: its impulse response on whole delays, unity gain at
// DC, and a fresh filter equal to a reset one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/signal/dsp/CombFilter.h"
#include "modules/signal/dsp/QuietRun.h"

namespace {

using namespace signal_tool;

// With a whole delay n there is no fractional read, so an impulse gives y = 1 - k at sample 0 and
// then one echo every n samples, each k times the last. For delay 5 and k 0.5 that is 0.5, 0.25,
// 0.125 and 0.0625, with zeros in between. The ring of 64 is larger than the largest delay of 8.
TEST(CombFilter, ImpulseResponseRepeatsEveryDelayScaledByTheCoefficient) {
    struct Case {
        float delay;
        float k;
    };
    for (const Case c : {Case{5.0f, 0.5f}, Case{8.0f, -0.75f}, Case{1.0f, 0.25f}}) {
        SCOPED_TRACE(c.delay);
        std::vector<float> ring(64, 0.0f);
        CombFilter<64> comb;
        const int32_t n = static_cast<int32_t>(c.delay);
        float expected = 1.0f - c.k;  // y = x + k (d - x)
        for (int32_t i = 0; i < 4 * n; ++i) {
            const float y = comb.step(ring.data(), i == 0 ? 1.0f : 0.0f, c.delay, c.k);
            if (i % n == 0) {
                EXPECT_EQ(expected, y) << i;
                expected *= c.k;
            } else {
                EXPECT_EQ(0.0f, y) << i;
            }
        }
    }
}

// A steady input settles where y = x + k (y - x), so y = x for any k below 1, including fractional
// delays. The 3000 steps let the 0.9 echoes die out.
TEST(CombFilter, ConstantInputPassesAtUnityGain) {
    for (const float delay : {3.0f, 7.25f, 12.5f}) {
        std::vector<float> ring(16, 0.0f);
        CombFilter<16> comb;
        float y = 0.0f;
        for (int i = 0; i < 3000; ++i) y = comb.step(ring.data(), 0.5f, delay, 0.9f);
        EXPECT_NEAR(0.5f, y, 1e-6f) << delay;
    }
}

TEST(CombFilter, ResetFilterRunsLikeAFreshOne) {
    std::vector<float> usedRing(32, 0.0f), freshRing(32, 0.0f);
    CombFilter<32> used, fresh;
    for (int i = 0; i < 50; ++i) used.step(usedRing.data(), static_cast<float>(i % 7) - 3.0f, 4.6f, 0.8f);
    used.reset();
    // The ring lives outside the filter, so reset() does not clear it and the test zeroes it by
    // hand.
    usedRing.assign(32, 0.0f);
    for (int i = 0; i < 100; ++i) {
        const float x = static_cast<float>(i % 5) - 2.0f;
        ASSERT_EQ(fresh.step(freshRing.data(), x, 4.6f, 0.8f), used.step(usedRing.data(), x, 4.6f, 0.8f)) << i;
    }
}

// A limit of 3 with a threshold of 1e-5: small outputs of either sign count as quiet, and a loud
// one starts the count over. Five quiet steps still leave the count at 3.
TEST(QuietRun, CountsQuietOutputsInARowUpToItsLimit) {
    QuietRun<3> run;
    run.step(1e-6f, 1e-5f);
    run.step(-1e-6f, 1e-5f);
    EXPECT_FALSE(run.complete());
    run.step(0.5f, 1e-5f);  // a loud output starts over
    for (int i = 0; i < 5; ++i) run.step(0.0f, 1e-5f);
    EXPECT_TRUE(run.complete());
    EXPECT_EQ(3, run.count);
    run.reset();
    EXPECT_FALSE(run.complete());
}

}  // namespace
