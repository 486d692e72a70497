// Linear crossfade: y = in2 * pos + in1 * (1 - pos).
#include "SpInternal.h"

extern "C" int sp_crossfade_create(sp_crossfade** p) { return sp_detail::createZeroed(p); }

// A null handle is accepted and returns SP_OK; only the struct itself is freed.
extern "C" int sp_crossfade_destroy(sp_crossfade** p) {
    if (p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

extern "C" int sp_crossfade_init(sp_data*, sp_crossfade* p) {
    // Starts at the midpoint, so each input is weighted by 0.5.
    p->pos = 0.5f;
    return SP_OK;
}

extern "C" int sp_crossfade_compute(sp_data*, sp_crossfade* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out) {
    const float pos = p->pos;
    // pos is not clamped; for example, pos 0.25 with in1 = 1 and in2 = 0 gives 0 + 0.75 = 0.75.
    const float wetB = *in2 * pos;
    const float wetA = *in1 * (1.0f - pos);
    *out = wetB + wetA;
    return SP_OK;
}
