// Signed zeros through every effect: each parameter in turn at +0 and at -0
// (and all of them at once), the others at a few typical settings, fed a
// signal with runs of +0 and -0 between noise. The one-sample call and the
// block call (split at random) against the plain formulas of
// SpReferenceFormulas.h, bit for bit, so that the sign of every zero counts;
// the reverb, which has no formula copy, against its own one-sample call, and
// the reverb's NaN signs where a NaN parameter meets an overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "SpReferenceFormulas.h"
#include "SpSimdPaths.h"
#include "SpTestSupport.h"
#include "soundpipe_blocks.h"
#include "tests/support/TestNoise.h"

namespace {

constexpr int RATE = 48000;
constexpr int LENGTH = 2400;
constexpr float NAN_PARAM = std::numeric_limits<float>::quiet_NaN();

// Noise, a run of +0, a run of -0, then noise with zeros of either sign in it.
std::vector<float> zeroRuns(uint32_t seed) {
    kvtest::Lcg rng{seed};
    std::vector<float> x(LENGTH);
    for (int n = 0; n < LENGTH; ++n) {
        const int part = (n / 150) % 4;
        const float noise = 0.5f * rng.signedUnit();
        if (part == 1)
            x[n] = 0.0f;
        else if (part == 2)
            x[n] = -0.0f;
        else if (part == 3 && rng.next() % 3 == 0)
            x[n] = rng.next() % 2 == 0 ? 0.0f : -0.0f;
        else
            x[n] = noise;
    }
    return x;
}

// Equal bits; where the formula's NaN handling is not the library's to keep
// (two NaNs meeting in an operation whose operand order the compiler chose
// for the copy), any NaN for a NaN.
bool same(float expected, float got, bool anyNaN) {
    if (anyNaN && std::isnan(expected) && std::isnan(got)) return true;
    return bitsOf(expected) == bitsOf(got);
}

// One effect: its library object and its formula, both set to `params`.
// compute runs n frames from the inputs, by block call or one call each.
struct PhaserModel {
    static constexpr const char* NAME = "phaser";
    static constexpr bool STEREO = true;
    static constexpr bool ANY_NAN = true;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() {
        return {{800, 100, 1000, 1.5f, 0, 1, 0, 0, 0, 30},
                {800, 100, 1000, 1.5f, 0, 1, 0.5f, 1, 0, 30},
                {2000, 300, 400, 1.8f, 0, 0.8f, 0.4f, 1, -1000, 90},  // input gain 0
                {800, 100, 1000, 1.5f, 1, 1, 0, 1, -2, 30}};
    }
    Fx<sp_phaser> fx{RATE};
    spref::Phaser ref{RATE};
    spref::PhaserParams q;
    void set(const std::vector<float>& v) {
        float* fields[] = {fx->MaxNotch1Freq, fx->MinNotch1Freq, fx->Notch_width, fx->NotchFreq, fx->VibratoMode,
                           fx->depth,         fx->feedback_gain, fx->invert,      fx->level,     fx->lfobpm};
        float* refFields[] = {&q.maxNotch1Freq, &q.minNotch1Freq, &q.notchWidth, &q.notchFreq, &q.vibratoMode,
                              &q.depth,         &q.feedbackGain,  &q.invert,     &q.level,     &q.lfobpm};
        for (size_t k = 0; k < v.size(); ++k) *fields[k] = *refFields[k] = v[k];
    }
    void compute(const float* xL, const float* xR, float* yL, float* yR, int n, bool block) {
        if (block) {
            sp_phaser_compute_block(fx.sp, fx.p, xL, xR, yL, yR, n);
        } else {
            for (int i = 0; i < n; ++i) fx.stereo(xL[i], xR[i], yL[i], yR[i]);
        }
    }
    void expected(float xL, float xR, float& yL, float& yR) { ref.compute(q, xL, xR, yL, yR); }
};

struct AutowahModel {
    static constexpr const char* NAME = "autowah";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = true;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() { return {{0.1f, 0, 100}, {0.6f, 0.8f, 70}, {1, 1, 0}}; }
    Fx<sp_autowah> fx{RATE};
    spref::Autowah ref{RATE};
    spref::AutowahParams q;
    void set(const std::vector<float>& v) {
        *fx->level = q.level = v[0];
        *fx->wah = q.wah = v[1];
        *fx->mix = q.mix = v[2];
    }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool block) {
        if (block) {
            sp_autowah_compute_block(fx.sp, fx.p, xL, yL, n);
        } else {
            for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
        }
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.compute(q, xL); }
};

