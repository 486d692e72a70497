// Shared by the library tests: an RAII effect at a given rate, the reference
// test signal and the FNV-1a output hash.
#pragma once

#include "soundpipe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/TestNoise.h"

// create/init/compute/destroy of one effect type, so Fx<T> can drive any.
template <class T>
struct SpApi;

#define KV_SP_API(name)                                      \
    template <>                                              \
    struct SpApi<sp_##name> {                                \
        static constexpr auto create = sp_##name##_create;   \
        static constexpr auto init = sp_##name##_init;       \
        static constexpr auto compute = sp_##name##_compute; \
        static constexpr auto destroy = sp_##name##_destroy; \
    };
KV_SP_API(autowah)
KV_SP_API(bitcrush)
KV_SP_API(compressor)
KV_SP_API(crossfade)
KV_SP_API(delay)
KV_SP_API(phaser)
KV_SP_API(pshift)
KV_SP_API(smoother)
KV_SP_API(zitarev)
#undef KV_SP_API

// One context at `rate` and one initialised effect; init arguments beyond
// (sp, p) are passed through (the delay's time).
template <class T>
class Fx {
public:
    template <class... InitArgs>
    explicit Fx(int rate, InitArgs... initArgs) {
        sp_create(&sp);
        sp->sr = rate;
        SpApi<T>::create(&p);
        SpApi<T>::init(sp, p, initArgs...);
    }
    ~Fx() {
        SpApi<T>::destroy(&p);
        sp_destroy(&sp);
    }
    Fx(const Fx&) = delete;
    Fx& operator=(const Fx&) = delete;

    T* operator->() { return p; }

    float mono(float x) {
        float y = 0.0f;
        SpApi<T>::compute(sp, p, &x, &y);
        return y;
    }
    float mix(float a, float b) {
        float y = 0.0f;
        SpApi<T>::compute(sp, p, &a, &b, &y);
        return y;
    }
    void stereo(float xL, float xR, float& yL, float& yR) { SpApi<T>::compute(sp, p, &xL, &xR, &yL, &yR); }

    sp_data* sp = nullptr;
    T* p = nullptr;
};

// Reference signal: 32-bit LCG, x = 0.5 * int32(s) / 2^31 for n < activeLength,
// then silence.
inline std::vector<float> lcgSignal(uint32_t seed, int length, int activeLength = 16000) {
    std::vector<float> x =
        kvtest::lcgNoise(static_cast<size_t>(std::max(0, std::min(length, activeLength))), seed, 0.5f);
    x.resize(static_cast<size_t>(length), 0.0f);
    return x;
}

// FNV-1a-32 over the little-endian bytes of each float, in order.
inline uint32_t fnv1a(const std::vector<float>& samples, uint32_t h = 2166136261u) {
    for (float v : samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 16777619u;
        }
    }
    return h;
}

inline uint32_t bitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
