// Stereo phaser: per channel four cascaded allpass sections with feedback,
// swept by a sine (left) and cosine (right) LFO.
//   section k: (R^2 - 2R cos(th_k) z^-1 + z^-2) / (1 - 2R cos(th_k) z^-1 + R^2 z^-2)
//   th_k = NotchFreq^k * w / F, R = exp(-pi * Notch_width / F),
//   w = span * (1 - lfo) + lo, running between 2 pi MinNotch1Freq and
//   2 pi max(MinNotch1Freq, MaxNotch1Freq) rad/s.
//   out = G * (1 - h) * x + (+-h) * chain, h = depth / 2 (1 in vibrato mode),
//   G = 10^(level / 20), the chain fed with G * x + feedback_gain * chain[n-1].
#include "SpInternal.h"
#include "soundpipe_blocks.h"

#include <cmath>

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
    float wetGain;    // h, or 0 - h when inverted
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
    bool avx2 = false;  // cosine approximations with AVX2+FMA
    Channels channels{};
};

extern "C" int sp_phaser_create(sp_phaser** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_phaser_destroy(sp_phaser** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_phaser_init(sp_data* sp, sp_phaser* p) {
    sp_phaser_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
    s->avx2 = sp_detail::useAvx2Fma();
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

constexpr double LOG2_OF_10 = 3.321928094887362;

// Parameter terms, recomputed only when a parameter's bits change, and then
// only the terms that parameter enters (a level change costs one pow, an
// lfobpm change one sincos): the result is the same as computing them all on
// every sample.
[[gnu::noinline]] static void computeTerms(sp_phaser_state& s) {
    const Params& q = s.params;
    const Params& old = s.termsFor;
    const bool all = !s.termsValid;
    const auto changed = [&](const float& now, const float& before) {
        return all || !sp_detail::sameBits(now, before);
    };
    Terms& t = s.terms;
    const float k1 = s.oneOverRate;
    if (changed(q.level, old.level)) {
        // G = 10^(level / 20) as float: from exp2, cheaper than pow, checked
        // to round as the pow result does (floatOfNear).
        const double exponent = static_cast<double>(0.05f * q.level);
        t.inputGain = sp_detail::floatOfNear(
            std::exp2(exponent * LOG2_OF_10), [](double v) { return static_cast<float>(v); },
            [&] { return std::pow(10.0, exponent); });
    }
    if (changed(q.vibratoMode, old.vibratoMode) || changed(q.depth, old.depth) || changed(q.invert, old.invert)) {
        const float h = 0.5f * (truncToInt(q.vibratoMode) != 0 ? 2.0f : q.depth);
        t.dryGain = 1.0f - h;
        t.wetGain = truncToInt(q.invert) != 0 ? 0.0f - h : h;  // +0 for h = 0, as the library has it
    }
    t.feedbackGain = q.feedbackGain;
    if (changed(q.notchWidth, old.notchWidth)) {
        const float radius = static_cast<float>(std::exp(static_cast<double>(k1 * (0.0f - 3.14159f * q.notchWidth))));
        t.radius2 = radius * radius;
        t.minus2Radius = 0.0f - 2.0f * radius;
    }
    if (changed(q.notchFreq, old.notchFreq)) {
        const float f = q.notchFreq;
        t.thetaScale[0] = k1 * f;
        t.thetaScale[1] = k1 * (f * f);
        t.thetaScale[2] = k1 * ((f * f) * f);
        t.thetaScale[3] = k1 * (((f * f) * f) * f);
    }
    if (changed(q.minNotch1Freq, old.minNotch1Freq) || changed(q.maxNotch1Freq, old.maxNotch1Freq)) {
        t.low = 6.28319f * q.minNotch1Freq;
        t.span = 0.5f * ((6.28319f * maxOf(q.minNotch1Freq, q.maxNotch1Freq)) - t.low);
    }
    if (changed(q.lfobpm, old.lfobpm)) {
        const float phi = s.lfoScale * q.lfobpm;
        t.lfoSin = static_cast<float>(std::sin(static_cast<double>(phi)));
        t.lfoCos = static_cast<float>(std::cos(static_cast<double>(phi)));
    }
    s.termsFor = q;
    s.termsValid = true;
}

namespace {

constexpr int CHUNK = 32;  // samples whose angles and cosines are made ahead

// Left and right in the two low lanes of a float vector (upper lanes zero).
inline __m128 pairOf(float left, float right) { return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)); }

// The section products T_k = (float)((double)w1_k * cos(th_k)) of both
// channels, bit for bit as with the scalar cos: `cosines` holds approximations
// of cos(th) (NaN where none was made), and a product is taken from them only
// when every cosine within COS_TOLERANCE gives the same float (see
// sp_detail::timesCosNear); otherwise the scalar cos decides.
inline void sectionProducts(const __m128 (&w1)[4], const double* cosines, const float* theta, __m128 (&T)[4]) {
    const __m128d tolerance = _mm_set1_pd(sp_detail::COS_TOLERANCE);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 finiteLimit = _mm_set1_ps(3.40282347e38f);
    int accepted = 0xff;
    for (int k = 0; k < 4; ++k) {
        const __m128d c = _mm_loadu_pd(cosines + 2 * k);
        const __m128d w = _mm_cvtps_pd(w1[k]);
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(w, _mm_sub_pd(c, tolerance)));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(w, _mm_add_pd(c, tolerance)));
        const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high)));
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(w1[k], magnitude), finiteLimit);
        const __m128d haveCos = _mm_cmpord_pd(c, c);
        const int mask = _mm_movemask_ps(_mm_and_ps(same, finite)) & _mm_movemask_pd(haveCos);
        accepted &= ~((~mask & 3) << (2 * k));
        T[k] = low;
    }
    if (accepted != 0xff) [[unlikely]] {
        for (int k = 0; k < 4; ++k) {
            alignas(16) float w[4], t[4];
            _mm_store_ps(w, w1[k]);
            _mm_store_ps(t, T[k]);
            for (int c = 0; c < 2; ++c)
                if ((accepted & (1 << (2 * k + c))) == 0)
                    t[c] =
                        static_cast<float>(static_cast<double>(w[c]) * std::cos(static_cast<double>(theta[2 * k + c])));
            T[k] = _mm_load_ps(t);
        }
    }
}

}  // namespace

