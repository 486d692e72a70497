// Pitch shifter: two linearly interpolated taps at delays d and d + window,
// crossfaded by min(d / xfade, 1). The phase d moves by 1 - 2^(shift/12) per
// sample, modulo window, so the taps sweep at the shifted rate. The sample
// rate is not used.
#include "SpInternal.h"

#include <cmath>

using sp_detail::minOf;
using sp_detail::truncToInt;

namespace {
constexpr uint32_t RING_SIZE = 65536;
constexpr uint32_t RING_MASK = RING_SIZE - 1;
}  // namespace

struct sp_pshift_state {
    float shift = 0.0f;
    float window = 1000.0f;
    float xfade = 10.0f;
    uint32_t writeCount = 0;  // wraps like the library's int counter
    float phase = 0.0f;
    float ring[RING_SIZE] = {};
};

extern "C" int sp_pshift_create(sp_pshift** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_pshift_destroy(sp_pshift** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_pshift_init(sp_data*, sp_pshift* p) {
    sp_pshift_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    p->shift = &s->shift;
    p->window = &s->window;
    p->xfade = &s->xfade;
    return SP_OK;
}

extern "C" int sp_pshift_compute(sp_data*, sp_pshift* p, SPFLOAT* in, SPFLOAT* out) {
    sp_pshift_state& s = *p->state;
    const float window = s.window;
    const uint32_t now = s.writeCount;
    // Tap k samples back; k is masked first, two's-complement style.
    auto tap = [&s, now](int32_t k) { return s.ring[(now - (static_cast<uint32_t>(k) & RING_MASK)) & RING_MASK]; };

    const float increment = (1.0f + window) - ::powf(2.0f, 0.0833333f * s.shift);
    s.ring[now & RING_MASK] = *in;
    // Kept in exactly this order: the running phase amplifies any change.
    const float d = ::fmodf(s.phase + increment, window);
    s.phase = d;

    const int32_t i1 = truncToInt(d);
    const float gain = minOf((1.0f / s.xfade) * d, 1.0f);
    const float d2 = d + window;
    const int32_t i2 = truncToInt(d2);

    const float near = (tap(i1) * (static_cast<float>(i1 + 1) - d) + (d - static_cast<float>(i1)) * tap(i1 + 1)) * gain;
    const float far = (tap(i2) * (0.0f - ((d + (window - 1.0f)) - static_cast<float>(i2))) +
                       (d2 - static_cast<float>(i2)) * tap(i2 + 1)) *
                      (1.0f - gain);
    *out = near + far;
    s.writeCount = now + 1;
    return SP_OK;
}
