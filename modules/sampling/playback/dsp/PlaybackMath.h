// Shared maths of the playback modules: a fast power of two for pitch-to-speed
// conversion and the four-point Catmull-Rom cubic used between samples.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>

namespace playback {

// 2^p from a rational fit of the mantissa, assembled straight into the bits of
// an IEEE 754 single: fastExp2(0) = 1 and fastExp2(1) = 2 exactly, within about
// 1e-4 relative elsewhere (fastExp2(-1) = 0.5000114, fastExp2(0.5) = 1.4142227).
// p is limited to -126..127 first (NaN to -126), so the conversion below is
// always in range and the result is a finite, normal single.
inline float fastExp2(float p) {
    if (!(p >= -126.0f))
        p = -126.0f;
    else if (p > 127.0f)
        p = 127.0f;
    const float whole = static_cast<float>(static_cast<int32_t>(p));  // toward zero
    float z = p - whole;
    if (p < 0.0f) z += 1.0f;
    const float v = (27.728024f / (4.8425255f - z) + (121.274055f + p) - 1.4901291f * z) * 8388608.0f;  // * 2^23
    return std::bit_cast<float>(static_cast<uint32_t>(static_cast<int64_t>(v)));
}

// fastExp2 of four values at once (SSE2), lane by lane the same operations.
// The sum before the final conversion lies in (0, 2^31) for every p in
// -126..127, so the 32-bit conversion gives the bits the 64-bit one does.
inline __m128 fastExp2x4(__m128 p) {
    const __m128 low = _mm_set1_ps(-126.0f);
    const __m128 high = _mm_set1_ps(127.0f);
    const __m128 inRange = _mm_cmpge_ps(p, low);  // false for NaN
    p = _mm_or_ps(_mm_and_ps(inRange, p), _mm_andnot_ps(inRange, low));
    const __m128 above = _mm_cmpgt_ps(p, high);
    p = _mm_or_ps(_mm_and_ps(above, high), _mm_andnot_ps(above, p));
    const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(p));
    __m128 z = _mm_sub_ps(p, whole);
    const __m128 negative = _mm_cmplt_ps(p, _mm_setzero_ps());
    z = _mm_or_ps(_mm_and_ps(negative, _mm_add_ps(z, _mm_set1_ps(1.0f))), _mm_andnot_ps(negative, z));
    const __m128 v =
        _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_div_ps(_mm_set1_ps(27.728024f), _mm_sub_ps(_mm_set1_ps(4.8425255f), z)),
                                         _mm_add_ps(_mm_set1_ps(121.274055f), p)),
                              _mm_mul_ps(_mm_set1_ps(1.4901291f), z)),
                   _mm_set1_ps(8388608.0f));
    return _mm_castsi128_ps(_mm_cvttps_epi32(v));
}

// out[i] = fastExp2(in[i]) for i = 0 .. n - 1.
inline void fastExp2Run(const float* in, int32_t n, float* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, fastExp2x4(_mm_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = fastExp2(in[i]);
}

// A piece of a streaming pitch input: volts[i] = pitch[i] * voltsPerUnit and
// powers[i] = fastExp2(volts[i]) for i = 0 .. n - 1.
inline void pitchPiece(const float* pitch, int32_t n, float voltsPerUnit, float* volts, float* powers) {
    for (int32_t i = 0; i < n; ++i) volts[i] = pitch[i] * voltsPerUnit;
    fastExp2Run(volts, n, powers);
}

// Catmull-Rom cubic through x0 (t = 0) and x1 (t = 1), with xm1 and x2 setting
// the end slopes; t is the fraction between x0 and x1. Float arithmetic.
inline float catmullRom(float xm1, float x0, float x1, float x2, float t) {
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (3.0f * (x0 - x1) + x2 - xm1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

// Largest distance a read position moves per output sample (the float maximum).
// Repeated steps of this size keep a double position finite for longer than
// any session, so a position never becomes infinite and never NaN (inf - inf).
constexpr double MAX_STEP_SAMPLES = 3.4028234663852886e38;

// A step size made safe to accumulate: NaN holds the position (0), infinities
// and larger values are limited to +-MAX_STEP_SAMPLES.
inline double limitStep(double step) {
    if (step != step) return 0.0;
    if (step > MAX_STEP_SAMPLES) return MAX_STEP_SAMPLES;
    if (step < -MAX_STEP_SAMPLES) return -MAX_STEP_SAMPLES;
    return step;
}

// Samples of a blob of raw 32-bit floats: the byte count taken as a 32-bit
// signed value, divided by 4; 0 when that is not a positive multiple of 4 or
// there are no bytes (a count that wraps negative is empty, not a negative length).
inline int32_t blobSampleCount(int64_t byteCount, const void* bytes) {
    const auto size = static_cast<int32_t>(static_cast<uint32_t>(byteCount));
    if (size <= 0 || size % 4 != 0 || bytes == nullptr) return 0;
    return size / 4;
}

}  // namespace playback
