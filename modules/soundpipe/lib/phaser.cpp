// Stereo phaser: per channel four cascaded allpass sections with feedback,
// swept by a sine (left) and cosine (right) LFO.
//   section k: (R^2 - 2R cos(th_k) z^-1 + z^-2) / (1 - 2R cos(th_k) z^-1 + R^2 z^-2)
//   th_k = NotchFreq^k * w / F, R = exp(-pi * Notch_width / F),
//   w = span * (1 - lfo) + lo, running between 2 pi MinNotch1Freq and
//   2 pi max(MinNotch1Freq, MaxNotch1Freq) rad/s.
//   out = G * (1 - h) * x + (+-h) * chain, h = depth / 2 (1 in vibrato mode),
//   G = 10^(level / 20), the chain fed with G * x + feedback_gain * chain[n-1].
#include "SpInternal.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's vector cos (four lanes, AVX2), a few ulp from the scalar one.
extern "C" __m256d _ZGVdN4v_cos(__m256d);
#define KV_VECTOR_COS 1
#endif

using sp_detail::maxOf;
using sp_detail::truncToInt;

namespace {

struct Params {
    float maxNotch1Freq, minNotch1Freq, notchWidth, notchFreq, vibratoMode, depth, feedbackGain, invert, level, lfobpm;
};

// Terms derived from the parameters alone.
struct Terms {
    float inputGain;  // G
    float dryGain;    // 1 - h
    float wetGain;    // h, or -h when inverted
    float feedbackGain;
    float radius2;        // R^2
    float minus2Radius;   // -2R
    float thetaScale[4];  // NotchFreq^k / F
    float low;            // rad/s
    float span;           // rad/s
    float lfoSin, lfoCos;
};

// Both channels side by side (index 0 left, 1 right): they run the same
// operations on their own data, which lets the compiler pair them.
struct Channels {
    float w1[4][2];  // section states one sample back
    float w2[4][2];  // two samples back
    float yPrev[2];  // previous chain output, for feedback
};

}  // namespace

struct sp_phaser_state {
    Params params{800.0f, 100.0f, 1000.0f, 1.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 30.0f};
    float oneOverRate = 0.0f;
    float lfoScale = 0.0f;  // 2 pi / 60 / F: radians per sample per bpm
    bool termsValid = false;
    Params termsFor{};
    Terms terms{};
    // LFO rotation (s, c) = (sin n phi, cos n phi), started by an impulse.
    float lfoS = 0.0f;
    float lfoC = 0.0f;
    bool lfoStarted = false;
    bool vectorCos = false;  // the processor runs AVX2: cosines four at a time
    Channels channels{};
};

extern "C" int sp_phaser_create(sp_phaser** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_phaser_destroy(sp_phaser** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_phaser_init(sp_data* sp, sp_phaser* p) {
    sp_phaser_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
#if KV_VECTOR_COS
    s->vectorCos = __builtin_cpu_supports("avx2");
#endif
    s->oneOverRate = 1.0f / rate;
    s->lfoScale = 0.10472f / rate;
    Params& q = s->params;
    p->MaxNotch1Freq = &q.maxNotch1Freq;
    p->MinNotch1Freq = &q.minNotch1Freq;
    p->Notch_width = &q.notchWidth;
    p->NotchFreq = &q.notchFreq;
    p->VibratoMode = &q.vibratoMode;
    p->depth = &q.depth;
    p->feedback_gain = &q.feedbackGain;
    p->invert = &q.invert;
    p->level = &q.level;
    p->lfobpm = &q.lfobpm;
    return SP_OK;
}

// Parameter terms, recomputed only when a parameter's bits change.
[[gnu::noinline]] static void computeTerms(sp_phaser_state& s) {
    const Params& q = s.params;
    Terms& t = s.terms;
    const float k1 = s.oneOverRate;
    t.inputGain = static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * q.level)));
    const float h = 0.5f * (truncToInt(q.vibratoMode) != 0 ? 2.0f : q.depth);
    t.dryGain = 1.0f - h;
    t.wetGain = truncToInt(q.invert) != 0 ? -h : h;
    t.feedbackGain = q.feedbackGain;
    const float radius = static_cast<float>(std::exp(static_cast<double>(k1 * (0.0f - 3.14159f * q.notchWidth))));
    t.radius2 = radius * radius;
    t.minus2Radius = 0.0f - 2.0f * radius;
    const float f = q.notchFreq;
    t.thetaScale[0] = k1 * f;
    t.thetaScale[1] = k1 * (f * f);
    t.thetaScale[2] = k1 * ((f * f) * f);
    t.thetaScale[3] = k1 * (((f * f) * f) * f);
    t.low = 6.28319f * q.minNotch1Freq;
    t.span = 0.5f * ((6.28319f * maxOf(q.minNotch1Freq, q.maxNotch1Freq)) - t.low);
    const float phi = s.lfoScale * q.lfobpm;
    t.lfoSin = static_cast<float>(std::sin(static_cast<double>(phi)));
    t.lfoCos = static_cast<float>(std::cos(static_cast<double>(phi)));
    s.termsFor = q;
    s.termsValid = true;
}

