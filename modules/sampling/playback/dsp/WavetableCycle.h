// One cycle of a waveform with the running sums of its samples: the Catmull-Rom
// value anywhere in the cycle, and the mean of the cycle's step function over
// any distance, whole entries taken from differences of running sums.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/sampling/playback/dsp/PlaybackMath.h"

namespace playback {

class WavetableCycle {
public:
    struct Entry {
        float sample;
        float runningSum;  // float sum of the samples of entries 0..i, in order
    };

    // Makes room for up to maxLength entries, so later rebuilds within it allocate nothing.
    void reserve(int32_t maxLength) { entries.reserve(static_cast<size_t>(maxLength)); }
    // Entries from length consecutive floats (raw bytes, native order).
    void build(const void* floats, int32_t length) {
        entries.resize(static_cast<size_t>(length));
        const auto* bytes = static_cast<const unsigned char*>(floats);
        float sum = 0.0f;
        for (int32_t i = 0; i < length; ++i) {
            float x;
            std::memcpy(&x, bytes + 4 * static_cast<size_t>(i), sizeof x);
            sum += x;
            entries[static_cast<size_t>(i)] = {x, sum};
        }
    }
    int32_t length() const { return static_cast<int32_t>(entries.size()); }
    int32_t capacity() const { return static_cast<int32_t>(entries.capacity()); }

    // Catmull-Rom value at x, 0 <= x < length, with neighbours taken circularly.
    float interpolate(double x) const {
        const int32_t n = length();
        int32_t k = static_cast<int32_t>(x);
        if (k >= n) k = n - 1;  // x just below n may round up in the caller's reduction
        const auto t = static_cast<float>(x - k);
        const int32_t km1 = k == 0 ? n - 1 : k - 1;
        const int32_t k1 = k + 1 < n ? k + 1 : k + 1 - n;
        const int32_t k2 = k + 2 < n ? k + 2 : k + 2 - n;
        return catmullRom(entries[static_cast<size_t>(km1)].sample, entries[static_cast<size_t>(k)].sample,
                          entries[static_cast<size_t>(k1)].sample, entries[static_cast<size_t>(k2)].sample, t);
    }

    // Mean of the cycle's step function between positions from and to (any
    // order, |to - from| > 1, from in [0, length)): each unit interval (j - 1, j]
    // holds sample j mod length going forwards, [j, j + 1) holds sample j going
    // backwards.
    float average(double from, double to) const {
        // Positions beyond 2^52 have no fraction left; the limit also keeps the
        // conversions below in range.
        constexpr double LIMIT = 4503599627370496.0;
        if (!(std::fabs(from) < LIMIT && std::fabs(to) < LIMIT)) return 0.0f;
        const double distance = std::fabs(to - from);
        if (!(distance > 0.0)) return 0.0f;
        const double floorFrom = std::floor(from);
        const double floorTo = std::floor(to);
        const auto kb = static_cast<int64_t>(floorFrom);
        const auto a = static_cast<int64_t>(floorTo);
        const double fb = from - floorFrom;
        const double fa = to - floorTo;
        double area;
        if (to > from) {
            // (from, kb + 1] partly, (kb + 1, a] whole, (a, to] partly.
            area = (1.0 - fb) * sampleAt(kb + 1) + (sumBefore(a + 1) - sumBefore(kb + 2)) + fa * sampleAt(a + 1);
        } else {
            // [to, a + 1) partly, [a + 1, kb) whole, [kb, from) partly.
            area = fb * sampleAt(kb) + (sumBefore(kb) - sumBefore(a + 1)) + (1.0 - fa) * sampleAt(a);
        }
        return static_cast<float>(area / distance);
    }

private:
    // Sample j mod length, positive modulo.
    float sampleAt(int64_t j) const {
        const int64_t n = length();
        if (j >= 0 && j < n) return entries[static_cast<size_t>(j)].sample;
        int64_t m = j % n;
        if (m < 0) m += n;
        return entries[static_cast<size_t>(m)].sample;
    }

    // Sum of samples 0 .. n - 1 of the periodic extension.
    double sumBefore(int64_t n) const {
        const int64_t len = length();
        if (n >= 0 && n <= len)
            return n > 0 ? static_cast<double>(entries[static_cast<size_t>(n - 1)].runningSum) : 0.0;
        int64_t cycles = n / len;
        int64_t rest = n % len;
        if (rest < 0) {  // floor division, so rest lies in 0 .. len - 1
            rest += len;
            --cycles;
        }
        const double wholeCycles = static_cast<double>(cycles) * entries.back().runningSum;
        return rest > 0 ? wholeCycles + entries[static_cast<size_t>(rest - 1)].runningSum : wholeCycles;
    }

    std::vector<Entry> entries;
};

}  // namespace playback
