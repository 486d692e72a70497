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

// LFO rotation (s, c) = (sin n phi, cos n phi), started by an impulse.
struct Lfo {
    float s, c;
    bool started;
};

}  // namespace

struct sp_phaser_state {
    Params params{800.0f, 100.0f, 1000.0f, 1.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 30.0f};
    float oneOverRate = 0.0f;
    float lfoScale = 0.0f;  // 2 pi / 60 / F: radians per sample per bpm
    bool termsValid = false;
    Params termsFor{};
    Terms terms{};
    Lfo lfo{};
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

namespace {

float asFloat(double v) { return static_cast<float>(v); }

// G = 10^(level / 20) as float, from the cheap power where it decides.
float inputGainOf(float level) {
    const double exponent = static_cast<double>(0.05f * level);
    return sp_detail::floatOfNear(sp_detail::exp10Near(exponent), asFloat, [&] { return std::pow(10.0, exponent); });
}

// R = exp(k1 (0 - pi width)) as float, from the cheap exp where it decides.
float radiusOf(float k1, float notchWidth) {
    const double exponent = static_cast<double>(k1 * (0.0f - 3.14159f * notchWidth));
    return sp_detail::floatOfNear(sp_detail::expNear(exponent), asFloat, [&] { return std::exp(exponent); });
}

// One bit per parameter, in the order of Params.
enum ParamBit : unsigned {
    MAX_NOTCH = 1u << 0,
    MIN_NOTCH = 1u << 1,
    WIDTH = 1u << 2,
    NOTCH_FREQ = 1u << 3,
    VIBRATO = 1u << 4,
    DEPTH = 1u << 5,
    FEEDBACK = 1u << 6,
    INVERT = 1u << 7,
    LEVEL = 1u << 8,
    BPM = 1u << 9,
    ALL_PARAMS = (1u << 10) - 1,
};

// The bits of the parameters whose bit patterns differ between the two sets.
inline unsigned changedParams(const Params& now, const Params& before) {
    constexpr int COUNT = sizeof(Params) / sizeof(float);
    uint32_t a[COUNT], b[COUNT];
    std::memcpy(a, &now, sizeof a);
    std::memcpy(b, &before, sizeof b);
    unsigned changed = 0;
    for (int k = 0; k < COUNT; ++k) changed |= static_cast<unsigned>(a[k] != b[k]) << k;
    return changed;
}

}  // namespace

// The parameter terms that the changed parameters enter (a level change
// costs one power, an lfobpm change one sine and cosine): the result is the
// same as computing them all on every sample.
[[gnu::noinline]] static void computeTerms(sp_phaser_state& s, unsigned changed) {
    const Params& q = s.params;
    Terms& t = s.terms;
    const float k1 = s.oneOverRate;
    if (changed & LEVEL) t.inputGain = inputGainOf(q.level);
    if (changed & (VIBRATO | DEPTH | INVERT)) {
        const float h = 0.5f * (truncToInt(q.vibratoMode) != 0 ? 2.0f : q.depth);
        t.dryGain = 1.0f - h;
        t.wetGain = truncToInt(q.invert) != 0 ? 0.0f - h : h;  // +0 for h = 0, as the library has it
    }
    t.feedbackGain = q.feedbackGain;
    if (changed & WIDTH) {
        const float radius = radiusOf(k1, q.notchWidth);
        t.radius2 = radius * radius;
        t.minus2Radius = 0.0f - 2.0f * radius;
    }
    if (changed & NOTCH_FREQ) {
        const float f = q.notchFreq;
        t.thetaScale[0] = k1 * f;
        t.thetaScale[1] = k1 * (f * f);
        t.thetaScale[2] = k1 * ((f * f) * f);
        t.thetaScale[3] = k1 * (((f * f) * f) * f);
    }
    if (changed & (MIN_NOTCH | MAX_NOTCH)) {
        t.low = 6.28319f * q.minNotch1Freq;
        t.span = 0.5f * ((6.28319f * maxOf(q.minNotch1Freq, q.maxNotch1Freq)) - t.low);
    }
    if (changed & BPM) sp_detail::rotationOf(s.lfoScale * q.lfobpm, t.lfoSin, t.lfoCos);
    s.termsFor = q;
    s.termsValid = true;
}

// The terms brought up to the parameters' current bits.
static inline const Terms& currentTerms(sp_phaser_state& s) {
    const unsigned changed = s.termsValid ? changedParams(s.params, s.termsFor) : ALL_PARAMS;
    if (changed != 0) computeTerms(s, changed);
    return s.terms;
}

namespace {

constexpr int CHUNK = 32;  // frames whose angles and cosines are made ahead
constexpr int ANGLES = 8;  // per frame: four sections, left and right

// Left and right in the two low lanes of a float vector (upper lanes zero).
inline __m128 pairOf(float left, float right) { return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)); }

