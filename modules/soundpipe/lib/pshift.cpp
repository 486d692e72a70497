// Pitch shifter: two linearly interpolated taps at delays d and d + window,
// crossfaded by min(d / xfade, 1). The phase d moves by 1 - 2^(shift/12) per
// sample, modulo window, so the taps sweep at the shifted rate. The sample
// rate is not used.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using sp_detail::minOf;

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
    float rate = 0.0f;       // 2^(shift/12)
    float lastShift = 0.0f;  // the shift of the call before (held defaults take the power at once)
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

// truncToInt by the conversion instruction itself, which gives INT32_MIN for
// NaN and out-of-range values just as truncToInt does, without its tests.
inline int32_t truncToInt(float v) {
#if defined(__x86_64__)
    return _mm_cvtt_ss2si(_mm_set_ss(v));
#else
    return sp_detail::truncToInt(v);
#endif
}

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

// What the taps depend on besides the phase, worked out once per call.
struct Terms {
    float window, increment, overXfade, windowLessOne;
};

// (1 + window) - 2^(shift/12). The power is kept with the bits of the shift
// it was made for. A shift that differs from the call before (one that keeps
// changing) first tries the increment without the power; a shift held for a
// second call gets the power, so that held shifts reuse it.
[[gnu::noinline]] float incrementByPower(sp_pshift_state& s, float top) {
    s.lastShift = s.shift;
    s.rate = ::powf(2.0f, 0.0833333f * s.shift);
    s.rateFor = s.shift;
    s.rateValid = true;
    return top - s.rate;
}

inline Terms termsOf(sp_pshift_state& s) {
    const float window = s.window;
    const float top = 1.0f + window;
    const float shift = s.shift;
    float increment;
    if (s.rateValid && sp_detail::sameBits(shift, s.rateFor)) {
        increment = top - s.rate;
    } else if (!sp_detail::sameBits(shift, s.lastShift) &&
               sp_detail::pshiftIncrementNear(0.0833333f * shift, top, increment)) {
        s.lastShift = shift;
    } else {
        increment = incrementByPower(s, top);
    }
    return {window, increment, 1.0f / s.xfade, window - 1.0f};
}

// One sample at write position now; phase is the running phase.
[[gnu::always_inline]] inline float shiftOne(float* ring, uint32_t now, float x, const Terms& t, float& phase) {
    // Tap k samples back; k is masked first, two's-complement style.
    auto tap = [ring, now](int32_t k) { return ring[(now - (static_cast<uint32_t>(k) & RING_MASK)) & RING_MASK]; };
    ring[now & RING_MASK] = x;
    // Kept in exactly this order: the running phase amplifies any change.
    const float d = wrapPhase(phase + t.increment, t.window);
    phase = d;

    const int32_t i1 = truncToInt(d);
    const float gain = minOf(t.overXfade * d, 1.0f);
    const float d2 = d + t.window;
    const int32_t i2 = truncToInt(d2);

    const float near = (tap(i1) * (static_cast<float>(i1 + 1) - d) + (d - static_cast<float>(i1)) * tap(i1 + 1)) * gain;
    const float far = (tap(i2) * (0.0f - ((d + t.windowLessOne) - static_cast<float>(i2))) +
                       (d2 - static_cast<float>(i2)) * tap(i2 + 1)) *
                      (1.0f - gain);
    return near + far;
}

}  // namespace

extern "C" int sp_pshift_compute_block(sp_data*, sp_pshift* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    sp_pshift_state& s = *p->state;
    const Terms terms = termsOf(s);
    float* ring = s.ring;
    uint32_t now = s.writeCount;
    float phase = s.phase;
    for (int i = 0; i < count; ++i, ++now) out[i] = shiftOne(ring, now, in[i], terms, phase);
    s.writeCount = now;
    s.phase = phase;
    return SP_OK;
}

extern "C" int sp_pshift_compute(sp_data*, sp_pshift* p, SPFLOAT* in, SPFLOAT* out) {
    sp_pshift_state& s = *p->state;
    const Terms terms = termsOf(s);
    float phase = s.phase;
    const uint32_t now = s.writeCount;
    *out = shiftOne(s.ring, now, *in, terms, phase);
    s.writeCount = now + 1;
    s.phase = phase;
    return SP_OK;
}
