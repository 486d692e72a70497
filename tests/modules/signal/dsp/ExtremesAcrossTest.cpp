// The many-input extremes kernel: its fast form equals the scalar reference
// bit for bit for 1 to 64 rows over values that test the comparisons (signed
// zeros, subnormals, infinities, NaNs, ties), with and without the
// flush-to-zero / denormals-are-zero modes the module runs under.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "framework/processor/DenormalGuard.h"
#include "modules/signal/dsp/ExtremesAcross.h"
#include "tests/support/TestNoise.h"

namespace {

using namespace signal_tool;

constexpr float INDEX_SCALE = 0.1f;

const std::vector<float>& edgeValues() {
    using L = std::numeric_limits<float>;
    static const std::vector<float> values = {
        0.0f,
        -0.0f,
        L::denorm_min(),
        -L::denorm_min(),
        1e-39f,
        -1e-39f,
        L::min(),
        -L::min(),
        L::infinity(),
        -L::infinity(),
        L::quiet_NaN(),
        -L::quiet_NaN(),
        1.0f,
        -1.0f,
        0.5f,
        L::max(),
        -L::max(),
        std::bit_cast<float>(0x7fa00000u),
    };
    return values;
}

// Row k, sample s: edge values in a pattern that varies with both, so ties
// and NaNs land on every row and lane position.
float cell(uint32_t seed, int32_t k, int32_t s) {
    const auto& v = edgeValues();
    return v[kvtest::hash32(seed * 65537u + static_cast<uint32_t>(k * 977 + s)) % v.size()];
}

struct Rows {
    std::vector<std::vector<float>> in;
    std::vector<const float*> cursors;
    std::vector<float> out[4];
    ExtremesOut outs() { return {out[0].data(), out[1].data(), out[2].data(), out[3].data()}; }
};

Rows rows(int32_t n, int32_t count, uint32_t seed) {
    Rows r;
    r.in.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(count)));
    for (int32_t k = 0; k < n; ++k)
        for (int32_t s = 0; s < count; ++s) r.in[size_t(k)][size_t(s)] = cell(seed, k, s);
    for (const auto& row : r.in) r.cursors.push_back(row.data());
    for (auto& o : r.out) o.assign(static_cast<size_t>(count), 12345.0f);
    return r;
}

void expectFastEqualsScalar(bool denormalModes) {
    constexpr int32_t COUNT = 8 * 5 + 7;  // whole groups of eight and a tail
    for (int32_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        Rows fast = rows(n, COUNT, static_cast<uint32_t>(n));
        Rows scalar = rows(n, COUNT, static_cast<uint32_t>(n));
        {
            std::optional<DenormalGuard> guard;
            if (denormalModes) guard.emplace();
            extremesAcross(fast.cursors.data(), n, COUNT, INDEX_SCALE, fast.outs());
            extremesAcrossScalar(scalar.cursors.data(), n, 0, COUNT, INDEX_SCALE, scalar.outs());
        }
        for (int row = 0; row < 4; ++row)
            for (int32_t s = 0; s < COUNT; ++s)
                ASSERT_EQ(std::bit_cast<uint32_t>(scalar.out[row][size_t(s)]),
                          std::bit_cast<uint32_t>(fast.out[row][size_t(s)]))
                    << "output row " << row << ", sample " << s;
    }
}

TEST(ExtremesAcross, FastFormEqualsScalarReferenceBitForBit) { expectFastEqualsScalar(false); }

TEST(ExtremesAcross, FastFormEqualsScalarReferenceUnderFlushToZero) { expectFastEqualsScalar(true); }

// The comparisons themselves: strict, lowest row on a tie, a NaN never taken,
// a NaN on row 0 held with both indices 0. Each column fills eight samples,
// so the fast form answers through its groups of eight.
TEST(ExtremesAcross, LowestRowWinsTiesAndNaNIsNeverTaken) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> column;
        float min, minIndex, max, maxIndex;
    };
    const Case cases[] = {
        {{2.0f, 5.0f, 5.0f, -1.0f, -1.0f}, -1.0f, 3.0f, 5.0f, 1.0f},
        {{1.0f, nan, 3.0f, nan, -2.0f}, -2.0f, 4.0f, 3.0f, 2.0f},
        {{0.0f, -0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f},
        {{7.0f}, 7.0f, 0.0f, 7.0f, 0.0f},
        {{nan, 1.0f, -1.0f}, nan, 0.0f, nan, 0.0f},
    };
    constexpr int32_t COUNT = 8;
    for (const auto& c : cases) {
        const int32_t n = static_cast<int32_t>(c.column.size());
        Rows r = rows(n, COUNT, 0);
        for (int32_t k = 0; k < n; ++k) r.in[size_t(k)].assign(COUNT, c.column[size_t(k)]);
        extremesAcross(r.cursors.data(), n, COUNT, INDEX_SCALE, r.outs());
        for (int32_t s = 0; s < COUNT; ++s) {
            SCOPED_TRACE(testing::Message() << "rows " << n << ", sample " << s);
            EXPECT_EQ(std::bit_cast<uint32_t>(c.min), std::bit_cast<uint32_t>(r.out[0][size_t(s)]));
            EXPECT_EQ(c.minIndex * INDEX_SCALE, r.out[1][size_t(s)]);
            EXPECT_EQ(std::bit_cast<uint32_t>(c.max), std::bit_cast<uint32_t>(r.out[2][size_t(s)]));
            EXPECT_EQ(c.maxIndex * INDEX_SCALE, r.out[3][size_t(s)]);
        }
    }
}

}  // namespace