inline __m128 loadPair(const float (&v)[2]) {
    double both;
    std::memcpy(&both, v, sizeof both);
    return _mm_castpd_ps(_mm_set_sd(both));
}

inline void storePair(float (&v)[2], __m128 x) {
    const double both = _mm_cvtsd_f64(_mm_castps_pd(x));
    std::memcpy(v, &both, sizeof both);
}

// Both channels' section states, one per vector lane.
struct Lanes {
    __m128 w1[4], w2[4], yPrev;
};

inline Lanes loadLanes(const Channels& ch) {
    Lanes l;
    for (int k = 0; k < 4; ++k) {
        l.w1[k] = loadPair(ch.w1[k]);
        l.w2[k] = loadPair(ch.w2[k]);
    }
    l.yPrev = loadPair(ch.yPrev);
    return l;
}

inline void storeLanes(Channels& ch, const Lanes& l) {
    for (int k = 0; k < 4; ++k) {
        storePair(ch.w1[k], l.w1[k]);
        storePair(ch.w2[k], l.w2[k]);
    }
    storePair(ch.yPrev, l.yPrev);
}

// The terms the sections use, in every lane.
struct Gains {
    __m128 m, r2, input, dry, wet, feedback;
};

inline Gains gainsOf(const Terms& t) {
    return {_mm_set1_ps(t.minus2Radius), _mm_set1_ps(t.radius2), _mm_set1_ps(t.inputGain),
            _mm_set1_ps(t.dryGain),      _mm_set1_ps(t.wetGain), _mm_set1_ps(t.feedbackGain)};
}

// What the LFO's step reads: its rotation, the sweep's span and low end,
// and the sections' angle scales in every lane.
struct Sweep {
    float lfoSin, lfoCos, span, low;
    __m128 scale[4];
};

inline Sweep sweepOf(const Terms& t) {
    return {t.lfoSin,
            t.lfoCos,
            t.span,
            t.low,
            {_mm_set1_ps(t.thetaScale[0]), _mm_set1_ps(t.thetaScale[1]), _mm_set1_ps(t.thetaScale[2]),
             _mm_set1_ps(t.thetaScale[3])}};
}

// Advances the LFO one frame; returns the frame's section angles
// th_k = scale_k * w in float, left and right of section k in the two low
// lanes of theta[k].
inline void lfoStep(Lfo& lfo, const Sweep& w, __m128 (&theta)[4]) {
    const float restart = lfo.started ? 1.0f : 0.0f;
    const float sNew = w.lfoSin * lfo.c + w.lfoCos * lfo.s;
    const float cNew = (1.0f + (w.lfoCos * lfo.c + (0.0f - w.lfoSin) * lfo.s)) - restart;
    lfo = {sNew, cNew, true};
    const __m128 omega = pairOf(w.span * (1.0f - lfo.s) + w.low, w.span * (1.0f - lfo.c) + w.low);
    for (int k = 0; k < 4; ++k) theta[k] = _mm_mul_ps(w.scale[k], omega);
}

