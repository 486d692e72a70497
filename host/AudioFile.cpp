/*
 * Reads a whole audio file into per-channel float vectors through AudioReader, and writes channels
 * as a 32-bit WAV through SampleFile. Failures surface as HostError.
 */
#include "host/AudioFile.h"

#include "host/AudioStream.h"
#include "host/HostError.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace kvhost {

AudioData readAudioFile(const std::filesystem::path& file) {
    AudioReader reader(file);
    AudioData data;
    data.sampleRate = static_cast<int32_t>(reader.sampleRate());
    data.channels.assign(static_cast<size_t>(reader.channels()),
                         std::vector<float>(static_cast<size_t>(reader.frames())));
    std::vector<float*> out;
    for (auto& channel : data.channels) out.push_back(channel.data());
    const size_t got = reader.read(out.data(), static_cast<size_t>(reader.frames()));
    // Channels are sized from the header's frame count, but read returns fewer frames when the
    // file turns out shorter, so each channel is trimmed to the frames actually decoded.
    for (auto& channel : data.channels) channel.resize(got);
    return data;
}

void writeWavFile(const std::filesystem::path& file, int32_t sampleRate,
                  const std::vector<std::vector<float>>& channels) {
    SampleFile<float> writer;
    writer.setRate(static_cast<uint32_t>(sampleRate));
    // An empty channel list is refused before SampleFile is used, and every failure becomes one
    // HostError naming the file.
    if (channels.empty() || !writer.setSamples(channels) || !writer.saveWav(file.string(), 32))
        throw HostError("cannot write audio file " + file.string());
}

}  // namespace kvhost
