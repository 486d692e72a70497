// The block forms of compressor, pshift and bitcrush against the plain
// per-sample formulas (SpReferenceFormulas.h), bit for bit: noise at
// several levels, parameters changing at random times (every sample too) to
// ordinary and edge values, random block lengths, and the per-sample call
// mixed in. The compressor's cheap log10 and powers are checked for the
// accuracy their guard assumes. KV_SP_SWEEP_SCALE multiplies the sweep
// lengths for a longer run by hand.
#include <gtest/gtest.h>

#if KV_SP_BLOCK_COMPUTE

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "SpInternal.h"
#include "SpReferenceFormulas.h"
#include "SpTestSupport.h"
#include "soundpipe_blocks.h"

namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

int sweepScale() {
    const char* text = std::getenv("KV_SP_SWEEP_SCALE");
    const int scale = text != nullptr ? std::atoi(text) : 1;
    return scale > 0 ? scale : 1;
}

using ReferenceCompressor = spref::Compressor;
using ReferencePshift = spref::Pshift;
using ReferenceBitcrush = spref::Bitcrush;

// ---- The sweep ---------------------------------------------------------------

// A parameter: a random ordinary value, or now and then one of its edge values.
struct ParameterRange {
    float low, high;
    std::vector<float> edges;
};

struct Sweep {
    kvtest::Lcg rng;
    std::vector<float> amplitudes{0.5f, 1e-3f, 2.0f, 1e4f, 1e-30f};
    float amplitude = 0.5f;
    bool specials = false;  // NaN and infinite inputs now and then

    float input() {
        const uint32_t r = rng.next() >> 20;
        if (r < 4) amplitude = amplitudes[rng.next() % amplitudes.size()];
        if (r < 40) return (r & 1) != 0 ? 0.0f : -0.0f;  // runs toward a zero envelope
        if (specials && r < 42) return r == 40 ? NAN_F : (rng.next() & 1 ? INF_F : -INF_F);
        return amplitude * rng.signedUnit();
    }
    float value(const ParameterRange& range) {
        if (!range.edges.empty() && rng.next() % 8 == 0) return range.edges[rng.next() % range.edges.size()];
        return range.low + (range.high - range.low) * static_cast<float>(rng.unit01());
    }
    // Block lengths from 0 to past the compressor's chunk of 64; one in four a single sample.
    int blockLength() {
        const uint32_t r = rng.next() % 4;
        return r == 0 ? 1 : static_cast<int>(rng.next() % 200);
    }
};

// Runs the library effect (block form, and the per-sample call now and then)
// against the reference over `samples`, changing one random parameter before
// each block with probability 1/2; returns the first mismatch, or "".
template <class Effect, class Reference, class SetParam>
std::string runSweep(Fx<Effect>& fx, Reference& ref, Sweep& sweep, int samples,
                     const std::vector<ParameterRange>& ranges, SetParam setParam,
                     int (*computeBlock)(sp_data*, Effect*, const SPFLOAT*, SPFLOAT*, int),
                     int (*compute)(sp_data*, Effect*, SPFLOAT*, SPFLOAT*)) {
    std::vector<float> in, out;
    for (int done = 0; done < samples;) {
        if (sweep.rng.next() & 1) {
            const size_t k = sweep.rng.next() % ranges.size();
            setParam(k, sweep.value(ranges[k]));
        }
        const int n = sweep.blockLength();
        in.resize(static_cast<size_t>(n));
        out.assign(static_cast<size_t>(n), -1.0f);
        for (float& v : in) v = sweep.input();
        const bool perSample = sweep.rng.next() % 8 == 0;
        if (perSample) {
            for (int i = 0; i < n; ++i) compute(fx.sp, fx.p, &in[i], &out[i]);
        } else {
            computeBlock(fx.sp, fx.p, in.data(), out.data(), n);
        }
        for (int i = 0; i < n; ++i) {
            const float expected = ref.step(in[i]);
            if (bitsOf(expected) != bitsOf(out[i]))
                return "sample " + std::to_string(done + i) + " in " + std::to_string(in[i]) + ": expected " +
                       std::to_string(expected) + " got " + std::to_string(out[i]) + (perSample ? " (per sample)" : "");
        }
        done += n;
    }
    return "";
}

