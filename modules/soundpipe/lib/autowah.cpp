// Auto-wah: a "cry baby" resonant band-pass whose pedal position follows the
// input's envelope.
//   envelope: peak follower (0.1 s release) smoothed over 10 ms, w = min(1, env)
//   resonance fr = 450 * 2^(2.3 w) Hz, Q = 2^(1 + 2 (1 - w)), radius R = 1 - pi fr / (Q F)
//   y = wah * (1 - z^-1) / (1 + a1 z^-1 + a2 z^-2) [mix/100 * level * g * x]
//       + ((1 - mix/100) + (1 - wah)) * x
// with a1 = -2 R cos(2 pi fr / F), a2 = R^2 and the gain g = 0.1 * 4^w, all
// three de-zippered from 0 by a one-pole of pole 0.999.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

#include <cmath>

using sp_detail::maxOf;
using sp_detail::minOf;

struct sp_autowah_state {
    float level = 0.1f;
    float wah = 0.0f;
    float mix = 100.0f;
    // Constants from the rate F.
    float radiusScale = 0.0f;  // pi * 450 / F
    float angleScale = 0.0f;   // 2 pi * 450 / F
    float attackPole = 0.0f;   // exp(-100 / F): 10 ms smoothing
    float releasePole = 0.0f;  // exp(-10 / F): 0.1 s release
    // Signal state.
    float peak = 0.0f;
    float envelope = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float gain = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    bool avx2 = false;  // power and cosine approximations with AVX2+FMA
};

