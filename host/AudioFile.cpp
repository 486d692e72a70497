#include "host/AudioFile.h"

#include "host/HostError.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace kvhost {

AudioData readAudioFile(const std::filesystem::path& file) {
    SampleFile<float> reader;
    if (!reader.readFile(file.string())) throw HostError("cannot read audio file " + file.string());
    AudioData data;
    data.sampleRate = static_cast<int32_t>(reader.sampleRate());
    data.channels = std::move(reader.samples);
    return data;
}

void writeWavFile(const std::filesystem::path& file, int32_t sampleRate,
                  const std::vector<std::vector<float>>& channels) {
    SampleFile<float> writer;
    writer.setRate(static_cast<uint32_t>(sampleRate));
    if (channels.empty() || !writer.setSamples(channels) || !writer.saveWav(file.string(), 32))
        throw HostError("cannot write audio file " + file.string());
}

}  // namespace kvhost