struct SweepCase {
    uint32_t seed;
    int rate;
    bool specials;
    int samples;
};

const SweepCase SWEEPS[] = {
    {1, 48000, false, 400000}, {2, 44100, false, 200000}, {3, 96000, true, 200000},
    {4, 1, true, 50000},       {5, 0, false, 50000},
};

TEST(BlockForms, CompressorMatchesThePerSampleFormula) {
    const std::vector<ParameterRange> ranges = {
        {0.5f, 20.0f, {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, NAN_F, INF_F}},             // ratio
        {-60.0f, 6.0f, {0.0f, -INF_F, INF_F, NAN_F, -400.0f, 400.0f, -1e-40f}},      // thresh
        {0.0005f, 0.5f, {0.0f, -0.0f, 1e-9f, -0.01f, NAN_F, INF_F, 1e-40f}},         // atk
        {0.0005f, 1.0f, {0.0f, -0.0f, 1e-9f, -0.01f, NAN_F, INF_F, 1e-40f, 1e30f}},  // rel
    };
    // Both variants of the block: the baseline, and the one for AVX2 with FMA
    // where this processor has them.
    for (const bool fused : {false, true})
        for (const SweepCase& c : SWEEPS) {
            Fx<sp_compressor> fx(c.rate);
            if (!sp_detail::compressorUseFused(fx.p, fused)) continue;
            ReferenceCompressor ref(c.rate);
            Sweep sweep{kvtest::Lcg{c.seed}};
            sweep.specials = c.specials;
            float* const fields[] = {fx->ratio, fx->thresh, fx->atk, fx->rel};
            float* const refFields[] = {&ref.ratio, &ref.thresh, &ref.atk, &ref.rel};
            const std::string mismatch = runSweep(
                fx, ref, sweep, c.samples * sweepScale(), ranges,
                [&](size_t k, float v) { *fields[k] = *refFields[k] = v; }, sp_compressor_compute_block,
                sp_compressor_compute);
            EXPECT_EQ(mismatch, "") << "seed " << c.seed << " rate " << c.rate << (fused ? " fused" : " baseline");
        }
}

// The knee pole comes from the square of the attack pole's exp where the two
// quotients allow it: an attack changing on every sample over many decades,
// and the attacks whose quotients overflow, go subnormal or are not finite,
// at the rates of the clamp's ends, with the gain well into reduction so
// that any knee pole bit shows in the output.
TEST(BlockForms, CompressorKneePoleMatchesTheExpOverManyAttacks) {
    std::vector<float> attacks = {0.0f,   -0.0f, NAN_F, INF_F,  -INF_F, 1e-40f, -1e-40f,
                                  1e-45f, 1e30f, 3e38f, -3e38f, 1e-9f,  -0.01f, 0.1f};
    kvtest::Lcg rng{77};
    for (int i = 0; i < 200000 * sweepScale(); ++i)
        attacks.push_back(std::pow(10.0f, -8.0f + 12.0f * static_cast<float>(rng.unit01())) *
                          (rng.next() % 16 == 0 ? -1.0f : 1.0f));
    for (const int rate : {1, 48000, 192000}) {
        Fx<sp_compressor> fx(rate);
        ReferenceCompressor ref(rate);
        *fx->ratio = ref.ratio = 8.0f;
        *fx->thresh = ref.thresh = -60.0f;
        for (size_t i = 0; i < attacks.size(); ++i) {
            *fx->atk = ref.atk = attacks[i];
            const float x = 0.5f * rng.signedUnit();
            const float expected = ref.step(x);
            const float got = fx.mono(x);
            ASSERT_EQ(bitsOf(got), bitsOf(expected)) << "rate " << rate << " attack " << attacks[i] << " sample " << i;
            // Restart the signal state now and then, so a NaN or an infinity
            // from an edge attack does not hide the rest.
            if (!std::isfinite(ref.gainDb) || !std::isfinite(ref.envelope)) {
                ref.envelope = ref.gainDb = 0.0f;
                sp_compressor_init(fx.sp, fx.p);
                *fx->ratio = 8.0f;
                *fx->thresh = -60.0f;
            }
        }
    }
}

