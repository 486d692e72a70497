// The smallest and largest sample of every pixel column of a waveform view:
// no pins and no drawing, so it can be tested against a direct computation and
// benchmarked alone. Positions are 64-bit and every read stays inside the
// sample, whatever view the caller asks for.
#pragma once

#include <cstdint>

namespace sampling {

// The range of the samples one column covers; NaN samples are skipped, and a
// column of NaN alone reads as 0.
struct ColumnRange {
    float low;
    float high;
};

// The columns c = 1, 2, ... while c <= width of a view of `length` samples
// from `start` over `width` pixels. Column c ends (exclusive) at
// start + trunc(length * c / width); it covers the samples from where the
// previous column ended up to its end, or, when it ends no later than that,
// the single sample there. The view is clamped to the sample first: start to
// [0, sampleCount - 1], the end to at most sampleCount.
//
// Writes at most maxColumns entries to out and returns how many it wrote: 0
// when samples is null, sampleCount <= 0, start >= sampleCount or width < 1
// (NaN included).
int32_t columnExtremes(const float* samples, int64_t sampleCount, int64_t start, int64_t length, float width,
                       ColumnRange* out, int32_t maxColumns);

// The number of columns a view of width pixels has: floor(width), 0 below 1
// or when not finite, at most 32767.
int32_t columnCount(float width);

// Smallest and largest sample of samples[0, count) (count > 0), NaN skipped;
// {+inf, -inf} when every sample is NaN.
ColumnRange rangeOf(const float* samples, int64_t count);

}  // namespace sampling
