// Closed-form properties of the effects: identities at the defaults, the pitch
// shifter's plain delay at shift 0, the delay line's echo times and gains, the
// crossfade's end points, the smoother's half-time, the defaults set by init,
// and the guarded zero-length delay line.
#include "SpTestSupport.h"
#include "tests/support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace {

// The same seed the known-answer tests use for left and mono inputs.
constexpr uint32_t SEED = 22222;

// ---- Defaults that return the input bit for bit -------------------------

struct IdentityCase {
    const char* effect;
    int rate;
    // Values above 1 and far below 1 check the identity away from the unit range.
    float amplitude;  // scales the reference signal
};

// Gives gtest a readable description of each parameter.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.effect << " at " << c.rate << " Hz, amplitude " << c.amplitude;
}

class SpDefaultsIdentity : public ::testing::TestWithParam<IdentityCase> {};

// The input is scaled before it is both fed and compared, so the expected output is exactly the
// float passed in, not a rescaled output.
template <class T>
void expectIdentity(const IdentityCase& c) {
    Fx<T> fx(c.rate);
    const std::vector<float> x = lcgSignal(SEED, 20000, 15000);
    for (int n = 0; n < static_cast<int>(x.size()); ++n) {
        const float in = c.amplitude * x[n];
        const float out = fx.mono(in);
        // Stops at the first differing sample and reports its index.
        ASSERT_EQ(bitsOf(out), bitsOf(in)) << "n = " << n;
    }
}

TEST_P(SpDefaultsIdentity, OutputIsTheInput) {
    const IdentityCase& c = GetParam();
    // Any effect name other than "autowah" goes to the compressor.
    if (std::string(c.effect) == "autowah")
        expectIdentity<sp_autowah>(c);
    else
        expectIdentity<sp_compressor>(c);
}

// Rates go up to 192000. Names are built from effect and rate only, so no effect may appear twice
// at the same rate.
INSTANTIATE_TEST_SUITE_P(AutowahAndCompressor, SpDefaultsIdentity,
                         ::testing::Values(IdentityCase{"autowah", 44100, 1.0f}, IdentityCase{"autowah", 96000, 8.0f},
                                           IdentityCase{"compressor", 44100, 1.0f},
                                           IdentityCase{"compressor", 48000, 8.0f},
                                           IdentityCase{"compressor", 192000, 0.001f}),
                         [](const auto& info) {
                             return kvtest::caseName(info.param.effect, "_", info.param.rate, "Hz");
                         });

// ---- pshift at shift 0 is a delay of exactly `window` samples -----------

struct PshiftDelayCase {
    float window;
    float xfade;
};

void PrintTo(const PshiftDelayCase& c, std::ostream* os) { *os << "window " << c.window << ", xfade " << c.xfade; }

class SpPshiftShiftZero : public ::testing::TestWithParam<PshiftDelayCase> {};

// At shift 0 the expected output is the input moved later by window samples, with zeros before
// that.
TEST_P(SpPshiftShiftZero, DelaysByExactlyWindowSamples) {
    const PshiftDelayCase c = GetParam();
    Fx<sp_pshift> fx(48000);
    *fx->window = c.window;
    *fx->xfade = c.xfade;
    // The delay is the window truncated to a whole number of samples; every window here is already
    // whole.
    const int delay = static_cast<int>(c.window);
    // Runs 4000 samples past the delay, so at least 4000 delayed samples are checked.
    const std::vector<float> x = lcgSignal(SEED, delay + 4000, delay + 4000);
    for (int n = 0; n < static_cast<int>(x.size()); ++n) {
        const float expected = n >= delay ? x[n - delay] : 0.0f;
        // Compares as floats, not as bit patterns, so a +0 and a -0 count as equal here.
        ASSERT_EQ(fx.mono(x[n]), expected) << "n = " << n;
    }
}

// Windows run from 1 to 65535 samples; xfade is both smaller and larger than the window.
INSTANTIATE_TEST_SUITE_P(Windows, SpPshiftShiftZero,
                         ::testing::Values(PshiftDelayCase{1000.0f, 10.0f},  // defaults
                                           PshiftDelayCase{1.0f, 1.0f}, PshiftDelayCase{2.0f, 50.0f},
                                           PshiftDelayCase{300.0f, 300.0f}, PshiftDelayCase{4095.0f, 0.5f},
                                           PshiftDelayCase{65535.0f, 100.0f}),
                         [](const auto& info) {
                             return kvtest::caseName("window", info.param.window, "_xfade", info.param.xfade);
                         });

