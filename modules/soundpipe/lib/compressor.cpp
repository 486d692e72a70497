// Compressor: peak follower with separate attack and release poles, a static
// curve gain_dB = (1/ratio - 1) * max(level_dB - thresh, 0), and that gain
// smoothed in dB by a one-pole of time constant atk / 2 (the knee).
#include "SpInternal.h"

#include <cmath>

namespace {

struct Params {
    float ratio, attack, release;
};

}  // namespace

struct sp_compressor_state {
    float ratio = 1.0f;
    float thresh = 0.0f;
    float atk = 0.1f;
    float rel = 0.1f;
    float twoOverRate = 0.0f;
    float oneOverRate = 0.0f;
    // Terms derived from ratio, atk and rel, cached on their exact bits.
    bool termsValid = false;
    Params termsFor{};
    float kneePole = 0.0f;
    float slope = 0.0f;  // (1 - kneePole) * (1/ratio - 1)
    float attackPole = 0.0f;
    float releasePole = 0.0f;
    // Signal state.
    float envelope = 0.0f;
    float gainDb = 0.0f;
};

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
    return SP_OK;
}

// Poles and slope, recomputed only when ratio, atk or rel change bits.
[[gnu::noinline]] static void computeTerms(sp_compressor_state& s, const Params& now) {
    s.kneePole = static_cast<float>(std::exp(static_cast<double>(-(s.twoOverRate / now.attack))));
    s.slope = (1.0f - s.kneePole) * ((1.0f / now.ratio) - 1.0f);
    s.attackPole = static_cast<float>(std::exp(static_cast<double>(-(s.oneOverRate / now.attack))));
    s.releasePole = static_cast<float>(std::exp(static_cast<double>(-(s.oneOverRate / now.release))));
    s.termsFor = now;
    s.termsValid = true;
}

extern "C" int sp_compressor_compute(sp_data*, sp_compressor* p, SPFLOAT* in, SPFLOAT* out) {
    sp_compressor_state& s = *p->state;
    const Params now{s.ratio, s.atk, s.rel};
    if (!s.termsValid || !sp_detail::sameBits(now, s.termsFor)) computeTerms(s, now);
    const float x = *in;
    const float magnitude = std::fabs(x);
    const float pole = s.envelope > magnitude ? s.releasePole : s.attackPole;
    s.envelope = s.envelope * pole + (1.0f - pole) * magnitude;

    // Level above threshold in dB; log10(0) = -inf counts as below.
    double overDb = 20.0 * std::log10(static_cast<double>(s.envelope)) - static_cast<double>(s.thresh);
    if (overDb < 0.0) overDb = 0.0;
    s.gainDb = static_cast<float>(static_cast<double>(s.kneePole * s.gainDb) + static_cast<double>(s.slope) * overDb);
    *out = static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * s.gainDb)) * static_cast<double>(x));
    return SP_OK;
}
