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
    // Copies the next samples (at most count) into out; fewer when the source
    // runs out early (the rest counts as 0.0).
    virtual size_t read(float* out, size_t count) = 0;
};

}  // namespace kvhost
