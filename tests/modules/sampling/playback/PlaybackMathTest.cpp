// The playback modules' shared maths: the fast power of two and the
// Catmull-Rom cubic, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "modules/sampling/playback/dsp/PlaybackMath.h"

namespace {

using playback::catmullRom;
using playback::fastExp2;

TEST(FastExp2, ExactValues) {
    // Bit patterns of the fit; the decimal column is the value rounded to the
    // digits usually quoted for it.
    struct Case {
        float p;
        float bits;
        double rounded;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0},
        {1.0f, 2.0f, 2.0},
        {-1.0f, 0x1.00018p-1f, 0.5000114},
        {0.5f, 0x1.6a0a8p+0f, 1.4142227},
        {5.0f, 32.0f, 32.0},
        {-126.0f, 0x1.00014ep-126f, 1.1755178e-38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(c.bits, fastExp2(c.p));
        EXPECT_NEAR(c.rounded, fastExp2(c.p), std::fabs(c.rounded) * 2e-7);
    }
}

TEST(FastExp2, ArgumentsOutsideTheRangeAreLimited) {
    const float floorValue = fastExp2(-126.0f);
    const float ceilingValue = fastExp2(127.0f);
    EXPECT_TRUE(std::isfinite(ceilingValue));
    EXPECT_NEAR(0x1p127, ceilingValue, 0x1p127 * 1e-4);
    for (float p : {-126.5f, -1000.0f, -std::numeric_limits<float>::infinity(), std::nanf("")})
        EXPECT_EQ(floorValue, fastExp2(p)) << p;
    for (float p : {127.5f, 1e30f, std::numeric_limits<float>::infinity()}) EXPECT_EQ(ceilingValue, fastExp2(p)) << p;
}

TEST(FastExp2, FollowsThePowerOfTwoClosely) {
    float previous = 0.0f;
    for (int i = -20000; i <= 20000; ++i) {
        const float p = static_cast<float>(i) * 1e-3f;
        const float v = fastExp2(p);
        ASSERT_NEAR(1.0, v / std::exp2(static_cast<double>(p)), 1e-4) << p;
        ASSERT_GE(v, previous) << "monotonic at " << p;
        previous = v;
    }
}

// Four lanes at a time give the bits the scalar fit gives, for floats spread
// over the whole bit range (NaNs, infinities, subnormals, both zeros included)
// and densely around the range limits and the integers where the fraction
// turns over. KV_LONG_TESTS walks the bit patterns far more densely.
// Runs fastExp2Run over in and checks every value against the scalar fit.
void expectFourLanesMatch(const std::vector<float>& in) {
    std::vector<float> out(in.size(), 7.0f);
    playback::fastExp2Run(in.data(), static_cast<int32_t>(in.size()), out.data());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(fastExp2(in[i])), std::bit_cast<uint32_t>(out[i]))
            << "at " << in[i] << " (bits " << std::bit_cast<uint32_t>(in[i]) << ")";
}

TEST(FastExp2, FourLanesMatchTheScalarFitForEveryKindOfFloat) {
    // Bit patterns across the whole range, a batch at a time; lengths with and
    // without a scalar tail.
    const uint64_t stride = std::getenv("KV_LONG_TESTS") ? 3 : 4099;
    std::vector<float> batch;
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += stride) {
        batch.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
        if (batch.size() == 4099) {
            expectFourLanesMatch(batch);
            batch.clear();
        }
    }
    expectFourLanesMatch(batch);
    for (float centre : {-127.0f, -126.0f, -5.0f, -1.0f, 0.0f, 1.0f, 5.0f, 126.0f, 127.0f}) {
        std::vector<float> near;
        for (int32_t k = -300; k <= 300; ++k) near.push_back(centre + static_cast<float>(k) * 0x1p-20f);
        expectFourLanesMatch(near);
    }
    const std::vector<float> edges = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      -0.0f,
                                      0.0f,
                                      std::numeric_limits<float>::denorm_min()};
    for (size_t n = 1; n <= edges.size(); ++n)
        expectFourLanesMatch(std::vector<float>(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(n)));
}

TEST(CatmullRom, ExactValues) {
    // Inputs with few bits keep every step exact in float.
    struct Case {
        float xm1, x0, x1, x2, t, expected;
    };
    const Case cases[] = {
        {3.0f, -2.0f, 7.0f, 1.0f, 0.0f, -2.0f},       // t = 0 gives x0
        {0.0f, 1.0f, 2.0f, 3.0f, 0.5f, 1.5f},         // a line is reproduced
        {1.0f, 0.0f, 1.0f, 4.0f, 0.5f, 0.25f},        // and a parabola (k^2 at k = -1..2)
        {-1.0f, 0.0f, 1.0f, 8.0f, 0.25f, 0.109375f},  // a cubic (k^3) is not: 3t^3 - 3t^2 + t
        {1.0f, -2.0f, 5.0f, 0.5f, 0.75f, 3.82421875f},
        {0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5625f},  // an impulse: the overshooting kernel value
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, catmullRom(c.xm1, c.x0, c.x1, c.x2, c.t)) << c.t;
    // Approaching t = 1 the value approaches x1.
    EXPECT_NEAR(7.0f, catmullRom(3.0f, -2.0f, 7.0f, 1.0f, 0.9999999f), 1e-5f);
}

}  // namespace