// ---- delay: echoes every N = round(time * sr) samples, gain feedback^k ----

struct DelayCase {
    int rate;
    float timeSeconds;
    float feedback;
    // Expected line length, round(time × rate).
    uint32_t lineSamples;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.timeSeconds << " s at " << c.rate << " Hz, feedback " << c.feedback;
}

class SpDelayEchoes : public ::testing::TestWithParam<DelayCase> {};

// Feeds a single 1 at sample 0 and zeros after it, then checks that the only nonzero outputs are
// at multiples of the line length.
TEST_P(SpDelayEchoes, ImpulseEchoesAtMultiplesOfTheLineLength) {
    const DelayCase c = GetParam();
    Fx<sp_delay> fx(c.rate, c.timeSeconds);
    fx->feedback = c.feedback;
    // Checks the length computed at init before relying on it. For example, 2 Hz × 1.25 s = 2.5
    // rounds to 3.
    ASSERT_EQ(fx->bufsize, c.lineSamples);
    // The time is stored as given, not as the rounded length divided by the rate.
    EXPECT_EQ(fx->time, c.timeSeconds);

    const int n = static_cast<int>(c.lineSamples);
    float echoGain = 1.0f;  // x[0] = 1, then one feedback product per pass
    // 4n + 1 samples cover exactly four echoes, at n, 2n, 3n and 4n.
    for (int i = 0; i <= 4 * n; ++i) {
        const float y = fx.mono(i == 0 ? 1.0f : 0.0f);
        // Each pass through the line multiplies by feedback once and adds a zero input, so the
        // gains 1, fb, fb², fb³ are exact floats. With -0.9 they alternate in sign.
        if (i > 0 && i % n == 0) {
            ASSERT_EQ(y, echoGain) << "echo " << i / n;
            echoGain = echoGain * c.feedback;
        } else {
            ASSERT_EQ(y, 0.0f) << "i = " << i;
        }
    }
}

// Rounding examples: 0.0001 s × 48000 = 4.8 gives 5, and 0.75 s × 2 Hz = 1.5 gives 2.
INSTANTIATE_TEST_SUITE_P(Lines, SpDelayEchoes,
                         ::testing::Values(DelayCase{48000, 0.05f, 0.6f, 2400}, DelayCase{44100, 0.01f, -0.9f, 441},
                                           DelayCase{48000, 2.0f, 0.5f, 96000}, DelayCase{44100, 2.0f, 0.0f, 88200},
                                           DelayCase{2, 1.25f, 0.5f, 3},  // 2.5 rounds away from zero
                                           DelayCase{2, 0.75f, 1.0f, 2},  // 1.5 likewise
                                           DelayCase{48000, 0.0001f, 0.25f, 5}),
                         [](const auto& info) {
                             return kvtest::caseName(info.param.rate, "Hz_", info.param.timeSeconds, "s_feedback",
                                                     info.param.feedback);
                         });

// A line shorter than half a sample (or any line at rate 0) has no length;
// compute must not divide by zero and gives silence.
TEST(SpDelayZeroLength, ComputeGivesSilenceInsteadOfCrashing) {
#ifdef KV_SYSTEM_SOUNDPIPE
    // Skipped when built against the system library, whose compute is not guarded here.
    GTEST_SKIP() << "the system library divides by zero here";
#endif
    // Rate 0 gives length 0; 0.00001 s × 48000 = 0.48 also rounds to 0.
    for (const DelayCase c : {DelayCase{0, 2.0f, 0.5f, 0}, DelayCase{48000, 0.00001f, 0.5f, 0}}) {
        Fx<sp_delay> fx(c.rate, c.timeSeconds);
        fx->feedback = c.feedback;
        EXPECT_EQ(fx->bufsize, 0u);
        // y starts nonzero so the test shows that compute writes the zero itself.
        float x = 0.7f;
        float y = 1.0f;
        EXPECT_EQ(sp_delay_compute(fx.sp, fx.p, &x, &y), SP_NOT_OK);
        EXPECT_EQ(y, 0.0f);
    }
}