TEST(BlockForms, PshiftMatchesThePerSampleFormula) {
    const std::vector<ParameterRange> ranges = {
        {-24.0f, 24.0f, {0.0f, -0.0f, 7.0f, 120.0f, -200.0f, NAN_F, INF_F, -INF_F}},                 // shift
        {20.0f, 3000.0f, {0.0f, -0.0f, -500.0f, 1.0f, 0.5f, 1e30f, 3e30f, 65535.0f, NAN_F, INF_F}},  // window
        {0.0f, 200.0f, {0.0f, -0.0f, -5.0f, 1e-40f, NAN_F, INF_F}},                                  // xfade
    };
    for (const SweepCase& c : SWEEPS) {
        Fx<sp_pshift> fx(c.rate);
        ReferencePshift ref;
        Sweep sweep{kvtest::Lcg{c.seed}};
        sweep.specials = c.specials;
        float* const fields[] = {fx->shift, fx->window, fx->xfade};
        float* const refFields[] = {&ref.shift, &ref.window, &ref.xfade};
        const std::string mismatch = runSweep(
            fx, ref, sweep, c.samples * sweepScale(), ranges,
            [&](size_t k, float v) { *fields[k] = *refFields[k] = v; }, sp_pshift_compute_block, sp_pshift_compute);
        EXPECT_EQ(mismatch, "") << "seed " << c.seed << " rate " << c.rate;
    }
}

TEST(BlockForms, BitcrushMatchesThePerSampleFormula) {
    const std::vector<ParameterRange> ranges = {
        {1.0f, 24.0f, {0.0f, -1.0f, 1.0f, 8.0f, 31.9f, 200.0f, -200.0f, NAN_F, INF_F}},  // bitdepth
        {100.0f, 48000.0f, {0.0f, -0.0f, -1000.0f, 1e-30f, 1e30f, NAN_F, INF_F}},        // srate
    };
    for (const SweepCase& c : SWEEPS) {
        Fx<sp_bitcrush> fx(c.rate);
        ReferenceBitcrush ref(c.rate);
        Sweep sweep{kvtest::Lcg{c.seed}};
        sweep.specials = c.specials;
        sweep.amplitudes.push_back(1e12f);  // past 2^52 once scaled: floor of an integral value
        float* const fields[] = {&fx->bitdepth, &fx->srate};
        float* const refFields[] = {&ref.bitdepth, &ref.srate};
        const std::string mismatch = runSweep(
            fx, ref, sweep, c.samples * sweepScale(), ranges,
            [&](size_t k, float v) { *fields[k] = *refFields[k] = v; }, sp_bitcrush_compute_block, sp_bitcrush_compute);
        EXPECT_EQ(mismatch, "") << "seed " << c.seed << " rate " << c.rate;
    }
}

// The pshift's phase wraps by a subtraction where fmodf would give the same;
// a long run at an extreme shift drives the phase through every case.
TEST(BlockForms, PshiftPhaseWrapMatchesFmodOverLongRuns) {
    const float shifts[] = {24.0f, -24.0f, 12.0f, 0.0f, 35.0f, -36.0f};
    const float windows[] = {1000.0f, 1.0f, 0.75f, 2.0f, 37.0f};
    for (float shift : shifts)
        for (float window : windows) {
            Fx<sp_pshift> fx(48000);
            ReferencePshift ref;
            *fx->shift = ref.shift = shift;
            *fx->window = ref.window = window;
            kvtest::Lcg rng{static_cast<uint32_t>(static_cast<int32_t>(shift * 100.0f + window))};
            std::vector<float> in(64), out(64);
            bool same = true;
            for (int block = 0; block < 300 && same; ++block) {
                for (float& v : in) v = 0.5f * rng.signedUnit();
                sp_pshift_compute_block(fx.sp, fx.p, in.data(), out.data(), 64);
                for (int i = 0; i < 64 && same; ++i) same = bitsOf(ref.step(in[i])) == bitsOf(out[i]);
            }
            EXPECT_TRUE(same) << "shift " << shift << " window " << window;
        }
}