// The section products T_k = (float)((double)w1_k * cos(th_k)) of both
// channels, bit for bit as with the scalar cos: `cosines` holds approximations
// of cos(th) (NaN where none was made), and a product is taken from them only
// when every cosine within COS_TOLERANCE gives the same float (see
// sp_detail::timesCosNear); otherwise the scalar cos decides.
inline void sectionProducts(const __m128 (&w1)[4], const __m128d (&cosines)[4], const __m128 (&theta)[4],
                            __m128 (&T)[4]) {
    const __m128d tolerance = _mm_set1_pd(sp_detail::COS_TOLERANCE);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 finiteLimit = _mm_set1_ps(3.40282347e38f);
    int accepted = 0xff;
    for (int k = 0; k < 4; ++k) {
        const __m128d c = cosines[k];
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
            alignas(16) float w[4], t[4], th[4];
            _mm_store_ps(w, w1[k]);
            _mm_store_ps(t, T[k]);
            _mm_store_ps(th, theta[k]);
            for (int c = 0; c < 2; ++c)
                if ((accepted & (1 << (2 * k + c))) == 0)
                    t[c] = static_cast<float>(static_cast<double>(w[c]) * std::cos(static_cast<double>(th[c])));
            T[k] = _mm_load_ps(t);
        }
    }
}

// One frame x (left, right in two lanes) through both channels' four
// sections, per lane the float operations of the library in its order;
// returns the output frame in the same lanes.
inline __m128 sectionsStep(Lanes& l, const Gains& g, const __m128 (&T)[4], __m128 x) {
    __m128 w[4];
    // w0 = 0 - ((m T0 + r2 w2_0) - (G x + fb y[n-1]))
    w[0] =
        _mm_sub_ps(_mm_setzero_ps(), _mm_sub_ps(_mm_add_ps(_mm_mul_ps(g.m, T[0]), _mm_mul_ps(g.r2, l.w2[0])),
                                                _mm_add_ps(_mm_mul_ps(g.input, x), _mm_mul_ps(g.feedback, l.yPrev))));
    // w_k = m (T_k-1 - T_k) + (w2_k-1 + r2 (w_k-1 - w2_k))
    for (int k = 1; k < 4; ++k)
        w[k] = _mm_add_ps(_mm_mul_ps(g.m, _mm_sub_ps(T[k - 1], T[k])),
                          _mm_add_ps(l.w2[k - 1], _mm_mul_ps(g.r2, _mm_sub_ps(w[k - 1], l.w2[k]))));
    // chain = r2 w3 + (m T3 + w2_3); y = G (dry x) + chain wet
    const __m128 chain = _mm_add_ps(_mm_mul_ps(g.r2, w[3]), _mm_add_ps(_mm_mul_ps(g.m, T[3]), l.w2[3]));
    l.yPrev = chain;
    for (int k = 0; k < 4; ++k) {
        l.w2[k] = l.w1[k];
        l.w1[k] = w[k];
    }
    return _mm_add_ps(_mm_mul_ps(g.input, _mm_mul_ps(g.dry, x)), _mm_mul_ps(chain, g.wet));
}

inline void storeFrame(__m128 y, float* left, float* right) {
    _mm_store_ss(left, y);
    _mm_store_ss(right, _mm_shuffle_ps(y, y, 1));
}

// The rest of one frame, given its section angles and their approximate cosines.
inline void finishFrame(sp_phaser_state& s, const Terms& t, const __m128 (&theta)[4], const __m128d (&cosines)[4],
                        const float* in1, const float* in2, float* out1, float* out2) {
    Lanes lanes = loadLanes(s.channels);
    __m128 T[4];
    sectionProducts(lanes.w1, cosines, theta, T);
    storeFrame(sectionsStep(lanes, gainsOf(t), T, pairOf(*in1, *in2)), out1, out2);
    storeLanes(s.channels, lanes);
}

