// Bit crusher: floor quantisation of [-0.5, 0.5) into 2^floor(bitdepth) levels,
// y = floor((x + 0.5) * L) / L - 0.5 (no clipping), held between updates at
// the reduced rate `srate`. The value is worked on scaled by 65536, each step
// rounded to float as it is stored.
#include "SpInternal.h"

#include <cmath>

extern "C" int sp_bitcrush_create(sp_bitcrush** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_bitcrush_destroy(sp_bitcrush** p) {
    if (p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

extern "C" int sp_bitcrush_init(sp_data*, sp_bitcrush* p) {
    p->bitdepth = 8.0f;
    p->srate = 10000.0f;
    p->incr = 1000.0f;
    p->index = 0.0f;
    p->value = 0.0f;
    p->sample_index = 0;
    return SP_OK;
}

extern "C" int sp_bitcrush_compute(sp_data* sp, sp_bitcrush* p, SPFLOAT* in, SPFLOAT* out) {
    const float levels = static_cast<float>(std::pow(2.0, std::floor(static_cast<double>(p->bitdepth))));
    const float holdSamples = static_cast<float>(sp->sr) / p->srate;

    float v = static_cast<float>(static_cast<double>(*in) * 65536.0);
    v = v + 32768.0f;
    v = static_cast<float>(static_cast<double>(v) * (static_cast<double>(levels) / 65536.0));
    v = static_cast<float>(std::floor(static_cast<double>(v)));
    v = static_cast<float>(static_cast<double>(v) * (65536.0 / static_cast<double>(levels)) - 32768.0);

    // Sample and hold: index is a float on purpose, its rounding past 2^24
    // decides the update pattern.
    p->incr = holdSamples;
    if (p->index < static_cast<float>(p->sample_index)) {
        p->index = p->index + p->incr;
        p->value = v;
    }
    p->sample_index = static_cast<int32_t>(static_cast<uint32_t>(p->sample_index) + 1u);
    *out = static_cast<float>(static_cast<double>(p->value) / 65536.0);
    return SP_OK;
}
