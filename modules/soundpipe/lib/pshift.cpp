// Pitch shifter: two linearly interpolated taps at delays d and d + window,
// crossfaded by min(d / xfade, 1). The phase d moves by 1 - 2^(shift/12) per
// sample, modulo window, so the taps sweep at the shifted rate. The sample
// rate is not used.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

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
    bool rateValid = false;
    float rateFor = 0.0f;
    float rate = 0.0f;  // 2^(shift/12)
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

namespace {

// fmodf(x, w) for the phase: x lies within two windows of zero whenever the
// shift is a few octaves at most, where the result is x, x - w or x + w, each
// exact (Sterbenz); anything else, and a zero that must keep x's sign, goes
// to fmodf.
inline float wrapPhase(float x, float w) {
    if (w > 0.0f && w <= 1e30f) {
        if (std::fabs(x) < w) return x;
        if (x >= w && x < w + w) return x - w;
        if (x < -w && x > -(w + w)) return x + w;
    }
    return ::fmodf(x, w);
}

}  // namespace

extern "C" int sp_pshift_compute_block(sp_data*, sp_pshift* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    sp_pshift_state& s = *p->state;
    const float window = s.window;
    // 2^(shift/12) is kept with the bits of the shift it was made for.
    if (!s.rateValid || !sp_detail::sameBits(s.shift, s.rateFor)) {
        s.rate = ::powf(2.0f, 0.0833333f * s.shift);
        s.rateFor = s.shift;
        s.rateValid = true;
    }
    const float increment = (1.0f + window) - s.rate;
    const float overXfade = 1.0f / s.xfade;
    const float windowLessOne = window - 1.0f;
    float* ring = s.ring;
    uint32_t now = s.writeCount;
    float phase = s.phase;
    for (int i = 0; i < count; ++i) {
        // Tap k samples back; k is masked first, two's-complement style.
        auto tap = [ring, now](int32_t k) { return ring[(now - (static_cast<uint32_t>(k) & RING_MASK)) & RING_MASK]; };
        ring[now & RING_MASK] = in[i];
        // Kept in exactly this order: the running phase amplifies any change.
        const float d = wrapPhase(phase + increment, window);
        phase = d;

        const int32_t i1 = truncToInt(d);
        const float gain = minOf(overXfade * d, 1.0f);
        const float d2 = d + window;
        const int32_t i2 = truncToInt(d2);

        const float near =
            (tap(i1) * (static_cast<float>(i1 + 1) - d) + (d - static_cast<float>(i1)) * tap(i1 + 1)) * gain;
        const float far = (tap(i2) * (0.0f - ((d + windowLessOne) - static_cast<float>(i2))) +
                           (d2 - static_cast<float>(i2)) * tap(i2 + 1)) *
                          (1.0f - gain);
        out[i] = near + far;
        ++now;
    }
    s.writeCount = now;
    s.phase = phase;
    return SP_OK;
}

extern "C" int sp_pshift_compute(sp_data* sp, sp_pshift* p, SPFLOAT* in, SPFLOAT* out) {
    return sp_pshift_compute_block(sp, p, in, out, 1);
}
