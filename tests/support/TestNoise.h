// The one seeded noise source of the tests and benchmarks. Two forms:
//   Lcg      a sequence: the 32-bit linear congruential generator
//            s' = s * 1664525 + 1013904223, read as a signed fraction or
//            from its top 24 bits;
//   hash32   a function of a key: noise at any sample index without state.
// Expected values that were recorded from these sequences (known-answer
// hashes) depend on them exactly: change neither the constants nor the
// float expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

struct Lcg {
    uint32_t state;

    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // [-1, 1): the new state as a signed 32-bit fraction.
    float signedUnit() { return static_cast<float>(static_cast<int32_t>(next())) / 2147483648.0f; }
    // [-1, 1) in steps of 2^-23: the top 24 bits of the new state.
    float top24Unit() { return static_cast<float>(next() >> 8) / 8388608.0f - 1.0f; }
    // [0, 1) in steps of 2^-24.
    double unit01() { return static_cast<double>(next() >> 8) / 16777216.0; }
    // [low, high).
    float uniform(float low, float high) { return low + static_cast<float>(unit01()) * (high - low); }
};

// n samples of amplitude * Lcg{seed}.signedUnit(), in [-amplitude, amplitude).
inline std::vector<float> lcgNoise(size_t n, uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> out(n);
    Lcg lcg{seed};
    for (float& v : out) v = amplitude * lcg.signedUnit();
    return out;
}

// A 32-bit integer hash with good avalanche (xorshift-multiply, constants
// 0x7FEB352D and 0x846CA68B): unrelated-looking values from consecutive keys.
inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// [-1, 1) in `levels` equal steps (a power of two up to 2^24) from hash32(key),
// so that exact zeros and repeats occur.
inline float hashUnit(uint32_t key, uint32_t levels = 65536) {
    return static_cast<float>(hash32(key) % levels) / static_cast<float>(levels / 2) - 1.0f;
}

// Sample n of noise sequence `seed`: hashUnit over a key that spreads the
// sequences apart (golden-ratio multiple of the seed plus the index).
inline float hashNoise(uint32_t seed, int64_t n, uint32_t levels = 65536) {
    return hashUnit(seed * 0x9E3779B9u + static_cast<uint32_t>(n), levels);
}

}  // namespace kvtest
