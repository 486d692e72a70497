// Audio files for kvhost, compatible with the project's SampleFile: WAV (8, 16,
// 24, 32-bit integer, 32-bit float) and AIFF (8, 16, 24-bit) in, 32-bit float
// WAV out. Whole files; host/AudioStream.h reads and writes them in chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kvhost {

struct AudioData {
    int32_t sampleRate = 0;
    std::vector<std::vector<float>> channels;  // one vector per channel, equal lengths
};

// Throws HostError naming the file and what is wrong with it.
AudioData readAudioFile(const std::filesystem::path& file);

// Writes equal-length channels as a 32-bit float WAV; throws HostError on failure.
void writeWavFile(const std::filesystem::path& file, int32_t sampleRate,
                  const std::vector<std::vector<float>>& channels);

}  // namespace kvhost