struct CompressorModel {
    static constexpr const char* NAME = "compressor";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() { return {{1, 0, 0.1f, 0.1f}, {4, -20, 0.005f, 0.08f}}; }
    Fx<sp_compressor> fx{RATE};
    spref::Compressor ref{RATE};
    void set(const std::vector<float>& v) {
        float* fields[] = {fx->ratio, fx->thresh, fx->atk, fx->rel};
        float* refFields[] = {&ref.ratio, &ref.thresh, &ref.atk, &ref.rel};
        for (size_t k = 0; k < v.size(); ++k) *fields[k] = *refFields[k] = v[k];
    }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool block) {
        if (block) {
            sp_compressor_compute_block(fx.sp, fx.p, xL, yL, n);
        } else {
            for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
        }
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.step(xL); }
};

struct PshiftModel {
    static constexpr const char* NAME = "pshift";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() { return {{0, 1000, 10}, {7, 120, 30}}; }
    Fx<sp_pshift> fx{RATE};
    spref::Pshift ref;
    void set(const std::vector<float>& v) {
        float* fields[] = {fx->shift, fx->window, fx->xfade};
        float* refFields[] = {&ref.shift, &ref.window, &ref.xfade};
        for (size_t k = 0; k < v.size(); ++k) *fields[k] = *refFields[k] = v[k];
    }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool block) {
        if (block) {
            sp_pshift_compute_block(fx.sp, fx.p, xL, yL, n);
        } else {
            for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
        }
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.step(xL); }
};

struct BitcrushModel {
    static constexpr const char* NAME = "bitcrush";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() { return {{8, 10000}, {4.5f, 7000}}; }
    Fx<sp_bitcrush> fx{RATE};
    spref::Bitcrush ref{RATE};
    void set(const std::vector<float>& v) {
        fx->bitdepth = ref.bitdepth = v[0];
        fx->srate = ref.srate = v[1];
    }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool block) {
        if (block) {
            sp_bitcrush_compute_block(fx.sp, fx.p, xL, yL, n);
        } else {
            for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
        }
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.step(xL); }
};

struct CrossfadeModel {
    static constexpr const char* NAME = "crossfade";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = false;
    static std::vector<std::vector<float>> bases() { return {{0.5f}}; }
    Fx<sp_crossfade> fx{RATE};
    spref::Crossfade ref;
    void set(const std::vector<float>& v) { fx->pos = ref.pos = v[0]; }
    void compute(const float* xL, const float* xR, float* yL, float*, int n, bool) {
        for (int i = 0; i < n; ++i) yL[i] = fx.mix(xL[i], xR[i]);
    }
    void expected(float xL, float xR, float& yL, float&) { yL = ref.step(xL, xR); }
};

struct SmootherModel {
    static constexpr const char* NAME = "smoother";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = false;
    static std::vector<std::vector<float>> bases() { return {{0.01f}}; }
    Fx<sp_smoother> fx{RATE};
    spref::Smoother ref{RATE};
    void set(const std::vector<float>& v) { fx->smooth = ref.smooth = v[0]; }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool) {
        for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.step(xL); }
};

struct DelayModel {
    static constexpr const char* NAME = "delay";
    static constexpr bool STEREO = false;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = false;
    static std::vector<std::vector<float>> bases() { return {{0.6f}}; }
    Fx<sp_delay> fx{RATE, 0.001f};  // 48 samples
    spref::Delay ref{48};
    void set(const std::vector<float>& v) { fx->feedback = ref.feedback = v[0]; }
    void compute(const float* xL, const float*, float* yL, float*, int n, bool) {
        for (int i = 0; i < n; ++i) yL[i] = fx.mono(xL[i]);
    }
    void expected(float xL, float, float& yL, float&) { yL = ref.step(xL); }
};