#if KV_VECTOR_COS
// The eight section cosines, two vector calls.
__attribute__((target("avx2"))) static void vectorCosines(const float (&theta)[4][2], double (&cosTheta)[4][2]) {
    double angles[8];
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c) angles[2 * k + c] = static_cast<double>(theta[k][c]);
    double* out = &cosTheta[0][0];
    _mm256_storeu_pd(out, _ZGVdN4v_cos(_mm256_loadu_pd(angles)));
    _mm256_storeu_pd(out + 4, _ZGVdN4v_cos(_mm256_loadu_pd(angles + 4)));
}
#endif

// Both channels through their four sections, given the section angles th_k;
// each section's product T_k = w_k[n-1] cos(th_k) (in double, stored as float)
// feeds its own recursion and the next section's numerator.
static void processChannels(Channels& ch, const Terms& t, const float (&theta)[4][2], bool vectorCos,
                            const float (&x)[2], float (&y)[2]) {
    const float m = t.minus2Radius;
    const float r2 = t.radius2;
    float T[4][2];
    float w[4][2];
#if KV_VECTOR_COS
    if (vectorCos) {
        double approx[4][2];
        vectorCosines(theta, approx);
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 2; ++c) T[k][c] = sp_detail::timesCosNear(ch.w1[k][c], theta[k][c], approx[k][c]);
    } else
#endif
    {
        (void)vectorCos;
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 2; ++c)
                T[k][c] =
                    static_cast<float>(static_cast<double>(ch.w1[k][c]) * std::cos(static_cast<double>(theta[k][c])));
    }
    for (int c = 0; c < 2; ++c)
        w[0][c] = 0.0f - ((m * T[0][c] + r2 * ch.w2[0][c]) - (t.inputGain * x[c] + t.feedbackGain * ch.yPrev[c]));
    for (int k = 1; k < 4; ++k)
        for (int c = 0; c < 2; ++c)
            w[k][c] = m * (T[k - 1][c] - T[k][c]) + (ch.w2[k - 1][c] + r2 * (w[k - 1][c] - ch.w2[k][c]));
    for (int c = 0; c < 2; ++c) {
        const float chain = r2 * w[3][c] + (m * T[3][c] + ch.w2[3][c]);
        ch.yPrev[c] = chain;
        y[c] = t.inputGain * (t.dryGain * x[c]) + chain * t.wetGain;
    }
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c) {
            ch.w2[k][c] = ch.w1[k][c];
            ch.w1[k][c] = w[k][c];
        }
}

extern "C" int sp_phaser_compute(sp_data*, sp_phaser* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2) {
    sp_phaser_state& s = *p->state;
    if (!s.termsValid || !sp_detail::sameBits(s.params, s.termsFor)) computeTerms(s);
    const Terms& t = s.terms;

    const float restart = s.lfoStarted ? 1.0f : 0.0f;
    const float sNew = t.lfoSin * s.lfoC + t.lfoCos * s.lfoS;
    const float cNew = (1.0f + (t.lfoCos * s.lfoC + (0.0f - t.lfoSin) * s.lfoS)) - restart;
    s.lfoS = sNew;
    s.lfoC = cNew;
    s.lfoStarted = true;

    // Section angles th_k = scale_k * w, in float.
    const float omegaLeft = t.span * (1.0f - s.lfoS) + t.low;
    const float omegaRight = t.span * (1.0f - s.lfoC) + t.low;
    float theta[4][2];
    for (int k = 0; k < 4; ++k) {
        theta[k][0] = t.thetaScale[k] * omegaLeft;
        theta[k][1] = t.thetaScale[k] * omegaRight;
    }
    const float x[2] = {*in1, *in2};
    float y[2];
    processChannels(s.channels, t, theta, s.vectorCos, x, y);
    *out1 = y[0];
    *out2 = y[1];
    return SP_OK;
}
