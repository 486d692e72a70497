// A pull source of audio samples, read block by block by a ProcessorInstance.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvhost {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // The number of samples the source holds.
    virtual int64_t length() const = 0;
    // Copies the next samples (at most count) into out and returns how many;
    // 0 when the source has run out (the samples it failed to give count as 0.0).
    virtual size_t read(float* out, size_t count) = 0;
};

}  // namespace kvhost