extern "C" int sp_autowah_create(sp_autowah** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_autowah_destroy(sp_autowah** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_autowah_init(sp_data* sp, sp_autowah* p) {
    sp_autowah_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
    s->avx2 = sp_detail::useAvx2Fma();
    s->radiusScale = 1413.72f / rate;
    s->angleScale = 2827.43f / rate;
    s->attackPole = static_cast<float>(std::exp(static_cast<double>(0.0f - (100.0f / rate))));
    s->releasePole = static_cast<float>(std::exp(static_cast<double>(0.0f - (10.0f / rate))));
    p->level = &s->level;
    p->wah = &s->wah;
    p->mix = &s->mix;
    return SP_OK;
}

namespace {

// Every value below that comes from pow or cos is taken from an
// approximation (in blocks the SpInternal.h polynomials, for single samples
// exp2 and cos; all within about 1e-14) only where all values within the
// guard's tolerance round to the same float; elsewhere the scalar function
// decides, so the output is that of pow and cos, bit for bit.

// What the parameters give, read once per call.
struct Gains {
    float wet;  // mix / 100 * level
    float dry;  // (1 - mix / 100) + (1 - wah)
    float wah;
};

inline Gains gainsOf(const sp_autowah_state& s) {
    return {0.01f * (s.mix * s.level), (1.0f - 0.01f * s.mix) + (1.0f - s.wah), s.wah};
}

// The envelope's step for input x; returns the pedal position w = min(1, envelope).
inline float pedalStep(sp_autowah_state& s, float x) {
    const float magnitude = std::fabs(x);
    s.peak = maxOf(magnitude, s.releasePole * s.peak + (1.0f - s.releasePole) * magnitude);
    s.envelope = s.attackPole * s.envelope + (1.0f - s.attackPole) * s.peak;
    return minOf(1.0f, s.envelope);
}

// The exponents of the three powers of two at pedal position w: the pitch
// 2.3 w, the Q 1 + 2 (1 - w) and the gain 2 w (4^w = 2^(2w), 2w exact).
struct Exponents {
    double pitch, q, gain;
};

inline Exponents exponentsOf(float w) {
    return {static_cast<double>(2.3f * w), static_cast<double>(1.0f + 2.0f * (1.0f - w)), 2.0 * static_cast<double>(w)};
}

// P = 2^(2.3 w) as float, given an approximate power.
inline float pitchOf(double exponent, double near) {
    return sp_detail::floatOfNear(
        near, [](double v) { return static_cast<float>(v); }, [&] { return std::pow(2.0, exponent); });
}

// R = 1 - c1 * (P / 2^(1 + 2 (1 - w))), in double, as float, given an
// approximation of the quotient P / 2^(...) (each step of the exact
// computation rounds monotonically, so a quotient within the guard's
// tolerance decides the float as the exact one would).
inline float radiusOf(float pitch, double radiusScale, double exponent, double quotientNear) {
    return sp_detail::floatOfNear(
        quotientNear, [&](double quotient) { return static_cast<float>(1.0 - radiusScale * quotient); },
        [&] { return static_cast<double>(pitch) / std::pow(2.0, exponent); });
}

// The de-zippered coefficients and gain, given R, the angle 2 pi fr / F and
// approximations of its cosine and of 2^(2w).
inline void coefficientStep(sp_autowah_state& s, float radius, double angle, double cosNear, double gainExponent,
                            double powerNear) {
    // a1 = 0.999 a1 + 0.001 * (-2 R cos(angle)), in double, as float.
    const double r = static_cast<double>(radius);
    const double a1Kept = static_cast<double>(0.999f * s.a1);
    const auto a1Of = [&](double cosine) {
        return static_cast<float>(a1Kept + static_cast<double>(0.001f) * (0.0 - 2.0 * (r * cosine)));
    };
    const float a1Low = a1Of(cosNear - sp_detail::COS_TOLERANCE);
    if (cosNear == cosNear && sp_detail::sameBits(a1Low, a1Of(cosNear + sp_detail::COS_TOLERANCE))) [[likely]]
        s.a1 = a1Low;
    else
        s.a1 = a1Of(std::cos(angle));
    s.a2 = 0.999f * s.a2 + 0.001f * (radius * radius);
    // g = 0.999 g + 0.0001 * 4^w, in double, as float.
    const double gainKept = static_cast<double>(0.999f * s.gain);
    const double w = gainExponent * 0.5;
    s.gain = sp_detail::floatOfNear(
        powerNear, [&](double power) { return static_cast<float>(gainKept + static_cast<double>(0.0001f) * power); },
        [&] { return std::pow(4.0, w); });
}

// The filter's step for input x.
inline float filterStep(sp_autowah_state& s, const Gains& g, float x) {
    const float v = 0.0f - ((s.a1 * s.y1 + s.a2 * s.y2) - g.wet * (s.gain * x));
    const float y = g.wah * (v - s.y1) + g.dry * x;
    s.y2 = s.y1;
    s.y1 = v;
    return y;
}

constexpr int CHUNK = 32;  // samples whose envelope and filter terms are made ahead

// A chunk's terms, made ahead of its filter; arrays padded to whole vectors.
struct Ahead {
    alignas(32) double pitchExponent[CHUNK], qExponent[CHUNK], gainExponent[CHUNK], angle[CHUNK];
    alignas(32) double pitchNear[CHUNK], qNear[CHUNK], powerNear[CHUNK], cosNear[CHUNK];
    float pitch[CHUNK], radius[CHUNK];
};

// The envelope of n samples (a short recursion), then their three powers of
// two at once, as approximations.
void envelopeAhead(sp_autowah_state& s, const float* x, int n, Ahead& a) {
    const int padded = (n + 3) & ~3;
    for (int i = 0; i < n; ++i) {
        const Exponents e = exponentsOf(pedalStep(s, x[i]));
        a.pitchExponent[i] = e.pitch;
        a.qExponent[i] = e.q;
        a.gainExponent[i] = e.gain;
    }
    for (int i = n; i < padded; ++i) a.pitchExponent[i] = a.qExponent[i] = a.gainExponent[i] = 0.0;
    const auto exp2Near = s.avx2 ? sp_detail::exp2NearAvx2 : sp_detail::exp2NearSse2;
    exp2Near(a.pitchExponent, a.pitchNear, padded);
    exp2Near(a.qExponent, a.qNear, padded);
    exp2Near(a.gainExponent, a.powerNear, padded);
}

// Pitch, radius and angle of n samples, then the angles' cosines at once, as approximations.
void polesAhead(const sp_autowah_state& s, int n, Ahead& a) {
    const int padded = (n + 3) & ~3;
    const double radiusScale = static_cast<double>(s.radiusScale);
    for (int i = 0; i < n; ++i) {
        a.pitch[i] = pitchOf(a.pitchExponent[i], a.pitchNear[i]);
        a.radius[i] = radiusOf(a.pitch[i], radiusScale, a.qExponent[i], static_cast<double>(a.pitch[i]) / a.qNear[i]);
        a.angle[i] = static_cast<double>(s.angleScale * a.pitch[i]);
    }
    for (int i = n; i < padded; ++i) a.angle[i] = 0.0;
    (s.avx2 ? sp_detail::cosNearAvx2 : sp_detail::cosNearSse2)(a.angle, a.cosNear, padded);
}

}  // namespace

namespace {

// One sample: the steps of a block, with two powers of two and the cosine
// from the scalar functions (the third power follows from one of them),
// which cost less here than padding a block.
float computeOne(sp_autowah_state& s, const Gains& gains, float x) {
    const Exponents e = exponentsOf(pedalStep(s, x));
    const double gainPower = std::exp2(e.gain);
    const float pitch = pitchOf(e.pitch, std::exp2(e.pitch));
    const double quotient = sp_detail::autowahQuotientNear(pitch, e.q, e.gain, gainPower);
    const float radius = radiusOf(pitch, static_cast<double>(s.radiusScale), e.q, quotient);
    const double angle = static_cast<double>(s.angleScale * pitch);
    coefficientStep(s, radius, angle, std::cos(angle), e.gain, gainPower);
    return filterStep(s, gains, x);
}

// Blocks shorter than this go sample by sample: the block path pads to four lanes.
constexpr int SHORT_RUN = 4;

}  // namespace

// count samples, as count calls of sp_autowah_compute. Per chunk: the
// envelope and the powers of two, then pitch, radius and cosine, each
// several samples at once, then per sample the de-zippered coefficients and
// the filter.
extern "C" int sp_autowah_compute_block(sp_data*, sp_autowah* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    sp_autowah_state& s = *p->state;
    const Gains gains = gainsOf(s);
    if (count < SHORT_RUN) {
        for (int i = 0; i < count; ++i) out[i] = computeOne(s, gains, in[i]);
        return SP_OK;
    }
    Ahead a;
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK ? count - done : CHUNK;
        envelopeAhead(s, in + done, n, a);
        polesAhead(s, n, a);
        for (int i = 0; i < n; ++i) {
            coefficientStep(s, a.radius[i], a.angle[i], a.cosNear[i], a.gainExponent[i], a.powerNear[i]);
            const float x = in[done + i];  // read before out[done + i], which may be the same sample
            out[done + i] = filterStep(s, gains, x);
        }
        done += n;
    }
    return SP_OK;
}

extern "C" int sp_autowah_compute(sp_data*, sp_autowah* p, SPFLOAT* in, SPFLOAT* out) {
    sp_autowah_state& s = *p->state;
    *out = computeOne(s, gainsOf(s), *in);
    return SP_OK;
}