// count stereo frames, as count calls of sp_phaser_compute with the
// parameters read once. The LFO, the section angles and approximate cosines
// are made for a chunk of frames ahead (the cosines several at a time), then
// both channels run their sections side by side in two vector lanes, doing
// per lane the float and double operations of the scalar path in its order.
extern "C" int sp_phaser_compute_block(sp_data*, sp_phaser* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                                       SPFLOAT* out2, int count) {
    sp_phaser_state& s = *p->state;
    if (!s.termsValid || !sp_detail::sameBits(s.params, s.termsFor)) computeTerms(s);
    const Terms& t = s.terms;
    Channels& ch = s.channels;

    __m128 w1[4], w2[4];
    for (int k = 0; k < 4; ++k) {
        w1[k] = pairOf(ch.w1[k][0], ch.w1[k][1]);
        w2[k] = pairOf(ch.w2[k][0], ch.w2[k][1]);
    }
    __m128 yPrev = pairOf(ch.yPrev[0], ch.yPrev[1]);
    const __m128 m = _mm_set1_ps(t.minus2Radius);
    const __m128 r2 = _mm_set1_ps(t.radius2);
    const __m128 inputGain = _mm_set1_ps(t.inputGain);
    const __m128 dryGain = _mm_set1_ps(t.dryGain);
    const __m128 wetGain = _mm_set1_ps(t.wetGain);
    const __m128 feedbackGain = _mm_set1_ps(t.feedbackGain);
    const __m128 zero = _mm_setzero_ps();

    alignas(32) float theta[CHUNK][8];
    alignas(32) double angles[CHUNK][8];
    alignas(32) double cosines[CHUNK][8];
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK ? count - done : CHUNK;
        // LFO rotation and section angles th_k = scale_k * w, in float.
        for (int i = 0; i < n; ++i) {
            const float restart = s.lfoStarted ? 1.0f : 0.0f;
            const float sNew = t.lfoSin * s.lfoC + t.lfoCos * s.lfoS;
            const float cNew = (1.0f + (t.lfoCos * s.lfoC + (0.0f - t.lfoSin) * s.lfoS)) - restart;
            s.lfoS = sNew;
            s.lfoC = cNew;
            s.lfoStarted = true;
            const float omegaLeft = t.span * (1.0f - s.lfoS) + t.low;
            const float omegaRight = t.span * (1.0f - s.lfoC) + t.low;
            for (int k = 0; k < 4; ++k) {
                theta[i][2 * k] = t.thetaScale[k] * omegaLeft;
                theta[i][2 * k + 1] = t.thetaScale[k] * omegaRight;
            }
            for (int j = 0; j < 8; ++j) angles[i][j] = static_cast<double>(theta[i][j]);
        }
        if (s.avx2)
            sp_detail::cosNearAvx2(&angles[0][0], &cosines[0][0], 8 * n);
        else
            sp_detail::cosNearSse2(&angles[0][0], &cosines[0][0], 8 * n);

        for (int i = 0; i < n; ++i) {
            const int at = done + i;
            __m128 T[4];
            sectionProducts(w1, cosines[i], theta[i], T);
            const __m128 x = pairOf(in1[at], in2[at]);
            __m128 w[4];
            // w0 = 0 - ((m T0 + r2 w2_0) - (G x + fb y[n-1]))
            w[0] = _mm_sub_ps(zero, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(m, T[0]), _mm_mul_ps(r2, w2[0])),
                                               _mm_add_ps(_mm_mul_ps(inputGain, x), _mm_mul_ps(feedbackGain, yPrev))));
            // w_k = m (T_k-1 - T_k) + (w2_k-1 + r2 (w_k-1 - w2_k))
            for (int k = 1; k < 4; ++k)
                w[k] = _mm_add_ps(_mm_mul_ps(m, _mm_sub_ps(T[k - 1], T[k])),
                                  _mm_add_ps(w2[k - 1], _mm_mul_ps(r2, _mm_sub_ps(w[k - 1], w2[k]))));
            // chain = r2 w3 + (m T3 + w2_3); y = G (dry x) + chain wet
            const __m128 chain = _mm_add_ps(_mm_mul_ps(r2, w[3]), _mm_add_ps(_mm_mul_ps(m, T[3]), w2[3]));
            yPrev = chain;
            const __m128 y = _mm_add_ps(_mm_mul_ps(inputGain, _mm_mul_ps(dryGain, x)), _mm_mul_ps(chain, wetGain));
            for (int k = 0; k < 4; ++k) {
                w2[k] = w1[k];
                w1[k] = w[k];
            }
            _mm_store_ss(out1 + at, y);
            _mm_store_ss(out2 + at, _mm_shuffle_ps(y, y, 1));
        }
        done += n;
    }

    for (int k = 0; k < 4; ++k) {
        alignas(16) float a[4], b[4];
        _mm_store_ps(a, w1[k]);
        _mm_store_ps(b, w2[k]);
        ch.w1[k][0] = a[0];
        ch.w1[k][1] = a[1];
        ch.w2[k][0] = b[0];
        ch.w2[k][1] = b[1];
    }
    alignas(16) float yp[4];
    _mm_store_ps(yp, yPrev);
    ch.yPrev[0] = yp[0];
    ch.yPrev[1] = yp[1];
    return SP_OK;
}

extern "C" int sp_phaser_compute(sp_data* sp, sp_phaser* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2) {
    return sp_phaser_compute_block(sp, p, in1, in2, out1, out2, 1);
}
