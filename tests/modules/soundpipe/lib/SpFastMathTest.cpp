// Cheaper maths with an exact fallback: the phaser's section products take
// their cosines from the vector cos, the autowah's powers of two come from
// exp2. Each result must still round exactly as with the scalar cos and pow,
// whatever the few-ulp difference between the functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "SpInternal.h"
#include "tests/support/TestNoise.h"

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
    kvtest::Lcg rng{7};
    const auto angle = [&] { return rng.uniform(-40.0f, 40.0f); };
    const auto state = [&] { return rng.uniform(-2.0f, 2.0f); };
    for (int i = 0; i < 2000000; ++i) {
        const float w = i % 97 == 0 ? std::ldexp(state(), -140) : state();  // subnormal products too
        const float theta = angle();
        const double c = std::cos(static_cast<double>(theta));
        const double offset = sp_detail::COS_TOLERANCE * 0.5 * (rng.unit01() * 2.0 - 1.0);
        ASSERT_EQ(bitsOf(scalarProduct(w, theta)), bitsOf(sp_detail::timesCosNear(w, theta, c + offset)))
            << "w " << w << " theta " << theta << " offset " << offset;
    }
}

TEST(PhaserCosine, SpecialValuesTakeTheScalarPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = {{0.0f, 1.0f}, {-0.0f, 1.0f}, {0.0f, 1.5707964f}, {-0.0f, 1.5707964f}, {1.0f, 1.5707964f},
                              {nan, 1.0f},  {inf, 1.0f},   {-inf, 2.0f},       {1.0f, nan},         {1.0f, inf},
                              {1.0f, 3e9f}, {0.5f, -1e6f}, {1e38f, 0.1f}};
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

// The autowah's three uses of a power, each rounded to float after its own
// arithmetic; the approximation is moved anywhere within half the tolerance.
TEST(AutowahPowers, ResultsRoundAsWithPowForAnyValueWithinTheTolerance) {
    kvtest::Lcg rng{11};
    const double c1 = static_cast<double>(1413.72f / 48000.0f);
    for (int i = 0; i < 1000000; ++i) {
        const float w =
            i % 1000 == 0 ? static_cast<float>(i / 1000 % 3) * 0.5f : rng.uniform(0.0f, 1.0f);  // 0, 0.5, 1 too
        const double move = sp_detail::VALUE_TOLERANCE * 0.5 * (rng.unit01() * 2.0 - 1.0);
        const double pitchExponent = static_cast<double>(2.3f * w);
        const auto asFloat = [](double v) { return static_cast<float>(v); };
        const float pitch = static_cast<float>(std::pow(2.0, pitchExponent));
        ASSERT_EQ(bitsOf(pitch), bitsOf(sp_detail::floatOfNear(std::exp2(pitchExponent) * (1.0 + move), asFloat,
                                                               [&] { return std::pow(2.0, pitchExponent); })))
            << w;
        const double qExponent = static_cast<double>(1.0f + 2.0f * (1.0f - w));
        const auto radiusOf = [&](double quotient) { return static_cast<float>(1.0 - c1 * quotient); };
        const double quotient = static_cast<double>(pitch) / std::pow(2.0, qExponent);
        ASSERT_EQ(bitsOf(radiusOf(quotient)),
                  bitsOf(sp_detail::floatOfNear(quotient * (1.0 - move), radiusOf, [&] { return quotient; })))
            << w;
        const double kept = static_cast<double>(0.999f * rng.uniform(0.0f, 1.0f));
        const auto gainOf = [&](double p) { return static_cast<float>(kept + static_cast<double>(0.0001f) * p); };
        ASSERT_EQ(bitsOf(gainOf(std::pow(4.0, static_cast<double>(w)))),
                  bitsOf(sp_detail::floatOfNear(std::exp2(2.0 * w) * (1.0 + move), gainOf,
                                                [&] { return std::pow(4.0, static_cast<double>(w)); })))
            << w;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(sp_detail::floatOfNear(
        std::exp2(static_cast<double>(nan)), [](double v) { return static_cast<float>(v); },
        [&] { return std::pow(2.0, static_cast<double>(nan)); })));
}

// The one-sample autowah's quotient P / 2^q without the third power: within
// a few ulp of the division by pow for every pedal position (each float of w
// near 0, 0.5 and 1, a fine sweep between), where the float rounding of q
// moves it by up to 2^-23.
TEST(AutowahPowers, QuotientFromTheGainPowerIsWithinAFewUlpOfTheDivision) {
    std::vector<float> positions;
    for (float anchor : {0.0f, 0.5f, 1.0f}) {
        float up = anchor, down = anchor;
        for (int i = 0; i < 5000; ++i) {
            positions.push_back(up);
            positions.push_back(down);
            up = std::nextafter(up, 2.0f);
            down = std::nextafter(down, -1.0f);
        }
    }
    for (float w = 1e-30f; w < 1.0f; w *= 1.0001f) positions.push_back(w);
    for (int i = 0; i <= 1000000; ++i) positions.push_back(static_cast<float>(i) / 1000000.0f);
    for (float w : positions) {
        if (w < 0.0f || w > 1.0f) continue;
        const float pitch = static_cast<float>(std::pow(2.0, static_cast<double>(2.3f * w)));
        const double qExponent = static_cast<double>(1.0f + 2.0f * (1.0f - w));
        const double gainExponent = 2.0 * static_cast<double>(w);
        const double exact = static_cast<double>(pitch) / std::pow(2.0, qExponent);
        const double near = sp_detail::autowahQuotientNear(pitch, qExponent, gainExponent, std::exp2(gainExponent));
        ASSERT_LE(std::fabs(near - exact), 1e-15 * exact) << w;
    }
}

}  // namespace
