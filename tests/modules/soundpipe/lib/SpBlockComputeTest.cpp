// The block computes against the per-sample formulas they replace. Each
// effect's reference is the plain scalar computation of SpReferenceFormulas.h
// (scalar cos, pow, exp; every parameter term recomputed on every sample,
// every operation in the library's form); the library must
// match it bit for bit for any split into blocks, parameters changing between
// blocks, edge and non-finite inputs and parameters, on the SSE2 baseline and
// (where the processor has it) the AVX2+FMA path.
// KV_SWEEP_SAMPLES lengthens the random sweeps (default: a few seconds in all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SpInternal.h"
#include "SpReferenceFormulas.h"
#include "SpSimdPaths.h"
#include "SpTestSupport.h"
#include "soundpipe_blocks.h"
#include "tests/support/TestNoise.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
const float NAN_F = std::numeric_limits<float>::quiet_NaN();

int64_t sweepSamples(int64_t fallback) {
    const char* v = std::getenv("KV_SWEEP_SAMPLES");
    return v != nullptr ? std::atoll(v) : fallback;
}

// Which edge values noise may carry: signed zeros and subnormals only; those
// and huge and infinite values; all of them and NaN.
enum class Edges { FINITE, INFINITE, ALL };

// Noise with edge values mixed in now and then.
float edgyNoise(kvtest::Lcg& rng, Edges edges = Edges::ALL) {
    const uint32_t pick = rng.next() % 1000;
    if (pick < 4 && edges != Edges::FINITE) {
        const float large[] = {NAN_F, INF, -INF, 1e30f};
        return pick == 0 && edges != Edges::ALL ? -1e30f : large[pick];
    }
    switch (pick) {
        case 4:
            return -0.0f;
        case 5:
            return 1e-41f;
        case 6:
            return 0.0f;
        default:
            return 0.9f * rng.signedUnit();
    }
}

// An edge value for a parameter: signed zeros and a subnormal; with
// INFINITE also infinities and huge values; with ALL also NaN.
float edgeValue(kvtest::Lcg& rng, Edges edges) {
    const float values[] = {0.0f, -0.0f, 1e-41f, INF, -INF, 1e9f, -1e9f, NAN_F};
    const uint32_t allowed = edges == Edges::FINITE ? 3 : (edges == Edges::INFINITE ? 7 : 8);
    return values[rng.next() % allowed];
}

// Non-finite values stay in the effects' state for good: a sweep runs its
// first three fifths finite, then with infinities, NaN only in its last fifth.
Edges edgesAt(int64_t n, int64_t total) {
    return n < total * 3 / 5 ? Edges::FINITE : (n < total * 4 / 5 ? Edges::INFINITE : Edges::ALL);
}

