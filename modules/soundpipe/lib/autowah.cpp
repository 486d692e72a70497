// Auto-wah: a "cry baby" resonant band-pass whose pedal position follows the
// input's envelope.
//   envelope: peak follower (0.1 s release) smoothed over 10 ms, w = min(1, env)
//   resonance fr = 450 * 2^(2.3 w) Hz, Q = 2^(1 + 2 (1 - w)), radius R = 1 - pi fr / (Q F)
//   y = wah * (1 - z^-1) / (1 + a1 z^-1 + a2 z^-2) [mix/100 * level * g * x]
//       + ((1 - mix/100) + (1 - wah)) * x
// with a1 = -2 R cos(2 pi fr / F), a2 = R^2 and the gain g = 0.1 * 4^w, all
// three de-zippered from 0 by a one-pole of pole 0.999.
#include "SpInternal.h"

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
};

extern "C" int sp_autowah_create(sp_autowah** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_autowah_destroy(sp_autowah** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_autowah_init(sp_data* sp, sp_autowah* p) {
    sp_autowah_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
    s->radiusScale = 1413.72f / rate;
    s->angleScale = 2827.43f / rate;
    s->attackPole = static_cast<float>(std::exp(static_cast<double>(-(100.0f / rate))));
    s->releasePole = static_cast<float>(std::exp(static_cast<double>(-(10.0f / rate))));
    p->level = &s->level;
    p->wah = &s->wah;
    p->mix = &s->mix;
    return SP_OK;
}

extern "C" int sp_autowah_compute(sp_data*, sp_autowah* p, SPFLOAT* in, SPFLOAT* out) {
    sp_autowah_state& s = *p->state;
    const float x = *in;
    const float level = s.level;
    const float wah = s.wah;
    const float mix = s.mix;
    const float attackRest = 1.0f - s.attackPole;
    const float releaseRest = 1.0f - s.releasePole;

    const float wetGain = 0.01f * (mix * level);
    const float dryGain = (1.0f - 0.01f * mix) + (1.0f - wah);

    const float magnitude = std::fabs(x);
    s.peak = maxOf(magnitude, s.releasePole * s.peak + releaseRest * magnitude);
    s.envelope = s.attackPole * s.envelope + attackRest * s.peak;
    const float w = minOf(1.0f, s.envelope);

    // The three powers of two come from exp2, which is cheaper than pow; each
    // result is checked to round as the pow result does (floatOfNear).
    // P = 2^(2.3 w) as float.
    const double pitchExponent = static_cast<double>(2.3f * w);
    const float pitch = sp_detail::floatOfNear(
        std::exp2(pitchExponent), [](double v) { return static_cast<float>(v); },
        [&] { return std::pow(2.0, pitchExponent); });
    // R = 1 - c1 * P / 2^(1 + 2 (1 - w)), in double, as float.
    const double qExponent = static_cast<double>(1.0f + 2.0f * (1.0f - w));
    const double radiusScale = static_cast<double>(s.radiusScale);
    const float radius = sp_detail::floatOfNear(
        std::exp2(qExponent),
        [&](double qPower) { return static_cast<float>(1.0 - radiusScale * (static_cast<double>(pitch) / qPower)); },
        [&] { return std::pow(2.0, qExponent); });
    const double cosine = std::cos(static_cast<double>(s.angleScale * pitch));
    s.a1 = static_cast<float>(static_cast<double>(0.999f * s.a1) +
                              static_cast<double>(0.001f) * (0.0 - 2.0 * (static_cast<double>(radius) * cosine)));
    s.a2 = 0.999f * s.a2 + 0.001f * (radius * radius);
    // g = 0.999 g + 0.0001 * 4^w, in double, as float (4^w = 2^(2w), 2w exact).
    const double gainExponent = static_cast<double>(w);
    const double gainKept = static_cast<double>(0.999f * s.gain);
    s.gain = sp_detail::floatOfNear(
        std::exp2(2.0 * gainExponent),
        [&](double power) { return static_cast<float>(gainKept + static_cast<double>(0.0001f) * power); },
        [&] { return std::pow(4.0, gainExponent); });

    const float v = 0.0f - ((s.a1 * s.y1 + s.a2 * s.y2) - wetGain * (s.gain * x));
    *out = wah * (v - s.y1) + dryGain * x;
    s.y2 = s.y1;
    s.y1 = v;
    return SP_OK;
}