// The reverb against a second instance run one call per sample.
struct ZitarevModel {
    static constexpr const char* NAME = "zitarev";
    static constexpr bool STEREO = true;
    static constexpr bool ANY_NAN = false;
    static constexpr bool HAS_BLOCK = true;
    static std::vector<std::vector<float>> bases() {
        // The second: an unstable EQ1 overflows into the default NaN while EQ2 holds a NaN of its own.
        return {{60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, -20}, {60, 200, 3, 2, 6000, -300, 0, NAN_PARAM, 0, 1, -20}};
    }
    Fx<sp_zitarev> fx{RATE}, single{RATE};
    static void setOne(sp_zitarev* p, const std::vector<float>& v) {
        float* fields[] = {p->in_delay,  p->lf_x,     p->rt60_low,  p->rt60_mid, p->hf_damping, p->eq1_freq,
                           p->eq1_level, p->eq2_freq, p->eq2_level, p->mix,      p->level};
        for (size_t k = 0; k < v.size(); ++k) *fields[k] = v[k];
    }
    void set(const std::vector<float>& v) {
        setOne(fx.p, v);
        setOne(single.p, v);
    }
    void compute(const float* xL, const float* xR, float* yL, float* yR, int n, bool block) {
        if (block) {
            sp_zitarev_compute_block(fx.sp, fx.p, xL, xR, yL, yR, n);
        } else {
            for (int i = 0; i < n; ++i) fx.stereo(xL[i], xR[i], yL[i], yR[i]);
        }
    }
    void expected(float xL, float xR, float& yL, float& yR) { single.stereo(xL, xR, yL, yR); }
};

// Runs `params` through a fresh model, by block calls of random length or by
// one-sample calls; returns the first mismatch, or "".
template <class Model>
std::string firstMismatch(const std::vector<float>& params, bool block, uint32_t seed) {
    Model m;
    m.set(params);
    const std::vector<float> xL = zeroRuns(seed), xR = zeroRuns(seed + 1);
    std::vector<float> yL(LENGTH), yR(LENGTH);
    kvtest::Lcg rng{seed};
    for (int done = 0; done < LENGTH;) {
        const int n = std::min(LENGTH - done, 1 + static_cast<int>(rng.next() % 97));
        m.compute(&xL[done], &xR[done], &yL[done], &yR[done], n, block);
        done += n;
    }
    for (int i = 0; i < LENGTH; ++i) {
        float eL = 0.0f, eR = 0.0f;
        m.expected(xL[i], xR[i], eL, eR);
        if (!same(eL, yL[i], Model::ANY_NAN) || (Model::STEREO && !same(eR, yR[i], Model::ANY_NAN)))
            return "sample " + std::to_string(i) + " (in " + std::to_string(xL[i]) + "): expected bits " +
                   std::to_string(bitsOf(eL)) + "/" + std::to_string(bitsOf(eR)) + ", got " +
                   std::to_string(bitsOf(yL[i])) + "/" + std::to_string(bitsOf(yR[i]));
    }
    return "";
}

// Every base setting with each parameter at +0 and at -0, and with all of
// them at +0 and at -0.
template <class Model>
void expectZerosMatch() {
    for (const std::vector<float>& base : Model::bases()) {
        std::vector<std::vector<float>> settings;
        for (const float zero : {0.0f, -0.0f}) {
            for (size_t k = 0; k < base.size(); ++k) {
                std::vector<float> one = base;
                one[k] = zero;
                settings.push_back(one);
            }
            settings.push_back(std::vector<float>(base.size(), zero));
        }
        for (const std::vector<float>& s : settings) {
            std::string shown;
            for (float v : s) shown += (std::signbit(v) && v == 0.0f ? "-0" : std::to_string(v)) + " ";
            for (const bool block : {false, true}) {
                if (block && !Model::HAS_BLOCK) continue;
                EXPECT_EQ(firstMismatch<Model>(s, block, 7u), "")
                    << Model::NAME << (block ? " block" : " one-sample") << ", parameters " << shown;
            }
        }
    }
}

class SignedZeros : public ::testing::TestWithParam<SimdPath> {};

TEST_P(SignedZeros, EveryParameterAtPlusAndMinusZeroMatchesTheFormula) {
    const SimdScope scope(GetParam());
    expectZerosMatch<PhaserModel>();
    expectZerosMatch<AutowahModel>();
    expectZerosMatch<CompressorModel>();
    expectZerosMatch<PshiftModel>();
    expectZerosMatch<BitcrushModel>();
    expectZerosMatch<CrossfadeModel>();
    expectZerosMatch<SmootherModel>();
    expectZerosMatch<DelayModel>();
    expectZerosMatch<ZitarevModel>();
}

