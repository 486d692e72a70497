// The phaser's section products w * cos(theta) take their cosines from the
// vector cos when the processor has it; the product must still round exactly
// as with the scalar cos, whatever the few-ulp difference between the two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "SpInternal.h"

namespace {

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

float scalarProduct(float w, float theta) {
    return static_cast<float>(static_cast<double>(w) * std::cos(static_cast<double>(theta)));
}

// Any cosine within the tolerance, not only one a few ulp off, must give the
// scalar result: offsets up to half the tolerance make rounding flips common
// enough to see, should the guard ever let one through.
TEST(PhaserCosine, ProductsRoundAsWithTheScalarCosForAnyCosineWithinTheTolerance) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-40.0f, 40.0f);
    std::uniform_real_distribution<float> state(-2.0f, 2.0f);
    for (int i = 0; i < 2000000; ++i) {
        const float w = i % 97 == 0 ? std::ldexp(state(rng), -140) : state(rng);  // subnormal products too
        const float theta = angle(rng);
        const double c = std::cos(static_cast<double>(theta));
        const double offset = sp_detail::COS_TOLERANCE * 0.5 * (static_cast<double>(rng()) / 4294967295.0 * 2.0 - 1.0);
        ASSERT_EQ(bitsOf(scalarProduct(w, theta)), bitsOf(sp_detail::timesCosNear(w, theta, c + offset)))
            << "w " << w << " theta " << theta << " offset " << offset;
    }
}

TEST(PhaserCosine, SpecialValuesTakeTheScalarPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = {{0.0f, 1.0f},  {-0.0f, 1.0f}, {0.0f, 1.5707964f}, {-0.0f, 1.5707964f}, {1.0f, 1.5707964f},
                              {nan, 1.0f},   {inf, 1.0f},   {-inf, 2.0f},       {1.0f, nan},         {1.0f, inf},
                              {1.0f, 3e9f},  {0.5f, -1e6f}, {1e38f, 0.1f}};
    for (const auto& c : cases) {
        const double approx = std::isfinite(c[1]) ? std::cos(static_cast<double>(c[1])) : 0.0;
        const float expected = scalarProduct(c[0], c[1]);
        const float got = sp_detail::timesCosNear(c[0], c[1], approx);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << c[0] << " " << c[1];
        } else {
            EXPECT_EQ(bitsOf(expected), bitsOf(got)) << c[0] << " " << c[1];
        }
    }
}

}  // namespace
