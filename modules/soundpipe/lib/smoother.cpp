// One-pole smoother set by its half-time: y = b0 * x + a1 * y[n-1],
// a1 = 0.5^(1 / (smooth * sr)), so a step reaches 50 % after smooth * sr samples.
#include "SpInternal.h"

#include <cmath>

extern "C" int sp_smoother_create(sp_smoother** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_smoother_destroy(sp_smoother** p) {
    if (p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

extern "C" int sp_smoother_init(sp_data* sp, sp_smoother* p) {
    p->smooth = 0.01f;
    p->a1 = 0.0f;
    p->b0 = 0.0f;
    p->y0 = 0.0f;
    p->psmooth = -100.0f;
    p->onedsr = static_cast<float>(1.0 / sp->sr);
    return SP_OK;
}

extern "C" int sp_smoother_compute(sp_data*, sp_smoother* p, SPFLOAT* in, SPFLOAT* out) {
    // Coefficients follow `smooth`; a NaN never equals itself, so it recomputes.
    if (p->psmooth != p->smooth) {
        const float exponent = p->onedsr / p->smooth;
        p->a1 = static_cast<float>(std::pow(0.5, static_cast<double>(exponent)));
        p->b0 = static_cast<float>(1.0 - static_cast<double>(p->a1));
        p->psmooth = p->smooth;
    }
    p->y0 = p->b0 * *in + p->a1 * p->y0;
    *out = p->y0;
    return SP_OK;
}
