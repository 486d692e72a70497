// The inner pass of a direct convolution kept as partial output sums: a chunk
// of input samples x[0 .. B-1] is added into a run of partial sums, each sum
// taking its B products one after another in input order, exactly as adding
// one input sample at a time does:
//   acc[k] = ((acc[k] + h[k] x[0]) + h[k - 1] x[1]) + ... + h[k - B + 1] x[B - 1]
// for k = 0 .. len - 1 (h[-B + 1] .. h[len - 1] must be readable). Vector
// lanes run across the partial sums, never across the products of one sum, so
// they compute the same products and sums as one sample at a time; they need
// AVX-512 and are used only where the processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace signal_tool {

// Input samples per chunk.
constexpr int32_t SCATTER_CHUNK = 16;

template <int32_t B>
__attribute__((target("avx512f"))) void scatterRunAvx512(float* __restrict acc, const float* __restrict h, int32_t len,
                                                         const float* __restrict x) {
    __m512 xs[B];
    for (int32_t j = 0; j < B; ++j) xs[j] = _mm512_set1_ps(x[j]);
    int32_t k = 0;
    for (; k + 32 <= len; k += 32) {
        __m512 a0 = _mm512_loadu_ps(acc + k);
        __m512 a1 = _mm512_loadu_ps(acc + k + 16);
        for (int32_t j = 0; j < B; ++j) {
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(_mm512_loadu_ps(h + k - j), xs[j]));
            a1 = _mm512_add_ps(a1, _mm512_mul_ps(_mm512_loadu_ps(h + k + 16 - j), xs[j]));
        }
        _mm512_storeu_ps(acc + k, a0);
        _mm512_storeu_ps(acc + k + 16, a1);
    }
    for (; k < len; k += 16) {
        const int32_t left = len - k;
        const __mmask16 m = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1u);
        __m512 a = _mm512_maskz_loadu_ps(m, acc + k);
        for (int32_t j = 0; j < B; ++j) a = _mm512_add_ps(a, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, h + k - j), xs[j]));
        _mm512_mask_storeu_ps(acc + k, m, a);
    }
}

// The chunk's first B - 1 outputs, at entries w + d (d = 0 .. B - 2, ring
// of n >= B entries): entry w + d takes h[d - j] x[j] for j = 0 .. d and is
// output, then starts again from 0 with h[d - j + n] x[j] for j = d + 1 .. B - 1.
// One lane per output d = 0 .. 14; a lane takes a product only where adding
// one sample at a time adds one, masked lanes keep their sum unchanged.
__attribute__((target("avx512f"))) inline void scatterTriangleAvx512(float* acc, const float* h, int32_t n, int32_t w,
                                                                     const float* x, float* out) {
    constexpr int32_t B = 16;
    alignas(64) float sums[B] = {};
    for (int32_t d = 0; d < B - 1; ++d) sums[d] = acc[w + d < n ? w + d : w + d - n];
    constexpr __mmask16 LANES = 0x7fff;
    __m512 y = _mm512_load_ps(sums);
    __m512 r = _mm512_setzero_ps();
    for (int32_t j = 0; j < B; ++j) {
        const __m512 xj = _mm512_set1_ps(x[j]);
        const auto before = static_cast<__mmask16>((1u << j) - 1u);  // lanes d < j
        const auto from = static_cast<__mmask16>(LANES & ~before);   // lanes d >= j
        y = _mm512_mask_add_ps(y, from, y, _mm512_mul_ps(_mm512_maskz_loadu_ps(from, h - j), xj));
        r = _mm512_mask_add_ps(r, before, r, _mm512_mul_ps(_mm512_maskz_loadu_ps(before, h + n - j), xj));
    }
    _mm512_mask_storeu_ps(out, LANES, y);
    _mm512_store_ps(sums, r);
    for (int32_t d = 0; d < B - 1; ++d) acc[w + d < n ? w + d : w + d - n] = sums[d];
}

// Whether the processor runs the chunk kernels. Without AVX-512 the passes
// over four samples at a time are as fast or faster, so they stay in use.
inline bool scatterChunksRun() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}

}  // namespace signal_tool
