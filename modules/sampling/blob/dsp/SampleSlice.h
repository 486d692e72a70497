// What the sample cutter and the sample-value modules share about a sample
// blob (raw 32-bit float samples): whether it is usable and how many samples
// it holds, the range a cut takes, and the sample at an index.
#pragma once

#include <cstdint>
#include <cstring>

namespace blobtools {

// The sample count of a blob, or 0 when the blob is not usable: its byte
// count, taken as a signed 32-bit number, must be above 0 and a multiple of
// 4, and it must have bytes.
inline int32_t usableSampleCount(int64_t byteCount, const void* bytes) {
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(byteCount)));
    if (count <= 0 || count % 4 != 0 || bytes == nullptr) return 0;
    return count / 4;
}

// Samples first to last of a cut, both included.
struct CutRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t byteCount() const { return (last - first + 1) * 4; }
};

// The range a cut of samples [from, to] takes from n samples (n > 0): from
// is raised to 0 when negative, to lowered to n - 1 when it is n or more.
// False when the range holds fewer than two samples (from >= to).
inline bool cutRange(int32_t from, int32_t to, int32_t n, CutRange& range) {
    const int32_t first = from < 0 ? 0 : from;
    const int32_t last = to >= n ? n - 1 : to;
    if (first >= last) return false;
    range = {first, last};
    return true;
}

// Sample index of n samples at bytes; the caller checks 0 <= index < n.
inline float sampleAt(const void* bytes, int32_t index) {
    float x;
    std::memcpy(&x, static_cast<const uint8_t*>(bytes) + static_cast<size_t>(index) * 4, 4);
    return x;
}

// Whether a new value x replaces current: a NaN always does, 0.0 and -0.0
// count as equal.
inline bool valueDiffers(float x, float current) { return !(x == current); }

}  // namespace blobtools
