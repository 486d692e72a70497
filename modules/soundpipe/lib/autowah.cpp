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

constexpr int CHUNK = 32;  // samples whose envelope and filter terms are made ahead

}  // namespace

// count samples, as count calls of sp_autowah_compute. Per chunk: the envelope
// (a short recursion), then for all its samples at once the three powers of
// two and the cosine as approximations, then per sample the pitch, radius,
// de-zippered coefficients and the filter. Every value that came from pow or
// cos is taken from an approximation only where all values within the
// guard's tolerance round to the same float; elsewhere the scalar function
// decides, so the output is the per-sample path's, bit for bit.
extern "C" int sp_autowah_compute_block(sp_data*, sp_autowah* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    sp_autowah_state& s = *p->state;
    const float level = s.level;
    const float wah = s.wah;
    const float mix = s.mix;
    const float attackRest = 1.0f - s.attackPole;
    const float releaseRest = 1.0f - s.releasePole;
    const float wetGain = 0.01f * (mix * level);
    const float dryGain = (1.0f - 0.01f * mix) + (1.0f - wah);
    const double radiusScale = static_cast<double>(s.radiusScale);
    const double tolerance = sp_detail::COS_TOLERANCE;

    float w[CHUNK];
    alignas(32) double pitchExponent[CHUNK], qExponent[CHUNK], gainExponent[CHUNK], angle[CHUNK];
    alignas(32) double pitchNear[CHUNK], qNear[CHUNK], powerNear[CHUNK], cosNear[CHUNK];
    float pitch[CHUNK], radius[CHUNK];
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK ? count - done : CHUNK;
        const int padded = (n + 3) & ~3;
        const float* x = in + done;
        float* y = out + done;
        for (int i = 0; i < n; ++i) {
            const float magnitude = std::fabs(x[i]);
            s.peak = maxOf(magnitude, s.releasePole * s.peak + releaseRest * magnitude);
            s.envelope = s.attackPole * s.envelope + attackRest * s.peak;
            w[i] = minOf(1.0f, s.envelope);
            pitchExponent[i] = static_cast<double>(2.3f * w[i]);
            qExponent[i] = static_cast<double>(1.0f + 2.0f * (1.0f - w[i]));
            gainExponent[i] = 2.0 * static_cast<double>(w[i]);
        }
        for (int i = n; i < padded; ++i) pitchExponent[i] = qExponent[i] = gainExponent[i] = 0.0;
        const auto exp2Near = s.avx2 ? sp_detail::exp2NearAvx2 : sp_detail::exp2NearSse2;
        exp2Near(pitchExponent, pitchNear, padded);
        exp2Near(qExponent, qNear, padded);
        exp2Near(gainExponent, powerNear, padded);

        // P = 2^(2.3 w) as float; R = 1 - c1 * P / 2^(1 + 2 (1 - w)), in double, as float.
        for (int i = 0; i < n; ++i) {
            const double pe = pitchExponent[i];
            pitch[i] = sp_detail::floatOfNear(
                pitchNear[i], [](double v) { return static_cast<float>(v); }, [&] { return std::pow(2.0, pe); });
            const double qe = qExponent[i];
            const double pi = static_cast<double>(pitch[i]);
            radius[i] = sp_detail::floatOfNear(
                qNear[i], [&](double qPower) { return static_cast<float>(1.0 - radiusScale * (pi / qPower)); },
                [&] { return std::pow(2.0, qe); });
            angle[i] = static_cast<double>(s.angleScale * pitch[i]);
        }
        for (int i = n; i < padded; ++i) angle[i] = 0.0;
        (s.avx2 ? sp_detail::cosNearAvx2 : sp_detail::cosNearSse2)(angle, cosNear, padded);

        for (int i = 0; i < n; ++i) {
            const double r = static_cast<double>(radius[i]);
            // a1 = 0.999 a1 + 0.001 * (-2 R cos(2 pi fr / F)), in double, as float.
            const double a1Kept = static_cast<double>(0.999f * s.a1);
            const auto a1Of = [&](double cosine) {
                return static_cast<float>(a1Kept + static_cast<double>(0.001f) * (0.0 - 2.0 * (r * cosine)));
            };
            const double c = cosNear[i];
            const float a1Low = a1Of(c - tolerance);
            if (c == c && sp_detail::sameBits(a1Low, a1Of(c + tolerance))) [[likely]]
                s.a1 = a1Low;
            else
                s.a1 = a1Of(std::cos(angle[i]));
            s.a2 = 0.999f * s.a2 + 0.001f * (radius[i] * radius[i]);
            // g = 0.999 g + 0.0001 * 4^w, in double, as float.
            const double gainKept = static_cast<double>(0.999f * s.gain);
            const double ge = gainExponent[i] * 0.5;
            s.gain = sp_detail::floatOfNear(
                powerNear[i],
                [&](double power) { return static_cast<float>(gainKept + static_cast<double>(0.0001f) * power); },
                [&] { return std::pow(4.0, ge); });

            const float xi = x[i];
            const float v = 0.0f - ((s.a1 * s.y1 + s.a2 * s.y2) - wetGain * (s.gain * xi));
            y[i] = wah * (v - s.y1) + dryGain * xi;
            s.y2 = s.y1;
            s.y1 = v;
        }
        done += n;
    }
    return SP_OK;
}

extern "C" int sp_autowah_compute(sp_data* sp, sp_autowah* p, SPFLOAT* in, SPFLOAT* out) {
    return sp_autowah_compute_block(sp, p, in, out, 1);
}
