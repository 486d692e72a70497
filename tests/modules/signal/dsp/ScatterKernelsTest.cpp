// The chunked scatter of a convolution's partial sums (AVX-512, skipped on
// processors without it) gives, bit for bit, what adding the chunk's products
// one after another in input order gives, at every run length (vector bodies
// and masked tails) and with non-finite, signed-zero and subnormal taps and
// inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "modules/signal/dsp/ScatterKernels.h"
#include "tests/support/TestNoise.h"

namespace {

using namespace signal_tool;

constexpr int32_t B = SCATTER_CHUNK;

// Values that make every float rule show: non-finite, signed zeros,
// subnormals, huge products and sums that round.
const float EDGES[] = {0.0f,
                       -0.0f,
                       1.0f,
                       -1.0f,
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::denorm_min(),
                       -1e-40f,
                       3.0e38f,
                       -3.0e38f,
                       1.0f / 3.0f};

std::vector<float> noiseWithEdges(size_t n, uint32_t seed, int32_t edgeEvery) {
    kvtest::Lcg lcg{seed};
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = lcg.next();
        v[i] = edgeEvery > 0 && r % static_cast<uint32_t>(edgeEvery) == 0
                   ? EDGES[(r >> 8) % std::size(EDGES)]
                   : static_cast<float>(static_cast<int32_t>(r)) / 2147483648.0f;
    }
    return v;
}

// The same bits, or both NaN: which NaN an operation on two NaNs keeps
// depends on the operand order the compiler picks for a commutative add, which
// no source fixes.
bool sameFloat(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

TEST(ScatterRun, AddsEachSumsProductsInInputOrder) {
    if (!scatterChunksRun()) GTEST_SKIP() << "no AVX-512 on this processor";
    const bool full = std::getenv("KV_LONG_TESTS") != nullptr;
    for (int32_t edgeEvery : {0, 7, 61}) {
        for (int32_t len = 0; len <= (full ? 1100 : 140); len += (len < 70 ? 1 : 13)) {
            SCOPED_TRACE(testing::Message() << "run of " << len << ", edges 1 in " << edgeEvery);
            const uint32_t seed = static_cast<uint32_t>(len * 131 + edgeEvery);
            const auto h = noiseWithEdges(static_cast<size_t>(len + B), seed, edgeEvery);
            const auto x = noiseWithEdges(B, seed + 1, edgeEvery);
            auto acc = noiseWithEdges(static_cast<size_t>(len) + 2, seed + 2, edgeEvery);
            auto expected = acc;
            const float* hk = h.data() + (B - 1);  // h[-B + 1] is readable
            for (int32_t k = 0; k < len; ++k) {
                float a = expected[static_cast<size_t>(k) + 1];
                for (int32_t j = 0; j < B; ++j) a = a + hk[k - j] * x[static_cast<size_t>(j)];
                expected[static_cast<size_t>(k) + 1] = a;
            }
            scatterRunAvx512<B>(acc.data() + 1, hk, len, x.data());
            for (size_t k = 0; k < acc.size(); ++k)  // the neighbours outside the run stay
                ASSERT_TRUE(sameFloat(expected[k], acc[k]))
                    << "entry " << k << ": " << expected[k] << " against " << acc[k];
        }
    }
}

// The first B - 1 outputs of a chunk on a ring of n entries starting at w,
// against the one-sample-at-a-time order, at every start including wraps.
TEST(ScatterTriangle, OutputsAndRefillsInInputOrder) {
    if (!scatterChunksRun()) GTEST_SKIP() << "no AVX-512 on this processor";
    for (int32_t n : {16, 17, 31, 64, 1024}) {
        for (int32_t edgeEvery : {0, 5}) {
            const uint32_t seed = static_cast<uint32_t>(n * 7 + edgeEvery);
            const auto h = noiseWithEdges(static_cast<size_t>(n), seed, edgeEvery);
            const auto x = noiseWithEdges(B, seed + 1, edgeEvery);
            for (int32_t w = 0; w < n; w += (n > 64 ? 37 : 1)) {
                SCOPED_TRACE(testing::Message() << n << " entries from " << w);
                auto acc = noiseWithEdges(static_cast<size_t>(n), seed + 2 + static_cast<uint32_t>(w), edgeEvery);
                auto expected = acc;
                std::vector<float> expectedOut(B, 7.0f), out(B, 7.0f);
                for (int32_t d = 0; d < B - 1; ++d) {
                    float& entry = expected[static_cast<size_t>((w + d) % n)];
                    for (int32_t j = 0; j <= d; ++j) entry = entry + h[static_cast<size_t>(d - j)] * x[j];
                    expectedOut[static_cast<size_t>(d)] = entry;
                    entry = 0.0f;
                    for (int32_t j = d + 1; j < B; ++j) entry = entry + h[static_cast<size_t>(d - j + n)] * x[j];
                }
                scatterTriangleAvx512(acc.data(), h.data(), n, w, x.data(), out.data());
                for (size_t k = 0; k < acc.size(); ++k) ASSERT_TRUE(sameFloat(expected[k], acc[k])) << "entry " << k;
                for (size_t d = 0; d < out.size(); ++d)  // the last output is not the triangle's
                    ASSERT_TRUE(sameFloat(expectedOut[d], out[d])) << "output " << d;
            }
        }
    }
}

}  // namespace
