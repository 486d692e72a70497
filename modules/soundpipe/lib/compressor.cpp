// Compressor: peak follower with separate attack and release poles, a static
// curve gain_dB = (1/ratio - 1) * max(level_dB - thresh, 0), and that gain
// smoothed in dB by a one-pole of time constant atk / 2 (the knee).
//
// In blocks, the logarithm and the power come from the cheap functions of
// SpInternal.h; floatOfNear calls the library function whenever the float
// result could differ from the one it gives. The poles (made when a parameter
// changed) and runs of a few samples use the library functions directly.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

#include <cmath>

using sp_detail::floatOfNear;
using sp_detail::sameBits;

struct sp_compressor_state {
    float ratio = 1.0f;
    float thresh = 0.0f;
    float atk = 0.1f;
    float rel = 0.1f;
    float twoOverRate = 0.0f;
    float oneOverRate = 0.0f;
    // Terms derived from ratio, atk and rel, each kept with the bits of the
    // parameter it was made for: atk gives the knee and attack poles, rel the
    // release pole, ratio (with the knee pole) the slope.
    bool termsValid = false;
    float ratioFor = 0.0f;
    float atkFor = 0.0f;
    float relFor = 0.0f;
    float kneePole = 0.0f;
    float slope = 0.0f;  // (1 - kneePole) * (1/ratio - 1)
    float attackPole = 0.0f;
    float releasePole = 0.0f;
    // Signal state.
    float envelope = 0.0f;
    float gainDb = 0.0f;
    bool fused = false;  // the variant for AVX2 and FMA runs the block
};