// The block forms read their input before writing the same sample: out may be in.
TEST(BlockForms, InPlaceGivesTheSameOutput) {
    const std::vector<float> x = lcgSignal(77, 1000);
    const auto check = [&](auto& a, auto& b, auto computeBlock) {
        std::vector<float> separate(x.size()), inPlace = x;
        computeBlock(a.sp, a.p, x.data(), separate.data(), static_cast<int>(x.size()));
        computeBlock(b.sp, b.p, inPlace.data(), inPlace.data(), static_cast<int>(x.size()));
        EXPECT_EQ(fnv1a(separate), fnv1a(inPlace));
    };
    Fx<sp_compressor> c1(48000), c2(48000);
    *c1->ratio = *c2->ratio = 4.0f;
    *c1->thresh = *c2->thresh = -20.0f;
    check(c1, c2, sp_compressor_compute_block);
    Fx<sp_pshift> p1(48000), p2(48000);
    *p1->shift = *p2->shift = 7.0f;
    check(p1, p2, sp_pshift_compute_block);
    Fx<sp_bitcrush> b1(48000), b2(48000);
    check(b1, b2, sp_bitcrush_compute_block);
}

// The level count comes from the bits of the power of two where that power
// is exact; every integral depth from far below the double range to far
// above it, fractions either side, and the non-finite depths, against the
// power function, with and without flush-to-zero (it decides the float
// denormal levels).
TEST(BlockForms, BitcrushLevelsMatchThePowerFunction) {
    std::vector<float> depths = {NAN_F, INF_F, -INF_F, 0.0f, -0.0f, 1e-40f, -1e-40f, 3e38f, -3e38f};
    for (int k = -1200; k <= 1200; ++k)
        for (float fraction : {0.0f, 0.25f, 0.999f, -0.001f}) depths.push_back(static_cast<float>(k) + fraction);
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    for (const unsigned flush : {0u, 0x8040u}) {
        _mm_setcsr((saved & ~0x8040u) | flush);
#else
    for (const unsigned flush : {0u}) {
#endif
        for (float depth : depths) {
            const float expected = static_cast<float>(std::pow(2.0, std::floor(static_cast<double>(depth))));
            const float got = sp_detail::bitcrushLevels(depth);
            EXPECT_EQ(bitsOf(got), bitsOf(expected)) << "depth " << depth << " flush " << flush;
        }
    }
#if defined(__x86_64__)
    _mm_setcsr(saved);
#endif
}

// The pshift's increment without the power, where it decides, against
// (1 + window) - powf(2, y): the floats of y over its whole range and past
// it (a stride through their bit patterns, every float near the table's
// steps and near 0), NaN and the infinities, at ordinary, small, huge and
// non-finite windows. Where it declines, the caller takes the power. It must
// decide most ordinary cases, or the comparison would be empty.
float floatOf(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double relativeError(double approx, double exact) { return std::fabs(approx - exact) / std::fabs(exact); }

TEST(BlockForms, PshiftIncrementWithoutThePowerMatchesIt) {
    std::vector<float> ys = {0.0f,
                             -0.0f,
                             1e-40f,
                             -1e-40f,
                             1e-30f,
                             4.0f,
                             -4.0f,
                             4.0000005f,
                             -4.0000005f,
                             10.0f,
                             1e30f,
                             NAN_F,
                             INF_F,
                             -INF_F,
                             0.0833333f * 7.0f,
                             0.0833333f * -24.0f};
    const uint32_t stride = 4099u / static_cast<uint32_t>(sweepScale()) + 1u;
    for (uint32_t bits = 0; bits <= 0x40c00000u; bits += stride)  // 0 to 6, both signs
        for (uint32_t sign : {0u, 0x80000000u}) ys.push_back(floatOf(bits | sign));
    for (int k = -520; k <= 520; k += 3) {  // the table's steps, 1/128 apart, and past its ends
        float up = static_cast<float>(k) / 128.0f, down = up;
        for (int i = 0; i < 8; ++i) {
            ys.push_back(up);
            ys.push_back(down);
            up = std::nextafter(up, INF_F);
            down = std::nextafter(down, -INF_F);
        }
    }
    const float windows[] = {1000.0f, 1003.3f, 1.0f,  0.5f,  2.0f,    20.0f, 3000.0f, 65535.0f, 1e7f,
                             1e30f,   0.0f,    -0.0f, -1.0f, -500.0f, NAN_F, INF_F,   -INF_F};
    // The power is as close to 2^y as the guard assumes (2^-21 less its own error).
    for (float y : ys)
        if (std::fabs(y) <= 4.0f)
            ASSERT_LE(relativeError(::powf(2.0f, y), std::exp2(static_cast<double>(y))), 0x1p-22) << y;
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    for (const unsigned flush : {0u, 0x8040u}) {  // with and without flush-to-zero
        _mm_setcsr((saved & ~0x8040u) | flush);
#else
    for (const unsigned flush : {0u}) {
#endif
        for (float window : windows) {
            const float top = 1.0f + window;
            size_t decided = 0;
            for (float y : ys) {
                float got = 0.0f;
                if (!sp_detail::pshiftIncrementNear(y, top, got)) continue;
                ++decided;
                const float expected = top - ::powf(2.0f, y);
                ASSERT_EQ(bitsOf(got), bitsOf(expected)) << "y " << y << " window " << window << " flush " << flush;
            }
            if (window == 1000.0f || window == 3000.0f) EXPECT_GT(decided, ys.size() / 2) << "window " << window;
        }
    }
#if defined(__x86_64__)
    _mm_setcsr(saved);
#endif
}

// ---- The cheap functions behind the compressor's guard ------------------------

// The guard accepts a result when it holds over +-1e-12 (relative) around
// the cheap value; that is only sound while the cheap value is far closer to
// the exact one than that, everywhere, above all where log10 is near 0.
template <bool Fused>
void checkRelativeErrors() {
    constexpr double LIMIT = 1e-13;
    kvtest::Lcg rng{99};
    const int n = 1000000 * sweepScale();
    for (int i = 0; i < n; ++i) {
        // Every float exponent of a compressor envelope, any mantissa.
        const float level =
            std::ldexp(1.0f + static_cast<float>(rng.unit01()), static_cast<int>(rng.next() % 254) - 126);
        const double exactLog = std::log10(static_cast<double>(level));
        if (exactLog != 0.0) ASSERT_LE(relativeError(sp_detail::log10Near<Fused>(level), exactLog), LIMIT) << level;
        const double x = -700.0 + 1400.0 * rng.unit01();
        ASSERT_LE(relativeError(sp_detail::expNear<Fused>(x), std::exp(x)), LIMIT) << x;
        const double y = static_cast<double>(0.05f * (-600.0f + 1200.0f * static_cast<float>(rng.unit01())));
        ASSERT_LE(relativeError(sp_detail::exp10Near<Fused>(y), std::pow(10.0, y)), LIMIT) << y;
    }
    // The floats next to 1 and to the table's interval ends, where the
    // logarithm is smallest or the reduction changes.
    std::vector<float> near;
    for (float anchor : {1.0f, 1.4140625f, 1.421875f, 0.5f, 2.0f, 1.0078125f, 0.99609375f}) {
        float up = anchor, down = anchor;
        for (int k = 0; k < 20000; ++k) {
            near.push_back(up);
            near.push_back(down);
            up = std::nextafter(up, 4.0f);
            down = std::nextafter(down, 0.0f);
        }
    }
    for (float v : near) {
        const double exactLog = std::log10(static_cast<double>(v));
        if (exactLog == 0.0)
            EXPECT_EQ(sp_detail::log10Near<Fused>(v), 0.0);
        else
            ASSERT_LE(relativeError(sp_detail::log10Near<Fused>(v), exactLog), LIMIT) << v;
    }
}

TEST(NearFunctions, RelativeErrorIsFarBelowTheGuardTolerance) {
    checkRelativeErrors<false>();
    checkRelativeErrors<true>();  // fused multiply-adds, as the AVX2 variant has them
}

template <bool Fused>
void checkOutsideTheirRange() {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, -1.0, 1e-310, inf, -inf, std::nan("")})
        EXPECT_TRUE(std::isnan(sp_detail::log10Near<Fused>(v))) << v;
    for (double x : {700.5, -700.5, inf, -inf, std::nan("")})
        EXPECT_TRUE(std::isnan(sp_detail::expNear<Fused>(x))) << x;
    for (double y : {30.5, -30.5, inf, std::nan("")}) EXPECT_TRUE(std::isnan(sp_detail::exp10Near<Fused>(y))) << y;
    EXPECT_EQ(sp_detail::expNear<Fused>(0.0), 1.0);
    EXPECT_EQ(sp_detail::exp10Near<Fused>(0.0), 1.0);
}

TEST(NearFunctions, OutsideTheirRangeTheyGiveNaNSoTheGuardCallsTheExactFunction) {
    checkOutsideTheirRange<false>();
    checkOutsideTheirRange<true>();
}

#if defined(__x86_64__)
// The four-lane forms do in each lane what the scalar fused forms do, so they
// must give the same bits, NaN outside the range included.
TEST(NearFunctions, FourLaneFormsGiveTheScalarFusedResults) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 with FMA";
    const float edgeLevels[] = {0.0f,  -0.0f, 1.0f,    1e-45f,      1.17549435e-38f, -1.0f,
                                INF_F, NAN_F, 3.4e38f, 0.99999994f, 1.00000012f,     1.41421354f,
                                0.5f,  2.0f,  1e-20f,  7.0f};
    const double edgeExponents[] = {
        0.0,          -0.0, 30.0, -30.0,  30.000000000000004, -31.0, 1e-300, std::numeric_limits<double>::infinity(),
        std::nan(""), 0.05, -1.5, 12.3456};
    std::vector<float> levels(edgeLevels, edgeLevels + std::size(edgeLevels));
    std::vector<double> exponents(edgeExponents, edgeExponents + std::size(edgeExponents));
    kvtest::Lcg rng{5};
    for (int i = 0; i < 400000; ++i) {
        levels.push_back(std::ldexp(1.0f + static_cast<float>(rng.unit01()), static_cast<int>(rng.next() % 280) - 150));
        exponents.push_back(-32.0 + 64.0 * rng.unit01());
    }
    levels.resize(levels.size() & ~size_t{3});
    exponents.resize(exponents.size() & ~size_t{3});
    double four[4];
    for (size_t i = 0; i < levels.size(); i += 4) {
        sp_detail::log10Near4(&levels[i], four);
        for (size_t k = 0; k < 4; ++k) {
            const double scalar = sp_detail::log10Near<true>(static_cast<double>(levels[i + k]));
            ASSERT_TRUE(std::memcmp(&scalar, &four[k], 8) == 0 || (std::isnan(scalar) && std::isnan(four[k])))
                << levels[i + k] << ": " << four[k] << " against " << scalar;
        }
    }
    for (size_t i = 0; i < exponents.size(); i += 4) {
        sp_detail::exp10Near4(&exponents[i], four);
        for (size_t k = 0; k < 4; ++k) {
            const double scalar = sp_detail::exp10Near<true>(exponents[i + k]);
            ASSERT_TRUE(std::memcmp(&scalar, &four[k], 8) == 0 || (std::isnan(scalar) && std::isnan(four[k])))
                << exponents[i + k] << ": " << four[k] << " against " << scalar;
        }
    }
}
#endif

}  // namespace

#endif