// ---- crossfade end points ------------------------------------------------

TEST(SpCrossfade, EndPointsGiveOneInputExactly) {
    // One effect is reused and pos is switched between the two end points on every sample, so a
    // changing position must take effect at once.
    Fx<sp_crossfade> fx(48000);
    const std::vector<float> a = lcgSignal(22222, 5000);
    const std::vector<float> b = lcgSignal(33333, 5000);
    for (int n = 0; n < 5000; ++n) {
        fx->pos = 0.0f;
        // At pos 0 the a term is multiplied by exactly 1 and the b term by 0, so the result is a
        // with no rounding.
        ASSERT_EQ(fx.mix(a[n], b[n]), a[n]) << "pos 0, n = " << n;
        fx->pos = 1.0f;
        ASSERT_EQ(fx.mix(a[n], b[n]), b[n]) << "pos 1, n = " << n;
    }
}

// ---- smoother: a step reaches half its height after smooth * sr samples --

struct HalfTimeCase {
    int rate;
    float smoothSeconds;
};

void PrintTo(const HalfTimeCase& c, std::ostream* os) { *os << c.smoothSeconds << " s at " << c.rate << " Hz"; }

class SpSmootherHalfTime : public ::testing::TestWithParam<HalfTimeCase> {};

// Feeds a unit step and checks where it crosses one half, then checks that the one-pole formula
// explains the exact value.
TEST_P(SpSmootherHalfTime, StepReachesHalfAfterSmoothTimesRateSamples) {
    const HalfTimeCase c = GetParam();
    Fx<sp_smoother> fx(c.rate);
    fx->smooth = c.smoothSeconds;
    // For example, 0.01 s × 48000 = 480 samples.
    const int halfSamples = static_cast<int>(std::lround(c.smoothSeconds * c.rate));
    float y = 0.0f;
    // Each of the first halfSamples − 1 outputs must still be below one half.
    for (int n = 0; n < halfSamples - 1; ++n) {
        y = fx.mono(1.0f);
        ASSERT_LT(y, 0.5f) << "n = " << n;
    }
    y = fx.mono(1.0f);  // output number halfSamples
    // A tolerance rather than equality, because the coefficient and each update are rounded to
    // float.
    EXPECT_NEAR(y, 0.5f, 2e-4f);
    // Exactly one pole: y = 1 - a1^n, from the coefficient the effect uses.
    EXPECT_NEAR(y, 1.0 - std::pow(static_cast<double>(fx->a1), halfSamples), 1e-5);
    // Exact equality with the float subtraction the test itself performs.
    EXPECT_EQ(fx->b0, 1.0f - fx->a1);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpSmootherHalfTime,
                         ::testing::Values(HalfTimeCase{48000, 0.01f}, HalfTimeCase{44100, 0.1f},
                                           HalfTimeCase{96000, 0.003f}, HalfTimeCase{8000, 0.5f}),
                         [](const auto& info) {
                             return kvtest::caseName(info.param.smoothSeconds, "s_", info.param.rate, "Hz");
                         });

// ---- cached parameter terms follow every parameter -----------------------
// Phaser, compressor and zitarev derive terms from their parameters only when
// a parameter changes. Changing any one parameter mid-stream must change the
// output from then on, and nothing before.

template <class T>
struct ParamChange {
    const char* name;
    // Sets one parameter through the effect pointer. It is called once, just before the sample at
    // CHANGE_AT.
    void (*apply)(T*);
};