namespace {

// Whether the processor runs the variant for AVX2 with FMA.
bool hasFma() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace

extern "C" int sp_compressor_create(sp_compressor** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_compressor_destroy(sp_compressor** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_compressor_init(sp_data* sp, sp_compressor* p) {
    sp_compressor_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
    s->twoOverRate = 2.0f / rate;
    s->oneOverRate = 1.0f / rate;
    p->ratio = &s->ratio;
    p->thresh = &s->thresh;
    p->atk = &s->atk;
    p->rel = &s->rel;
    s->fused = hasFma();
    return SP_OK;
}

bool sp_detail::compressorUseFused(sp_compressor* p, bool fused) {
    if (fused && !hasFma()) return false;
    p->state->fused = fused;
    return true;
}

namespace {

// (float)exp((double)(0 - a / b)): made only when a parameter changed, where
// the library exp costs less than a guarded cheap one would. The negation is
// a subtraction from 0, as in the library: it keeps a NaN's sign.
float poleOf(float a, float b) { return static_cast<float>(std::exp(static_cast<double>(0.0f - (a / b)))); }

// Whether the poles and the slope were made for the parameters' current bits.
inline bool termsCurrent(const sp_compressor_state& s) {
    return s.termsValid && sameBits(s.atk, s.atkFor) && sameBits(s.rel, s.relFor) && sameBits(s.ratio, s.ratioFor);
}

// Brings the poles and the slope up to the parameters' current bits.
[[gnu::noinline]] void updateTerms(sp_compressor_state& s) {
    const bool all = !s.termsValid;
    const bool atkChanged = all || !sameBits(s.atk, s.atkFor);
    if (atkChanged) {
        // The knee's exponent is twice the attack's wherever the two
        // quotients say so exactly; exp of it is then the square of the
        // attack's exp, exact to far within the guard.
        const float attackQuotient = s.oneOverRate / s.atk;
        const float kneeQuotient = s.twoOverRate / s.atk;
        const double attackPower = std::exp(static_cast<double>(0.0f - attackQuotient));
        s.attackPole = static_cast<float>(attackPower);
        if (sameBits(kneeQuotient, 2.0f * attackQuotient)) {
            const double kneeExponent = static_cast<double>(0.0f - kneeQuotient);
            s.kneePole = floatOfNear(
                attackPower * attackPower, [](double v) { return static_cast<float>(v); },
                [kneeExponent] { return std::exp(kneeExponent); });
        } else {
            s.kneePole = poleOf(s.twoOverRate, s.atk);
        }
        s.atkFor = s.atk;
    }
    if (all || !sameBits(s.rel, s.relFor)) {
        s.releasePole = poleOf(s.oneOverRate, s.rel);
        s.relFor = s.rel;
    }
    if (atkChanged || !sameBits(s.ratio, s.ratioFor)) {
        s.slope = (1.0f - s.kneePole) * ((1.0f / s.ratio) - 1.0f);
        s.ratioFor = s.ratio;
    }
    s.termsValid = true;
}

// One step of the envelope follower.
inline float envelopeStep(float envelope, float x, float releasePole, float attackPole) {
    const float magnitude = std::fabs(x);
    const float pole = envelope > magnitude ? releasePole : attackPole;
    return envelope * pole + (1.0f - pole) * magnitude;
}

// One step of the gain in dB, given a cheap log10 of the envelope. Level
// above threshold in dB; log10(0) = -inf counts as below.
inline float gainStep(float gainDb, float envelope, double log10Near, float kneePole, double slope, double thresh) {
    const double kept = static_cast<double>(kneePole * gainDb);
    const auto gainFrom = [kept, slope, thresh](double log10Level) {
        double overDb = 20.0 * log10Level - thresh;
        if (overDb < 0.0) overDb = 0.0;
        return static_cast<float>(kept + slope * overDb);
    };
    const double level = static_cast<double>(envelope);
    return floatOfNear(log10Near, gainFrom, [level] { return std::log10(level); });
}

// The output, given a cheap 10^exponent.
inline float outputOf(float x, double exponent, double powerNear) {
    const double input = static_cast<double>(x);
    return floatOfNear(
        powerNear, [input](double gain) { return static_cast<float>(gain * input); },
        [exponent] { return std::pow(10.0, exponent); });
}

constexpr int CHUNK = 64;

// The two recursions (envelope, gain) are cheap; the logarithm and the power
// outside them are not, so a block runs in chunks of two passes, envelope and
// logarithms, then gain, powers and outputs: neither recursion then waits for
// a logarithm or a power.
void computeBlockBaseline(sp_compressor_state& s, const float* in, float* out, int count) {
    const float releasePole = s.releasePole;
    const float attackPole = s.attackPole;
    const float kneePole = s.kneePole;
    const double slope = static_cast<double>(s.slope);
    const double thresh = static_cast<double>(s.thresh);
    float envelopes[CHUNK];
    double logs[CHUNK];
    float inputs[CHUNK];
    for (int start = 0; start < count; start += CHUNK) {
        const int n = count - start < CHUNK ? count - start : CHUNK;
        float envelope = s.envelope;
        for (int i = 0; i < n; ++i) {
            inputs[i] = in[start + i];  // out may be in
            envelope = envelopeStep(envelope, inputs[i], releasePole, attackPole);
            envelopes[i] = envelope;
            logs[i] = sp_detail::log10Near(static_cast<double>(envelope));
        }
        s.envelope = envelope;
        float gainDb = s.gainDb;
        for (int i = 0; i < n; ++i) {
            gainDb = gainStep(gainDb, envelopes[i], logs[i], kneePole, slope, thresh);
            const double exponent = static_cast<double>(0.05f * gainDb);
            out[start + i] = outputOf(inputs[i], exponent, sp_detail::exp10Near(exponent));
        }
        s.gainDb = gainDb;
    }
}

#if defined(__x86_64__)
// The same for AVX2 with FMA: the logarithms and the powers four at a time,
// each in a pass of its own, with fused multiply-adds (the exact arithmetic
// never fuses: signal code is built without contraction).
[[gnu::target("avx2,fma")]] void computeBlockFused(sp_compressor_state& s, const float* in, float* out, int count) {
    const float releasePole = s.releasePole;
    const float attackPole = s.attackPole;
    const float kneePole = s.kneePole;
    const double slope = static_cast<double>(s.slope);
    const double thresh = static_cast<double>(s.thresh);
    float envelopes[CHUNK];
    float inputs[CHUNK];
    double logs[CHUNK];
    double exponents[CHUNK];
    double powers[CHUNK];
    for (int start = 0; start < count; start += CHUNK) {
        const int n = count - start < CHUNK ? count - start : CHUNK;
        const int whole = n & ~3;
        float envelope = s.envelope;
        for (int i = 0; i < n; ++i) {
            inputs[i] = in[start + i];  // out may be in
            envelope = envelopeStep(envelope, inputs[i], releasePole, attackPole);
            envelopes[i] = envelope;
        }
        s.envelope = envelope;
        for (int i = 0; i < whole; i += 4) sp_detail::log10Near4(envelopes + i, logs + i);
        for (int i = whole; i < n; ++i) logs[i] = sp_detail::log10Near<true>(static_cast<double>(envelopes[i]));
        float gainDb = s.gainDb;
        for (int i = 0; i < n; ++i) {
            gainDb = gainStep(gainDb, envelopes[i], logs[i], kneePole, slope, thresh);
            exponents[i] = static_cast<double>(0.05f * gainDb);
        }
        s.gainDb = gainDb;
        for (int i = 0; i < whole; i += 4) sp_detail::exp10Near4(exponents + i, powers + i);
        for (int i = whole; i < n; ++i) powers[i] = sp_detail::exp10Near<true>(exponents[i]);
        for (int i = 0; i < n; ++i) out[start + i] = outputOf(inputs[i], exponents[i], powers[i]);
    }
}
#else
void computeBlockFused(sp_compressor_state& s, const float* in, float* out, int count) {
    computeBlockBaseline(s, in, out, count);
}
#endif

// A few samples, as between events a sample apart: the library functions
// directly, which wait less than the guarded cheap ones.
constexpr int SHORT_RUN = 4;

[[gnu::always_inline]] inline float stepShort(sp_compressor_state& s, float x) {
    const float envelope = envelopeStep(s.envelope, x, s.releasePole, s.attackPole);
    s.envelope = envelope;
    double overDb = 20.0 * std::log10(static_cast<double>(envelope)) - static_cast<double>(s.thresh);
    if (overDb < 0.0) overDb = 0.0;
    const float gainDb =
        static_cast<float>(static_cast<double>(s.kneePole * s.gainDb) + static_cast<double>(s.slope) * overDb);
    s.gainDb = gainDb;
    return static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * gainDb)) * static_cast<double>(x));
}

}  // namespace

extern "C" int sp_compressor_compute_block(sp_data*, sp_compressor* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    sp_compressor_state& s = *p->state;
    if (!termsCurrent(s)) updateTerms(s);
    if (count < SHORT_RUN)
        for (int i = 0; i < count; ++i) out[i] = stepShort(s, in[i]);
    else if (s.fused)
        computeBlockFused(s, in, out, count);
    else
        computeBlockBaseline(s, in, out, count);
    return SP_OK;
}

extern "C" int sp_compressor_compute(sp_data*, sp_compressor* p, SPFLOAT* in, SPFLOAT* out) {
    sp_compressor_state& s = *p->state;
    if (!termsCurrent(s)) updateTerms(s);
    *out = stepShort(s, *in);
    return SP_OK;
}
