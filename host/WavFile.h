// A small WAV reader and writer for kvhost: reads 16- and 24-bit PCM and
// 32-bit float, writes 32-bit float.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kvhost {

struct WavData {
    int32_t sampleRate = 0;
    std::vector<std::vector<float>> channels;  // one vector per channel, equal lengths
};

// Throws HostError naming the file and what is wrong with it.
WavData readWav(const std::filesystem::path& file);

// Writes 32-bit float samples (format code 3) of equal-length channels.
void writeWav(const std::filesystem::path& file, int32_t sampleRate, const std::vector<std::vector<float>>& channels);

}  // namespace kvhost