// Equal bits, NaN payloads included.
::testing::AssertionResult sameSample(float expected, float got, int64_t n) {
    if (sp_detail::sameBits(expected, got)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sample " << n << ": expected " << expected << " (bits " << bitsOf(expected)
                                         << "), got " << got << " (bits " << bitsOf(got) << ")";
}

// Equal bits, or NaN both. Against a formula copied into this test: where two
// different NaNs meet, which one an operation returns depends on the operand
// order the compiler chose for the copy (it differs between optimisation
// levels), not on the formula.
::testing::AssertionResult sameAsFormula(float expected, float got, int64_t n) {
    if (std::isnan(expected) && std::isnan(got)) return ::testing::AssertionSuccess();
    return sameSample(expected, got, n);
}

// ---- phaser ---------------------------------------------------------------

using spref::PhaserParams;
using ReferencePhaser = spref::Phaser;

void setPhaser(sp_phaser* p, const PhaserParams& q) {
    *p->MaxNotch1Freq = q.maxNotch1Freq;
    *p->MinNotch1Freq = q.minNotch1Freq;
    *p->Notch_width = q.notchWidth;
    *p->NotchFreq = q.notchFreq;
    *p->VibratoMode = q.vibratoMode;
    *p->depth = q.depth;
    *p->feedback_gain = q.feedbackGain;
    *p->invert = q.invert;
    *p->level = q.level;
    *p->lfobpm = q.lfobpm;
}

// One parameter of the ten moved to a random value of its kind, now and then
// to an edge value.
void perturbPhaser(PhaserParams& q, kvtest::Lcg& rng, Edges kinds) {
    float* fields[] = {&q.maxNotch1Freq, &q.minNotch1Freq, &q.notchWidth, &q.notchFreq, &q.vibratoMode,
                       &q.depth,         &q.feedbackGain,  &q.invert,     &q.level,     &q.lfobpm};
    const float typical[][2] = {{0, 5000}, {0, 2000},       {0, 5000}, {0.5f, 4}, {0, 1.5f},
                                {0, 1},    {-0.99f, 0.99f}, {0, 1.5f}, {-40, 12}, {0, 600}};
    const uint32_t k = rng.next() % 10;
    *fields[k] = rng.next() % 16 == 0 ? edgeValue(rng, kinds) : rng.uniform(typical[k][0], typical[k][1]);
}

struct PhaserCase {
    const char* name;
    int rate;
    PhaserParams params;
};

const PhaserCase PHASER_CASES[] = {
    {"defaults", 48000, {}},
    {"feedbackAndLevel", 48000, {800, 100, 1000, 1.5f, 0, 1, 0.9f, 0, -6, 30}},
    {"vibratoInverted", 44100, {2000, 50, 300, 2, 1, 0.5f, -0.5f, 1, 3, 240}},
    // Section angles past pi and past the approximation's range (scalar cos).
    {"widePastPi", 48000, {8000, 4000, 10, 3, 0, 1, 0.7f, 0, 0, 90}},
    {"anglesBeyondRange", 48000, {1e9f, 1e8f, 1000, 1.5f, 0, 1, 0, 0, 0, 30}},
    {"lowRate", 1, {800, 100, 1000, 1.5f, 0, 1, 0.2f, 0, 0, 30}},
    {"topRate", 192000, {800, 100, 0, 4, 0, 1, 0.99f, 0, 0, 1e4f}},
    {"nanParameter", 48000, {800, 100, 1000, NAN_F, 0, 1, 0, 0, 0, 30}},
    {"infiniteLevel", 48000, {800, 100, 1000, 1.5f, 0, 1, 0, 0, INF, 30}},
};

class PhaserBlock : public ::testing::TestWithParam<SimdPath> {};

// Fixed parameters per case, random block lengths (single samples too).
TEST_P(PhaserBlock, MatchesThePerSampleFormulaForEveryCaseAndSplit) {
    const SimdScope scope(GetParam());
    for (const PhaserCase& c : PHASER_CASES) {
        SCOPED_TRACE(c.name);
        Fx<sp_phaser> fx(c.rate);
        setPhaser(fx.p, c.params);
        ReferencePhaser ref(c.rate);
        kvtest::Lcg rng{static_cast<uint32_t>(c.rate) + 17u};
        std::vector<float> xL(200), xR(200), yL(200), yR(200);
        int64_t n = 0;
        for (int block = 0; block < 200; ++block) {
            const int count = static_cast<int>(rng.next() % 200) * (block % 5 == 0 ? 0 : 1) + (block % 3 == 0 ? 1 : 0);
            for (int i = 0; i < count; ++i) {
                xL[i] = edgyNoise(rng, edgesAt(block, 200));
                xR[i] = edgyNoise(rng, edgesAt(block, 200));
            }
            sp_phaser_compute_block(fx.sp, fx.p, xL.data(), xR.data(), yL.data(), yR.data(), count);
            for (int i = 0; i < count; ++i, ++n) {
                float eL, eR;
                ref.compute(c.params, xL[i], xR[i], eL, eR);
                ASSERT_TRUE(sameAsFormula(eL, yL[i], n));
                ASSERT_TRUE(sameAsFormula(eR, yR[i], n));
            }
        }
    }
}

// Parameters changing between blocks (one at a time or several), in place
// buffers, and runs of the one-sample call, which has a path of its own.
TEST_P(PhaserBlock, MatchesThePerSampleFormulaWhileParametersChange) {
    const SimdScope scope(GetParam());
    Fx<sp_phaser> fx(48000);
    ReferencePhaser ref(48000);
    PhaserParams q;
    kvtest::Lcg rng{2024};
    std::vector<float> left(64), right(64);
    const int64_t total = sweepSamples(400000);
    for (int64_t n = 0; n < total;) {
        const uint32_t changes = rng.next() % 4;
        const Edges kinds = edgesAt(n, total);
        for (uint32_t k = 0; k < changes; ++k) perturbPhaser(q, rng, kinds);
        if (rng.next() % 64 == 0) q = PhaserParams{};  // back to sane values after an edge
        setPhaser(fx.p, q);
        const int count = 1 + static_cast<int>(rng.next() % 64);
        std::vector<float> xL(count), xR(count);
        for (int i = 0; i < count; ++i) {
            xL[i] = left[i] = edgyNoise(rng, kinds);
            xR[i] = right[i] = edgyNoise(rng, kinds);
        }
        if (count == 1 || rng.next() % 4 == 0) {  // one call per sample
            for (int i = 0; i < count; ++i) sp_phaser_compute(fx.sp, fx.p, &left[i], &right[i], &left[i], &right[i]);
        } else {
            sp_phaser_compute_block(fx.sp, fx.p, left.data(), right.data(), left.data(), right.data(), count);
        }
        for (int i = 0; i < count; ++i, ++n) {
            float eL, eR;
            ref.compute(q, xL[i], xR[i], eL, eR);
            ASSERT_TRUE(sameAsFormula(eL, left[i], n));
            ASSERT_TRUE(sameAsFormula(eR, right[i], n));
        }
    }
}

// A new level, notch width and LFO rate on every sample (their terms come
// from cheaper functions checked against pow, exp, sin and cos, and the LFO
// needs neither below 2^-13 rad per sample), each over its useful range and
// far beyond in steps too fine for the float rounding to repeat, and one more
// parameter moved; one-sample calls and blocks of one. Effect and formula
// start again whenever the output stops being finite.
TEST_P(PhaserBlock, ParametersChangingEverySampleMatchThePowExpSinAndCos) {
    const SimdScope scope(GetParam());
    Fx<sp_phaser> fx(48000);
    auto ref = std::make_unique<ReferencePhaser>(48000);
    PhaserParams q;
    kvtest::Lcg rng{77};
    const int64_t total = sweepSamples(400000) / 2;
    for (int64_t n = 0; n < total; ++n) {
        const uint32_t kind = rng.next() % 8;
        q.level = kind == 0 ? rng.uniform(-8000.0f, 8000.0f) : rng.uniform(-120.0f, 40.0f);
        q.notchWidth = kind == 1 ? rng.uniform(0.0f, 2e7f) : rng.uniform(0.0f, 5000.0f);
        q.lfobpm =
            kind == 2 ? rng.uniform(-1e7f, 1e7f) : (kind == 3 ? rng.uniform(0.0f, 60.0f) : rng.uniform(0.0f, 2000.0f));
        perturbPhaser(q, rng, Edges::FINITE);
        setPhaser(fx.p, q);
        float xL = rng.signedUnit(), xR = rng.signedUnit(), yL, yR, eL, eR;
        if (n % 2 == 0)
            sp_phaser_compute(fx.sp, fx.p, &xL, &xR, &yL, &yR);
        else
            sp_phaser_compute_block(fx.sp, fx.p, &xL, &xR, &yL, &yR, 1);
        ref->compute(q, xL, xR, eL, eR);
        ASSERT_TRUE(sameAsFormula(eL, yL, n))
            << "level " << q.level << " width " << q.notchWidth << " bpm " << q.lfobpm;
        ASSERT_TRUE(sameAsFormula(eR, yR, n))
            << "level " << q.level << " width " << q.notchWidth << " bpm " << q.lfobpm;
        if (!std::isfinite(eL) || !std::isfinite(eR)) {
            sp_phaser_init(fx.sp, fx.p);
            ref = std::make_unique<ReferencePhaser>(48000);
            q = PhaserParams{};
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, PhaserBlock, ::testing::ValuesIn(simdPaths()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- autowah --------------------------------------------------------------

using spref::AutowahParams;
using ReferenceAutowah = spref::Autowah;

struct AutowahCase {
    const char* name;
    int rate;
    float amplitude;  // of the noise; the envelope sweeps the whole pedal range above 1
};

const AutowahCase AUTOWAH_CASES[] = {
    {"quiet48k", 48000, 0.05f}, {"loud48k", 48000, 4.0f}, {"full44k", 44100, 1.0f},
    {"lowRate", 1, 1.0f},       {"rate8k", 8000, 2.0f},   {"topRate", 192000, 1.0f},
};

class AutowahBlock : public ::testing::TestWithParam<SimdPath> {};

// Every rate case with parameters (edge values too) changing between blocks
// of random length, in place and not, and runs of the one-sample call.
TEST_P(AutowahBlock, MatchesThePerSampleFormulaWhileParametersChange) {
    const SimdScope scope(GetParam());
    const float levels[] = {0.1f, 1.0f, 0.0f, -2.0f, 1e6f};
    const float wahs[] = {0.0f, 1.0f, 0.5f, 0.8f, -1.0f};
    const float mixes[] = {100.0f, 0.0f, 50.0f, 150.0f};
    const int64_t total = sweepSamples(600000) / static_cast<int64_t>(std::size(AUTOWAH_CASES));
    for (const AutowahCase& c : AUTOWAH_CASES) {
        SCOPED_TRACE(c.name);
        Fx<sp_autowah> fx(c.rate);
        ReferenceAutowah ref(c.rate);
        AutowahParams q;
        kvtest::Lcg rng{static_cast<uint32_t>(c.rate) * 3u + 1u};
        std::vector<float> x, y;
        for (int64_t n = 0; n < total;) {
            const Edges kinds = edgesAt(n, total);
            if (rng.next() % 4 == 0) {
                const bool edge = rng.next() % 8 == 0;
                q.level = edge ? edgeValue(rng, kinds) : levels[rng.next() % std::size(levels)];
                q.wah = rng.next() % 2 == 0 ? wahs[rng.next() % std::size(wahs)] : rng.uniform(0.0f, 1.0f);
                q.mix = edge ? edgeValue(rng, kinds) : mixes[rng.next() % std::size(mixes)];
            }
            *fx->level = q.level;
            *fx->wah = q.wah;
            *fx->mix = q.mix;
            const int count = 1 + static_cast<int>(rng.next() % 100);
            x.resize(count);
            for (float& v : x) v = c.amplitude * edgyNoise(rng, kinds);
            y = x;
            const bool inPlace = rng.next() % 2 == 0;
            if (count == 1 || rng.next() % 4 == 0) {  // one call per sample
                for (int i = 0; i < count; ++i) sp_autowah_compute(fx.sp, fx.p, &y[i], &y[i]);
            } else {
                sp_autowah_compute_block(fx.sp, fx.p, inPlace ? y.data() : x.data(), y.data(), count);
            }
            for (int i = 0; i < count; ++i, ++n) ASSERT_TRUE(sameAsFormula(ref.compute(q, x[i]), y[i], n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, AutowahBlock, ::testing::ValuesIn(simdPaths()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- zitarev --------------------------------------------------------------

// The reverb's per-sample compute is the reference itself (its known answers
// are recorded): a second instance fed the same input sample by sample.
void setZita(sp_zitarev* p, const float (&q)[11]) {
    float* fields[] = {p->in_delay,  p->lf_x,     p->rt60_low,  p->rt60_mid, p->hf_damping, p->eq1_freq,
                       p->eq1_level, p->eq2_freq, p->eq2_level, p->mix,      p->level};
    for (int k = 0; k < 11; ++k) *fields[k] = q[k];
}

// Rates from the lowest (delays of a few samples, sample by sample) to the
// highest (ring lengths wrap), pre-delays of 0 and of the whole ring,
// parameters and input edge values, blocks of every length from 0 to 150.
class ZitarevBlock : public ::testing::TestWithParam<SimdPath> {};

TEST_P(ZitarevBlock, MatchesThePerSampleComputeForEveryRateSplitAndParameterChange) {
    const SimdScope scope(GetParam());
    const int rates[] = {48000, 44100, 96000, 192000, 8000, 100, 1};
    const float defaults[11] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, -20};
    const float typical[11][2] = {{0, 100},  {50, 1000},  {0.1f, 8}, {0.1f, 8}, {1000, 20000}, {40, 2000},
                                  {-15, 15}, {500, 8000}, {-15, 15}, {0, 1},    {-40, 6}};
    const int64_t total = sweepSamples(700000) / static_cast<int64_t>(std::size(rates));
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        Fx<sp_zitarev> block(rate), single(rate);
        float q[11];
        std::copy(std::begin(defaults), std::end(defaults), q);
        kvtest::Lcg rng{static_cast<uint32_t>(rate) + 99u};
        std::vector<float> xL(150), xR(150), yL(150), yR(150);
        for (int64_t n = 0; n < total;) {
            const Edges kinds = edgesAt(n, total);
            if (rng.next() % 8 == 0) {
                const uint32_t k = rng.next() % 11;
                // Now and then a pre-delay past the ring; edge values (a zero
                // crossover frequency alone makes NaN) after the finite part.
                const uint32_t pick = rng.next() % 32;
                if (pick == 0 && k == 0)
                    q[k] = 200000.0f;
                else if (pick < 4 && kinds != Edges::FINITE)
                    q[k] = edgeValue(rng, kinds);
                else
                    q[k] = rng.uniform(typical[k][0], typical[k][1]);
            }
            if (rng.next() % 50 == 0) std::copy(std::begin(defaults), std::end(defaults), q);
            setZita(block.p, q);
            setZita(single.p, q);
            const int count = static_cast<int>(rng.next() % 151);
            for (int i = 0; i < count; ++i) {
                xL[i] = edgyNoise(rng, kinds);
                xR[i] = i % 7 == 0 ? 0.0f : edgyNoise(rng, kinds);
            }
            const bool inPlace = rng.next() % 2 == 0;
            if (inPlace) {
                std::copy(xL.begin(), xL.begin() + count, yL.begin());
                std::copy(xR.begin(), xR.begin() + count, yR.begin());
            }
            sp_zitarev_compute_block(block.sp, block.p, inPlace ? yL.data() : xL.data(),
                                     inPlace ? yR.data() : xR.data(), yL.data(), yR.data(), count);
            for (int i = 0; i < count; ++i, ++n) {
                float eL, eR;
                single.stereo(xL[i], xR[i], eL, eR);
                ASSERT_TRUE(sameSample(eL, yL[i], n));
                ASSERT_TRUE(sameSample(eR, yR[i], n));
            }
        }
    }
}

// The reverb has no AVX2 variant: the baseline under both denormal modes.
INSTANTIATE_TEST_SUITE_P(Simd, ZitarevBlock, ::testing::Values(simdPaths()[0], simdPaths()[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// The cosine and power approximations stay within 1e-13 of the scalar
// functions over their whole range and give NaN (so the exact function is
// called) outside it.
TEST(BlockApproximations, CosineAndPowerOfTwoStayWithinTheGuardsTolerance) {
    kvtest::Lcg rng{5};
    constexpr int N = 4096;
    std::vector<double> x(N), out(N);
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    for (int round = 0; round < 64; ++round) {
        const double range = round % 4 == 0 ? 1e5 : (round % 4 == 1 ? 10.0 : 3.2);
        for (double& v : x) v = static_cast<double>(rng.uniform(-1.0f, 1.0f)) * range;
        for (int path = 0; path < (avx2 ? 2 : 1); ++path) {
            (path == 0 ? sp_detail::cosNearSse2 : sp_detail::cosNearAvx2)(x.data(), out.data(), N);
            for (int i = 0; i < N; ++i) ASSERT_NEAR(out[i], std::cos(x[i]), 1e-13) << x[i];
            for (double& v : x) v = v * (1000.0 / range);
            (path == 0 ? sp_detail::exp2NearSse2 : sp_detail::exp2NearAvx2)(x.data(), out.data(), N);
            for (int i = 0; i < N; ++i) ASSERT_NEAR(out[i] / std::exp2(x[i]), 1.0, 1e-13) << x[i];
            for (double& v : x) v = v * (range / 1000.0);
        }
    }
    const double outside[] = {1.0000001e5, -2e5, 1e300, std::numeric_limits<double>::infinity(), std::nan("")};
    for (double v : outside) {
        double in[4] = {v, v, 0.0, 0.0}, got[4];
        sp_detail::cosNearSse2(in, got, 2);
        EXPECT_TRUE(std::isnan(got[0])) << v;
        if (std::fabs(v) > 1000.0 || std::isnan(v)) {
            sp_detail::exp2NearSse2(in, got, 2);
            EXPECT_TRUE(std::isnan(got[0])) << v;
        }
        if (avx2) {
            sp_detail::cosNearAvx2(in, got, 4);
            EXPECT_TRUE(std::isnan(got[0])) << v;
            EXPECT_EQ(got[2], 1.0);
        }
    }
}

// The short sine and cosine series stay within 1e-15 (relative) of the
// scalar functions up to their end and decline beyond it.
TEST(BlockApproximations, SmallAngleSeriesStayWithinTheGuardsTolerance) {
    kvtest::Lcg rng{11};
    std::vector<double> angles = {0.0, -0.0, 1e-300, -1e-300, 1e-8, sp_detail::SMALL_ANGLE, -sp_detail::SMALL_ANGLE};
    for (int i = 0; i < 200000; ++i)
        angles.push_back(static_cast<double>(rng.uniform(-1.0f, 1.0f)) *
                         std::pow(10.0, -static_cast<int>(rng.next() % 12)) * sp_detail::SMALL_ANGLE);
    for (double x : angles) {
        double sine = 0.0, cosine = 0.0;
        ASSERT_TRUE(sp_detail::sinCosSmall(x, sine, cosine)) << x;
        if (x == 0.0) {
            EXPECT_EQ(std::signbit(sine), std::signbit(x));
        } else {
            ASSERT_LE(std::fabs(sine - std::sin(x)), 1e-15 * std::fabs(std::sin(x))) << x;
        }
        ASSERT_LE(std::fabs(cosine - std::cos(x)), 1e-15 * std::cos(x)) << x;
    }
    double sine, cosine;
    for (double x : {0.50000000000000011, -0.6, 1e9, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(sp_detail::sinCosSmall(x, sine, cosine)) << x;
}

// The LFO's rotation as float, without the sine and cosine where they cannot
// change the float, against the double functions rounded: every float near
// the ends of the shortcut (2^-13) and of the series (0.5), a stride through
// the floats up to 100 either side of 0, subnormals and the special values.
TEST(BlockApproximations, LfoRotationIsTheRoundedSineAndCosine) {
    std::vector<float> angles = {0.0f, -0.0f, NAN_F, INF, -INF, 1e-45f, -1e-45f, 1e-41f, 3e38f, -3e38f};
    for (float anchor : {0x1p-13f, 0.5f, 1e-4f, 1e-30f}) {
        float up = anchor, down = anchor;
        for (int i = 0; i < 3000; ++i) {
            for (float v : {up, down, -up, -down}) angles.push_back(v);
            up = std::nextafter(up, INF);
            down = std::nextafter(down, 0.0f);
        }
    }
    for (uint32_t bits = 0; bits < 0x42c80000u; bits += 1021u)
        for (uint32_t sign : {0u, 0x80000000u}) {
            float v;
            const uint32_t b = bits | sign;
            std::memcpy(&v, &b, 4);
            angles.push_back(v);
        }
    for (float phi : angles) {
        float sine, cosine;
        sp_detail::rotationOf(phi, sine, cosine);
        const float expectedSine = static_cast<float>(std::sin(static_cast<double>(phi)));
        const float expectedCosine = static_cast<float>(std::cos(static_cast<double>(phi)));
        ASSERT_TRUE(sameSample(expectedSine, sine, 0) || (std::isnan(sine) && std::isnan(expectedSine))) << phi;
        ASSERT_TRUE(sameSample(expectedCosine, cosine, 0) || (std::isnan(cosine) && std::isnan(expectedCosine))) << phi;
    }
}

}  // namespace