// One frame with the cosines in registers, two at a time (SSE2) or four (AVX2).
void frameSse2(sp_phaser_state& s, const Terms& t, const float* in1, const float* in2, float* out1, float* out2) {
    __m128 theta[4];
    lfoStep(s.lfo, sweepOf(t), theta);
    __m128d c[4];
    for (int k = 0; k < 4; ++k) c[k] = sp_detail::cosNear2(_mm_cvtps_pd(theta[k]));
    finishFrame(s, t, theta, c, in1, in2, out1, out2);
}

[[gnu::target("avx2,fma")]] void frameAvx2(sp_phaser_state& s, const Terms& t, const float* in1, const float* in2,
                                           float* out1, float* out2) {
    __m128 theta[4];
    lfoStep(s.lfo, sweepOf(t), theta);
    const __m256d c01 = sp_detail::cosNear4(_mm256_cvtps_pd(_mm_movelh_ps(theta[0], theta[1])));
    const __m256d c23 = sp_detail::cosNear4(_mm256_cvtps_pd(_mm_movelh_ps(theta[2], theta[3])));
    const __m128d c[4] = {_mm256_castpd256_pd128(c01), _mm256_extractf128_pd(c01, 1), _mm256_castpd256_pd128(c23),
                          _mm256_extractf128_pd(c23, 1)};
    finishFrame(s, t, theta, c, in1, in2, out1, out2);
}

// One frame on the path of the effect's processor.
inline void computeFrame(sp_phaser_state& s, const Terms& t, const float* in1, const float* in2, float* out1,
                         float* out2) {
    if (s.avx2)
        frameAvx2(s, t, in1, in2, out1, out2);
    else
        frameSse2(s, t, in1, in2, out1, out2);
}

}  // namespace

// count stereo frames, as count calls of sp_phaser_compute with the
// parameters read once. Per chunk of frames: the LFO and the section angles,
// then their cosines as approximations several at a time, then per frame
// both channels' sections side by side in two vector lanes.
extern "C" int sp_phaser_compute_block(sp_data*, sp_phaser* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                                       SPFLOAT* out2, int count) {
    sp_phaser_state& s = *p->state;
    const Terms& t = currentTerms(s);
    if (count == 1) {  // costs less without the chunk
        computeFrame(s, t, in1, in2, out1, out2);
        return SP_OK;
    }
    const Gains g = gainsOf(t);
    const Sweep sweep = sweepOf(t);
    Lfo lfo = s.lfo;
    Lanes lanes = loadLanes(s.channels);
    __m128 theta[CHUNK][4];
    alignas(32) double angles[CHUNK][ANGLES];
    alignas(32) double cosines[CHUNK][ANGLES];
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK ? count - done : CHUNK;
        for (int i = 0; i < n; ++i) {
            lfoStep(lfo, sweep, theta[i]);
            for (int k = 0; k < 4; ++k) _mm_storeu_pd(&angles[i][2 * k], _mm_cvtps_pd(theta[i][k]));
        }
        if (s.avx2)
            sp_detail::cosNearAvx2(&angles[0][0], &cosines[0][0], ANGLES * n);
        else
            sp_detail::cosNearSse2(&angles[0][0], &cosines[0][0], ANGLES * n);
        for (int i = 0; i < n; ++i) {
            const int at = done + i;
            __m128d c[4];
            for (int k = 0; k < 4; ++k) c[k] = _mm_loadu_pd(&cosines[i][2 * k]);
            __m128 T[4];
            sectionProducts(lanes.w1, c, theta[i], T);
            storeFrame(sectionsStep(lanes, g, T, pairOf(in1[at], in2[at])), out1 + at, out2 + at);
        }
        done += n;
    }
    s.lfo = lfo;
    storeLanes(s.channels, lanes);
    return SP_OK;
}

// One frame: the same steps, the angles and cosines in registers.
extern "C" int sp_phaser_compute(sp_data*, sp_phaser* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2) {
    sp_phaser_state& s = *p->state;
    computeFrame(s, currentTerms(s), in1, in2, out1, out2);
    return SP_OK;
}
