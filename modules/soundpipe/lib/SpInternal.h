// Helpers shared by the effect sources: allocation, the rate clamp, and the
// float rules (max, min, truncation) that decide how NaN travels.
#pragma once

#include "soundpipe.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sp_detail {

// max(a, b) is "b if a < b, else a"; min(a, b) is "a if a < b, else b".
inline float maxOf(float a, float b) { return a < b ? b : a; }
inline float minOf(float a, float b) { return a < b ? a : b; }

// Float to int toward zero as the x86-64 conversion does it: NaN and values
// outside the int32 range give INT32_MIN (a plain cast would be undefined).
inline int32_t truncToInt(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Rate of the envelope, compressor, phaser and reverb constants:
// the context's rate clamped to 1..192000 Hz.
inline float clampedRate(const sp_data* sp) {
    int sr = sp->sr;
    if (sr < 1) sr = 1;
    if (sr > 192000) sr = 192000;
    return static_cast<float>(sr);
}

// (float)((double)w * cos((double)theta)), bit for bit as with the scalar
// library cos, given `approx`, a cosine of theta within a few ulp (as the
// vector cos gives it). Every cosine within COS_TOLERANCE of approx rounds to
// the same float product except within about 1e-5 of a float rounding
// boundary; only there (and for non-finite or huge inputs) the scalar cos
// decides.
constexpr double COS_TOLERANCE = 1e-12;

inline float timesCosNear(float w, float theta, double approx) {
    if (std::isfinite(w) && std::fabs(theta) <= 1e5f) {
        const float low = static_cast<float>(static_cast<double>(w) * (approx - COS_TOLERANCE));
        const float high = static_cast<float>(static_cast<double>(w) * (approx + COS_TOLERANCE));
        uint32_t lowBits, highBits;
        std::memcpy(&lowBits, &low, 4);
        std::memcpy(&highBits, &high, 4);
        if (lowBits == highBits) return low;
    }
    return static_cast<float>(static_cast<double>(w) * std::cos(static_cast<double>(theta)));
}

// f(v) for the v that a scalar maths function gives, given `approx`, a value
// of the same quantity from a cheaper function within a few ulp of it. f must
// be monotonic and end in a rounding to float: when f gives one float over
// every value within VALUE_TOLERANCE (relative) of approx, that float is the
// answer; otherwise (about once in 10^4 calls, and for non-finite values) the
// exact function is called.
constexpr double VALUE_TOLERANCE = 1e-12;

template <class F, class Exact>
float floatOfNear(double approx, F f, Exact exact) {
    if (std::isfinite(approx)) {
        const float low = f(approx * (1.0 - VALUE_TOLERANCE));
        const float high = f(approx * (1.0 + VALUE_TOLERANCE));
        uint32_t lowBits, highBits;
        std::memcpy(&lowBits, &low, 4);
        std::memcpy(&highBits, &high, 4);
        if (lowBits == highBits) return low;
    }
    return f(exact());
}

// Exact comparison of parameter sets by bit pattern, so a cache keyed on them
// tells -0 from +0 and a NaN equals itself.
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// sp_X_create: a zeroed effect struct (plain C data, freed with free()).
template <class T>
int createZeroed(T** p) {
    *p = static_cast<T*>(std::calloc(1, sizeof(T)));
    return *p != nullptr ? SP_OK : SP_NOT_OK;
}

// sp_X_init for effects with private state: replaces any earlier state with a
// fresh value-initialised one (all zero unless its members say otherwise).
template <class State>
State* renewState(State*& slot) {
    delete slot;
    slot = new (std::nothrow) State{};
    return slot;
}

// sp_X_destroy for effects with private state.
template <class T>
int destroyWithState(T** p) {
    if (p != nullptr && *p != nullptr) {
        delete (*p)->state;
        std::free(*p);
        *p = nullptr;
    }
    return SP_OK;
}

}  // namespace sp_detail
