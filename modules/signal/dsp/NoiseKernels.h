// Noise sources: a 32-bit xorshift generator and the Voss-McCartney rows that
// turn its values into pink noise.
#pragma once

#include <cstdint>

namespace signal_tool {

// Xorshift32 (13, 17, 5). State 0 is a fixed point, so it is never kept: a zero
// state becomes 1.
struct Xorshift32 {
    static uint32_t step(uint32_t s) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    static uint32_t nonZero(uint32_t s) { return s == 0 ? 1u : s; }
};

// Seven held rows refreshed at halving rates: row j takes the fresh value v
// every 2^(j+1) samples (counted 0 .. 255); the output is v plus every row.
struct PinkRows {
    static constexpr int32_t ROWS = 7;
    uint32_t counter = 0;
    uint32_t rows[ROWS] = {};

    void reset() { *this = {}; }
    [[gnu::always_inline]] uint32_t step(uint32_t v) {
        uint32_t sum = v;
        for (int32_t j = 0; j < ROWS; ++j) {
            const uint32_t mask = (2u << j) - 1u;
            if ((counter & mask) == 0) rows[j] = v;
            sum += rows[j];
        }
        counter = (counter + 1) & 255u;
        return sum;
    }
};

}  // namespace signal_tool