// NaN parameters meeting other NaNs, where the operand order decides which
// NaN comes out. The library's EQ sums start from b * s0, so EQ2's own NaN
// wins over any NaN that reaches it; its output stage takes the signal first,
// so the NaN of an overflow wins over a NaN mix or level. An EQ1 at a negative
// frequency is unstable: its state overflows (at sample 4521 of this noise)
// into the default NaN, sign set. Each case lists the parameters it changes
// (index as in the sp_zitarev fields, in_delay first), then the bits of every
// output before and after that overflow.
struct ZitarevNaNCase {
    const char* name;
    int rate;
    std::vector<std::pair<int, float>> params;
    uint32_t before, after;
};

constexpr int EQ1_FREQ = 5, EQ1_LEVEL = 6, EQ2_FREQ = 7, MIX = 9, LEVEL = 10;
constexpr uint32_t PLUS_NAN = 0x7fc00000u, DEFAULT_NAN = 0xffc00000u;

const ZitarevNaNCase ZITAREV_NAN_CASES[] = {
    {"unstableEq1NaNEq2", 44100, {{EQ1_FREQ, -300.0f}, {EQ2_FREQ, NAN_PARAM}}, PLUS_NAN, PLUS_NAN},
    {"minusNaNEq1LevelNaNEq2", 48000, {{EQ1_LEVEL, -NAN_PARAM}, {EQ2_FREQ, NAN_PARAM}}, PLUS_NAN, PLUS_NAN},
    {"NaNEq1LevelMinusNaNEq2", 48000, {{EQ1_LEVEL, NAN_PARAM}, {EQ2_FREQ, -NAN_PARAM}}, DEFAULT_NAN, DEFAULT_NAN},
    {"unstableEq1NaNMix", 44100, {{EQ1_FREQ, -300.0f}, {MIX, NAN_PARAM}}, PLUS_NAN, DEFAULT_NAN},
    {"unstableEq1NaNLevel", 44100, {{EQ1_FREQ, -300.0f}, {LEVEL, NAN_PARAM}}, PLUS_NAN, DEFAULT_NAN},
};

// The first sample, from `from` on, whose left or right output bits are not `bits`.
int firstOther(const std::vector<float>& yL, const std::vector<float>& yR, int from, uint32_t bits) {
    for (int i = from; i < static_cast<int>(yL.size()); ++i)
        if (bitsOf(yL[i]) != bits || bitsOf(yR[i]) != bits) return i;
    return static_cast<int>(yL.size());
}

TEST(ZitarevNaN, TheLibraryOperandOrderDecidesWhichNaNComesOut) {
    constexpr int SAMPLES = 16384;
    const std::vector<float> xL = kvtest::lcgNoise(SAMPLES, 22222u), xR = kvtest::lcgNoise(SAMPLES, 33333u);
    for (const ZitarevNaNCase& c : ZITAREV_NAN_CASES) {
        for (const bool block : {false, true}) {
            Fx<sp_zitarev> fx(c.rate);
            std::vector<float> q = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, -20};
            for (const auto& [index, value] : c.params) q[index] = value;
            ZitarevModel::setOne(fx.p, q);
            std::vector<float> yL(SAMPLES), yR(SAMPLES);
            kvtest::Lcg rng{5u};
            for (int done = 0; done < SAMPLES;) {
                const int n = block ? std::min(SAMPLES - done, 1 + static_cast<int>(rng.next() % 300)) : 1;
                if (block)
                    sp_zitarev_compute_block(fx.sp, fx.p, &xL[done], &xR[done], &yL[done], &yR[done], n);
                else
                    fx.stereo(xL[done], xR[done], yL[done], yR[done]);
                done += n;
            }
            const std::string where = std::string(c.name) + (block ? " block" : " one-sample");
            const int switched = firstOther(yL, yR, 0, c.before);
            if (c.after != c.before) EXPECT_EQ(switched, 4521) << where;
            const int wrong = firstOther(yL, yR, switched, c.after);
            const size_t at = static_cast<size_t>(std::min(wrong, SAMPLES - 1));
            EXPECT_EQ(wrong, SAMPLES) << where << ": sample " << wrong << " has bits " << bitsOf(yL[at]) << "/"
                                      << bitsOf(yR[at]);
        }
    }
}

// The paths without flush-to-zero: it changes subnormals, not the sign of a zero.
std::vector<SimdPath> ieeePaths() {
    std::vector<SimdPath> paths;
    for (const SimdPath& p : simdPaths())
        if (!p.flushDenormals) paths.push_back(p);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Simd, SignedZeros, ::testing::ValuesIn(ieeePaths()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
