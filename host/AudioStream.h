// Audio files read and written chunk by chunk, compatible with SampleFile:
// AudioReader accepts exactly the WAV and AIFF files SampleFile<float>::readFile
// accepts and decodes them to the same values; FloatWavWriter writes the bytes
// SampleFile<float>::saveWav(path, 32) writes for the same samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/AudioSource.h"
#include "host/TemporaryFile.h"
#include "modules/sampling/samplefile/DisplayName.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace kvhost {

class AudioReader final : public AudioSource {
public:
    // Opens and checks the file; throws HostError "FILE: reason in words".
    explicit AudioReader(const std::filesystem::path& file, size_t chunkFrames = 16384);
    ~AudioReader() override;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    SampleFileFormat format() const { return layout_.format; }
    uint32_t sampleRate() const { return layout_.rate; }
    int32_t bits() const { return layout_.bits; }
    int32_t channels() const { return layout_.channels; }
    int64_t frames() const { return static_cast<int64_t>(layout_.frames); }
    // Frames the header says the file holds: more than frames() when the file
    // was cut short (only the whole frames present are read).
    int64_t claimedFrames() const { return claimedFrames_; }
    // Frames the file held when it was opened: more than frames() once the
    // file shrank while it was read, which then ends where the file ended.
    int64_t openedFrames() const { return openedFrames_; }
    int64_t framesRead() const { return position_; }

    // The next frames (at most count): out[c] receives channel c, a null
    // out[c] skips it. Returns the frames read; 0 at the end. Throws HostError
    // when the file cannot be read.
    size_t read(float* const* out, size_t count);

    // AudioSource: channel 0 (the channel chosen by setSourceChannel).
    int64_t length() const override { return frames(); }
    size_t read(float* out, size_t count) override;
    void setSourceChannel(int32_t channel) { sourceChannel_ = channel; }

private:
    std::string name_;
    std::string shown_;  // name_ as messages print it
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    samplefile_detail::SampleLayout layout_;
    std::vector<uint8_t> chunk_;
    size_t chunkFrames_;
    size_t bufferedNext_ = 0, bufferedEnd_ = 0;  // frames of chunk_ not yet delivered
    int64_t position_ = 0;                       // frames delivered
    int32_t sourceChannel_ = 0;
    int64_t claimedFrames_ = 0;
    int64_t openedFrames_ = 0;
};

// A name as messages print it, and a whole message, with every character a
// terminal acts on escaped (modules/sampling/samplefile/DisplayName.h): the
// sample loaders and savers print names the same way.
using display_text::displayName;
using display_text::terminalText;

// A 32-bit float WAV written block by block into a temporary file beside its
// target; commit() renames it over the target. Destroyed uncommitted, it
// removes the temporary file and leaves the target untouched.
class FloatWavWriter {
public:
    // Checks the target (its folder exists; an existing target is a writable
    // regular file) and opens the temporary file; throws HostError
    // "FILE: reason in words". rate * 4 * channels must fit 32 bits.
    FloatWavWriter(const std::filesystem::path& target, uint32_t rate, int32_t channels = 1);
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // Frames of every channel (channels[c] holds count samples); throws HostError.
    void write(const float* const* channels, size_t count);
    void write(const float* mono, size_t count) { write(&mono, count); }
    // Writes what is buffered, fills in the sizes and closes; throws HostError.
    void finish();
    // Renames the finished file over the target; throws HostError.
    void commit();
    // Removes the temporary file (also done by the destructor before commit).
    void discard();

    // Frames a WAV of this many channels can hold (its sizes are 32-bit).
    static uint64_t maxFrames(int32_t channels);
    const std::filesystem::path& target() const { return target_; }

private:
    void flush();

    std::string name_;              // as given
    std::string shown_;             // name_ as messages print it
    std::filesystem::path target_;  // the file replaced on commit (a link's target)
    std::unique_ptr<TemporaryFile> temporary_;
    int fd_ = -1;
    int32_t channels_;
    uint64_t frames_ = 0;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    bool finished_ = false, committed_ = false;
    std::optional<unsigned> mode_;  // the replaced file's mode, when there was one
};

}  // namespace kvhost
