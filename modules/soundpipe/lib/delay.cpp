// Feedback delay: y[n] = x[n - N] + feedback * y[n - N], N = round(time * sr).
#include "SpInternal.h"

#include <cmath>

extern "C" int sp_delay_create(sp_delay** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_delay_destroy(sp_delay** p) {
    if (p != nullptr && *p != nullptr) {
        std::free((*p)->buf);
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

extern "C" int sp_delay_init(sp_data* sp, sp_delay* p, SPFLOAT time) {
    p->time = time;
    p->feedback = 0.0f;
    p->last = 0.0f;
    // The product is a float; it is rounded in double, halves away from zero,
    // and wraps into uint32 as the library's conversion does (a negative time
    // gives a huge line).
    const float lengthSamples = time * static_cast<float>(sp->sr);
    const double rounded = std::round(static_cast<double>(lengthSamples));
    uint32_t size = 0;
    if (rounded > -9.2e18 && rounded < 9.2e18) size = static_cast<uint32_t>(static_cast<int64_t>(rounded));
    std::free(p->buf);
    p->buf = size > 0 ? static_cast<SPFLOAT*>(std::calloc(size, sizeof(SPFLOAT))) : nullptr;
    p->bufsize = p->buf != nullptr ? size : 0;
    p->bufpos = 0;
    return (size == 0 || p->buf != nullptr) ? SP_OK : SP_NOT_OK;
}

extern "C" int sp_delay_compute(sp_data*, sp_delay* p, SPFLOAT* in, SPFLOAT* out) {
    // A line of 0 samples (rate 0, time below half a sample, failed
    // allocation) has nothing to read; the library would divide by zero.
    if (p->bufsize == 0) {
        *out = 0.0f;
        return SP_NOT_OK;
    }
    uint32_t pos = p->bufpos;
    const float delayed = p->buf[pos];
    p->buf[pos] = delayed * p->feedback + *in;
    if (++pos == p->bufsize) pos = 0;
    p->bufpos = pos;
    *out = delayed;
    return SP_OK;
}
