// Bit crusher: floor quantisation of [-0.5, 0.5) into 2^floor(bitdepth) levels,
// y = floor((x + 0.5) * L) / L - 0.5 (no clipping), held between updates at
// the reduced rate `srate`. The value is worked on scaled by 65536, each step
// rounded to float as it is stored.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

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

namespace {

// floor(v) for a double holding a float: integral doubles, NaN and the
// infinities are their own floor (as is -0); below 2^52 in magnitude the
// truncation toward zero is exact, and one less below zero when it moved up.
inline double floorOf(double v) {
    if (!(std::fabs(v) < 4503599627370496.0) || v == 0.0) return v;
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}

// What the hold and the levels depend on, worked out once per call.
struct Terms {
    float holdSamples;
    double toLevels, fromLevels;
};

inline Terms termsOf(const sp_data* sp, const sp_bitcrush* p) {
    const float levels = sp_detail::bitcrushLevels(p->bitdepth);
    return {static_cast<float>(sp->sr) / p->srate, static_cast<double>(levels) / 65536.0,
            65536.0 / static_cast<double>(levels)};
}

// One sample; index, value and sampleIndex are the running state.
[[gnu::always_inline]] inline float crush(float x, const Terms& t, float& index, float& value, int32_t& sampleIndex) {
    float v = static_cast<float>(static_cast<double>(x) * 65536.0);
    v = v + 32768.0f;
    v = static_cast<float>(static_cast<double>(v) * t.toLevels);
    v = static_cast<float>(floorOf(static_cast<double>(v)));
    v = static_cast<float>(static_cast<double>(v) * t.fromLevels - 32768.0);

    // Sample and hold: index is a float on purpose, its rounding past 2^24
    // decides the update pattern.
    if (index < static_cast<float>(sampleIndex)) {
        index = index + t.holdSamples;
        value = v;
    }
    sampleIndex = static_cast<int32_t>(static_cast<uint32_t>(sampleIndex) + 1u);
    return static_cast<float>(static_cast<double>(value) / 65536.0);
}

}  // namespace

float sp_detail::bitcrushLevels(float bitdepth) {
    const double depth = floorOf(static_cast<double>(bitdepth));
    // 2^depth is exact in a double for integral depths of -1022 to 1023:
    // made from its bits there, rounded to float by the same conversion.
    if (depth >= -1022.0 && depth <= 1023.0) {
        const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(depth) + 1023) << 52;
        double power;
        std::memcpy(&power, &bits, 8);
        return static_cast<float>(power);
    }
    return static_cast<float>(std::pow(2.0, depth));
}

extern "C" int sp_bitcrush_compute_block(sp_data* sp, sp_bitcrush* p, const SPFLOAT* in, SPFLOAT* out, int count) {
    const Terms terms = termsOf(sp, p);
    float index = p->index;
    float value = p->value;
    int32_t sampleIndex = p->sample_index;
    for (int i = 0; i < count; ++i) out[i] = crush(in[i], terms, index, value, sampleIndex);
    if (count > 0) p->incr = terms.holdSamples;
    p->index = index;
    p->value = value;
    p->sample_index = sampleIndex;
    return SP_OK;
}

extern "C" int sp_bitcrush_compute(sp_data* sp, sp_bitcrush* p, SPFLOAT* in, SPFLOAT* out) {
    const Terms terms = termsOf(sp, p);
    p->incr = terms.holdSamples;
    *out = crush(*in, terms, p->index, p->value, p->sample_index);
    return SP_OK;
}