// Renders a baseline, then one fresh run per change. Each changed run must match the baseline bit
// for bit before CHANGE_AT and must differ somewhere after it.
template <class T, bool STEREO>
void expectEveryChangeTakesEffect(const std::vector<ParamChange<T>>& changes, void (*setup)(T*) = nullptr) {
    constexpr int CHANGE_AT = 12000;
    constexpr int LENGTH = 20000;
    const std::vector<float> xL = lcgSignal(22222, LENGTH, LENGTH);
    const std::vector<float> xR = lcgSignal(33333, LENGTH, LENGTH);
    // A new effect per call, so runs share no state; setup is applied before the first sample.
    auto render = [&](const ParamChange<T>* change) {
        Fx<T> fx(48000);
        if (setup != nullptr) setup(fx.p);
        std::vector<float> out;
        for (int n = 0; n < LENGTH; ++n) {
            if (change != nullptr && n == CHANGE_AT) change->apply(fx.p);
            // Both channels are pushed for mono effects too, with right left at 0, so every sample
            // occupies two slots.
            float yL = 0.0f, yR = 0.0f;
            if constexpr (STEREO)
                fx.stereo(xL[n], xR[n], yL, yR);
            else
                yL = fx.mono(xL[n]);
            out.push_back(yL);
            out.push_back(yR);
        }
        return out;
    };
    const std::vector<float> base = render(nullptr);
    for (const ParamChange<T>& change : changes) {
        const std::vector<float> changed = render(&change);
        // Both vectors have the same length. The comparison goes through bitsOf, so a sign-of-zero
        // change also counts as a difference.
        const auto firstDiff = std::mismatch(base.begin(), base.end(), changed.begin(), [](float a, float b) {
                                   return bitsOf(a) == bitsOf(b);
                               }).first;
        // Halving converts the interleaved position to a sample number. For example, the right
        // slot of sample 12000 is position 24001, and 24001 / 2 = 12000.
        const long firstSample = static_cast<long>(firstDiff - base.begin()) / 2;
        EXPECT_GE(firstSample, CHANGE_AT) << change.name;
        // When nothing differs, firstDiff is end(), which gives LENGTH and fails this check.
        EXPECT_LT(firstSample, LENGTH) << change.name << " has no effect";
    }
}

// Each of the ten phaser parameters is moved from its default. VibratoMode and invert are switched
// on.
TEST(SpParameterTerms, EveryPhaserParameterTakesEffect) {
    expectEveryChangeTakesEffect<sp_phaser, true>({{"MaxNotch1Freq", [](sp_phaser* p) { *p->MaxNotch1Freq = 1200.0f; }},
                                                   {"MinNotch1Freq", [](sp_phaser* p) { *p->MinNotch1Freq = 200.0f; }},
                                                   {"Notch_width", [](sp_phaser* p) { *p->Notch_width = 500.0f; }},
                                                   {"NotchFreq", [](sp_phaser* p) { *p->NotchFreq = 1.7f; }},
                                                   {"VibratoMode", [](sp_phaser* p) { *p->VibratoMode = 1.0f; }},
                                                   {"depth", [](sp_phaser* p) { *p->depth = 0.5f; }},
                                                   {"feedback_gain", [](sp_phaser* p) { *p->feedback_gain = 0.3f; }},
                                                   {"invert", [](sp_phaser* p) { *p->invert = 1.0f; }},
                                                   {"level", [](sp_phaser* p) { *p->level = -3.0f; }},
                                                   {"lfobpm", [](sp_phaser* p) { *p->lfobpm = 45.0f; }}});
}

TEST(SpParameterTerms, EveryCompressorParameterTakesEffect) {
    // The compressor needs the setup below: at its defaults (ratio 1) it passes its input through,
    // which leaves nothing for a parameter to change.
    expectEveryChangeTakesEffect<sp_compressor, false>({{"ratio", [](sp_compressor* p) { *p->ratio = 2.0f; }},
                                                        {"thresh", [](sp_compressor* p) { *p->thresh = -30.0f; }},
                                                        {"atk", [](sp_compressor* p) { *p->atk = 0.01f; }},
                                                        {"rel", [](sp_compressor* p) { *p->rel = 0.3f; }}},
                                                       // A curve that compresses, so that every parameter acts.
                                                       [](sp_compressor* p) {
                                                           *p->ratio = 4.0f;
                                                           *p->thresh = -20.0f;
                                                       });
}

TEST(SpParameterTerms, EveryZitarevParameterTakesEffect) {
    expectEveryChangeTakesEffect<sp_zitarev, true>({{"in_delay", [](sp_zitarev* p) { *p->in_delay = 30.0f; }},
                                                    {"lf_x", [](sp_zitarev* p) { *p->lf_x = 300.0f; }},
                                                    {"rt60_low", [](sp_zitarev* p) { *p->rt60_low = 4.0f; }},
                                                    {"rt60_mid", [](sp_zitarev* p) { *p->rt60_mid = 3.0f; }},
                                                    {"hf_damping", [](sp_zitarev* p) { *p->hf_damping = 4000.0f; }},
                                                    {"eq1_freq", [](sp_zitarev* p) { *p->eq1_freq = 400.0f; }},
                                                    {"eq1_level", [](sp_zitarev* p) { *p->eq1_level = 3.0f; }},
                                                    {"eq2_freq", [](sp_zitarev* p) { *p->eq2_freq = 2000.0f; }},
                                                    {"eq2_level", [](sp_zitarev* p) { *p->eq2_level = -3.0f; }},
                                                    {"mix", [](sp_zitarev* p) { *p->mix = 0.5f; }},
                                                    {"level", [](sp_zitarev* p) { *p->level = -10.0f; }}});
}

// ---- context and parameter defaults --------------------------------------

TEST(SpDefaults, ContextIsCreatedAt44100HzMono) {
    // The context is created on its own, not through Fx, so the test sees sp_create's own
    // defaults.
    sp_data* sp = nullptr;
    ASSERT_EQ(sp_create(&sp), 0);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->sr, 44100);
    EXPECT_EQ(sp->nchan, 1);
    // 220500 is five seconds at 44100 Hz.
    EXPECT_EQ(sp->len, 220500ul);
    EXPECT_EQ(sp->pos, 0ul);
    EXPECT_STREQ(sp->filename, "test.wav");
    EXPECT_EQ(sp->rand, 0u);
    ASSERT_NE(sp->out, nullptr);
    EXPECT_EQ(sp->out[0], 0.0f);
    EXPECT_EQ(sp_destroy(&sp), 0);
}

TEST(SpDefaults, InitSetsTheDocumentedParameterValues) {
    {
        Fx<sp_autowah> fx(48000);
        EXPECT_EQ(*fx->level, 0.1f);
        EXPECT_EQ(*fx->wah, 0.0f);
        EXPECT_EQ(*fx->mix, 100.0f);
    }
    {
        Fx<sp_bitcrush> fx(48000);
        EXPECT_EQ(fx->bitdepth, 8.0f);
        EXPECT_EQ(fx->srate, 10000.0f);
    }
    {
        Fx<sp_compressor> fx(48000);
        EXPECT_EQ(*fx->ratio, 1.0f);
        EXPECT_EQ(*fx->thresh, 0.0f);
        EXPECT_EQ(*fx->atk, 0.1f);
        EXPECT_EQ(*fx->rel, 0.1f);
    }
    {
        Fx<sp_crossfade> fx(48000);
        EXPECT_EQ(fx->pos, 0.5f);
    }
    {
        // 2 s at 48000 Hz makes a 96000-sample line.
        Fx<sp_delay> fx(48000, 2.0f);
        EXPECT_EQ(fx->time, 2.0f);
        EXPECT_EQ(fx->feedback, 0.0f);
        EXPECT_EQ(fx->bufsize, 96000u);
    }
    {
        Fx<sp_phaser> fx(48000);
        // Values in the same order as the actual array below; the "field" index in failure
        // messages counts in this order.
        const float expected[] = {800, 100, 1000, 1.5f, 0, 1, 0, 0, 0, 30};
        const float actual[] = {*fx->MaxNotch1Freq, *fx->MinNotch1Freq, *fx->Notch_width,   *fx->NotchFreq,
                                *fx->VibratoMode,   *fx->depth,         *fx->feedback_gain, *fx->invert,
                                *fx->level,         *fx->lfobpm};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
    }
    {
        Fx<sp_pshift> fx(48000);
        EXPECT_EQ(*fx->shift, 0.0f);
        EXPECT_EQ(*fx->window, 1000.0f);
        EXPECT_EQ(*fx->xfade, 10.0f);
    }
    {
        Fx<sp_smoother> fx(48000);
        EXPECT_EQ(fx->smooth, 0.01f);
    }
    {
        Fx<sp_zitarev> fx(48000);
        // The order matches the zitarev actual array below: in_delay first, level last.
        const float expected[] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, -20};
        const float actual[] = {*fx->in_delay,   *fx->lf_x,     *fx->rt60_low,  *fx->rt60_mid,
                                *fx->hf_damping, *fx->eq1_freq, *fx->eq1_level, *fx->eq2_freq,
                                *fx->eq2_level,  *fx->mix,      *fx->level};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
    }
}

}  // namespace
