// SampleFile: the WAV and AIFF reader-writer of the sampling modules.
//
// Plain C++ with the standard library (plus POSIX file calls where available);
// it depends on nothing else of the system. Instantiated for float (every
// module uses it) and for double.
//
// Reading
//   readFile(path)               load a WAV (8, 16, 24, 32-bit integer, 32-bit float,
//                                mono or stereo, loop of a "smpl" chunk) or an AIFF
//                                file (8, 16, 24 bits at one of the 19 table rates).
//   readFromMemory(data, size)   the same for a whole file already in memory.
// Writing (the object is only read)
//   writeFile(path, FORMAT_WAV)  WAV at bitsPerSample() (32 = float, code 3), with a
//                                "smpl" chunk when both loop points are set.
//   writeFile(path, FORMAT_AIFF) AIFF at bitsPerSample() (8, 16, 24).
//   saveWav(path, bits = 32)     convenience: WAV at the given bit depth (default the
//                                savers' 32-bit float) without touching bitsPerSample().
//   saveAiff(path, bits = 24)    convenience: AIFF at the given bit depth.
//   encodeToMemory(out, format)  the exact bytes writeFile would write (no message).
// Samples
//   samples[c][i] is frame i of channel c (per channel, not interleaved). All
//   channels have the same length; keep it so when filling `samples` directly.
//   getInterleaved() / setInterleaved() convert from and to interleaved frames.
//
// Messages: every error is one line on standard output with a fixed text
// ("ERROR: ..." texts; "Audio File Type: Error"); an unopenable file adds a
// line with its path. Nothing is thrown out of SampleFile: allocation failure
// while reading reports the "can't load file" message, while writing the
// "couldn't save file" message; both return false.
//
// Hardening: only regular files are read, at most 2^31 - 1 bytes;
// every field is bounds-checked with 64-bit arithmetic; a file under 4 bytes is
// of unknown type; a WAV data chunk that claims more bytes than the file holds
// yields the whole frames present; a "smpl" field past the end means no loop.
// Writing goes to a temporary file beside the target and is renamed over it
// only when complete, so a failed save leaves a previous file untouched (the
// new file keeps the old one's permissions; a symbolic link's target is
// replaced; an existing device or FIFO is written in place; a directory or a
// file not writable by the caller is refused, false without a message).
// A read decodes into the object's existing channel storage when it fits, so a
// module that keeps its SampleFile reloads without fresh allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Format of the last file that readFile looked at.
enum SampleFileFormat : int32_t {
    FORMAT_UNKNOWN = 0,  // the last file read was neither WAV nor AIFF
    FORMAT_NONE = 1,     // no file read yet
    FORMAT_WAV = 2,
    FORMAT_AIFF = 3,
};

// A loop exists only when both loop points differ from NO_LOOP_POINT.
inline constexpr int32_t NO_LOOP_POINT = -1;

template <typename T>
class SampleFile {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "SampleFile exists for float and double");

public:
    using SampleBuffer = std::vector<std::vector<T>>;

    // One channel with no samples, FORMAT_NONE, 44100 Hz, 16 bits, no loop.
    SampleFile();

    // ---- files --------------------------------------------------------------
    // Reads a WAV or AIFF file into the object. path is opened unchanged (narrow
    // text; a path containing NUL cannot be opened). False with a message on
    // failure; the object keeps what was read before the failing step.
    bool readFile(const std::string& path);
    // Reads a whole file image held in memory (steps 3 and 4 of readFile).
    bool readFromMemory(const uint8_t* data, size_t size);
    // FORMAT_WAV: writeWav, FORMAT_AIFF: writeAiff, anything else: false, no message.
    bool writeFile(const std::string& path, SampleFileFormat fileFormat) const;
    bool saveWav(const std::string& path, int32_t bits = 32) const;
    bool saveAiff(const std::string& path, int32_t bits = 24) const;
    // Builds the file writeFile would write; false (no message) when the bit depth
    // has no encoding, the size check fails or memory runs out.
    bool encodeToMemory(std::vector<uint8_t>& out, SampleFileFormat fileFormat) const;

    // ---- accessors ----------------------------------------------------------
    uint32_t sampleRate() const { return rateHz; }
    int32_t bitsPerSample() const { return bitDepth; }
    int32_t channelCount() const { return static_cast<int32_t>(samples.size()); }
    int32_t frameCount() const { return samples.empty() ? 0 : static_cast<int32_t>(samples[0].size()); }
    double lengthInSeconds() const { return static_cast<double>(frameCount()) / static_cast<double>(rateHz); }
    bool isMono() const { return channelCount() == 1; }
    bool isStereo() const { return channelCount() == 2; }
    int32_t loopStart() const { return loopStartPoint; }
    int32_t loopEnd() const { return loopEndPoint; }
    bool hasLoop() const { return loopStartPoint != NO_LOOP_POINT && loopEndPoint != NO_LOOP_POINT; }
    SampleFileFormat fileFormat() const { return format; }

    // ---- setters (unchecked) ------------------------------------------------
    void setRate(uint32_t rate) { rateHz = rate; }
    void setBitsPerSample(int32_t bits) { bitDepth = bits; }
    void setLoopStart(int32_t frame) { loopStartPoint = frame; }
    void setLoopEnd(int32_t frame) { loopEndPoint = frame; }

    // ---- shape of the sample arrays ----------------------------------------
    // Negative counts count as 0. These never throw: when memory runs out they
    // return false and leave the object as it was (true otherwise).
    // reshape: the channel list is cut or extended to `channels` (new channels
    // start empty), then setFrameCount(frames).
    bool reshape(int32_t channels, int32_t frames);
    // Every channel is cut or extended to `frames` samples; new samples are 0.
    bool setFrameCount(int32_t frames);
    // The channel list is cut or extended; new channels get channel 0's length, all 0.
    bool setChannelCount(int32_t channels);
    // buffer: a list of channels, each at least as long as its channel 0.
    // No channel: false, nothing changed. Otherwise every channel takes the
    // length of buffer[0] and is copied from the buffer.
    bool setSamples(const SampleBuffer& buffer);
    void clearSamples() { samples.clear(); }

    // Interleaved frames (frame 0 channel 0, frame 0 channel 1, ...) into `out`;
    // false (out unchanged) when memory runs out.
    bool getInterleaved(std::vector<T>& out) const;
    // Replaces the samples by `frames` interleaved frames of `channels` channels
    // (channels >= 1, frames >= 0, frames <= INT32_MAX). False when the shape is
    // invalid or memory runs out; the object is then unchanged.
    bool setInterleaved(const T* data, int32_t channels, int64_t frames);

    // Seven lines on standard output: banner, channels, frames, rate, bits, seconds, banner.
    void printInfo() const;

    // ---- internal operations, public for tests ------------------------------
    static SampleFileFormat fileFormatOf(const uint8_t* bytes, size_t size);
    // Smallest i with 0 <= i < size - tagLength where the bytes equal tag; -1 if none.
    static int64_t findTag(const uint8_t* bytes, size_t size, const char* tag);
    // Rate whose 10 table bytes equal the 10 bytes at bytes[offset]; -1 when none
    // matches (or the bytes lie outside the buffer).
    static int32_t aiffRateFromBytes(const uint8_t* bytes, size_t size, size_t offset);
    // Appends the rate's 10 table bytes; nothing when the rate is not in the table.
    static void appendAiffRate(std::vector<uint8_t>& bytes, uint32_t rate);
    // The 19 rates of the AIFF rate table.
    static const std::vector<uint32_t>& aiffRates();

    // The audio, channel by channel: samples[c][i] is frame i of channel c.
    SampleBuffer samples;

private:
    enum class BuildResult { Ok, NoEncoding, SizeMismatch, NoMemory };

    bool parseBytes(const uint8_t* bytes, size_t size);
    bool parseWav(const uint8_t* bytes, size_t size);
    bool parseAiff(const uint8_t* bytes, size_t size);
    BuildResult buildWav(std::vector<uint8_t>& out, int32_t bits) const;
    BuildResult buildAiff(std::vector<uint8_t>& out, int32_t bits) const;
    // A built file to path; "couldn't save" when building failed for size or memory.
    bool writeBuilt(const std::string& path, BuildResult result, const std::vector<uint8_t>& bytes) const;
    bool writeWav(const std::string& path, int32_t bits) const;
    bool writeAiff(const std::string& path, int32_t bits) const;
    T sampleAt(size_t channel, size_t frame) const;

    SampleFileFormat format = FORMAT_NONE;
    uint32_t rateHz = 44100;
    int32_t bitDepth = 16;
    int32_t loopStartPoint = NO_LOOP_POINT;
    int32_t loopEndPoint = NO_LOOP_POINT;
};

extern template class SampleFile<float>;
extern template class SampleFile<double>;

namespace samplefile_detail {
// The bytes of a whole file (not zero-filled before reading).
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};
// Reads a whole regular file (at most 2^31 - 1 bytes). False when it is not a
// regular file, cannot be opened or read, is too large or memory runs out.
bool readWholeFile(const std::string& path, FileBytes& bytes);
// Writes bytes to path through a temporary file beside it and a rename (a
// device or FIFO is written directly). False without a message on failure.
bool writeBytesToFile(const std::vector<uint8_t>& bytes, const std::string& path);

// ---- the header parse and the sample decoding, for readers that decode a file
// chunk by chunk (the same steps and values as readFile) ----------------------
enum class ParseError {
    None,
    UnknownType,      // neither "RIFF" nor "FORM" in the first 4 bytes
    WavInvalid,       // no "data" or "fmt" tag, no RIFF/WAVE container, format fields cut
    WavCompressed,    // format code other than 1 or 3
    WavChannels,      // neither 1 nor 2 channels
    WavInconsistent,  // byte rate or block align disagree with the other fields
    WavBits,          // not 8, 16, 24 or 32 bits
    AiffInvalid,      // no "COMM" or "SSND" tag, no FORM/AIFF container
    AiffRate,         // a rate outside the AIFF rate table
    AiffChannels,
    AiffBits,      // not 8, 16 or 24 bits
    AiffMetadata,  // "COMM" or "SSND" fields cut, or sample data not inside the file
};

struct SampleLayout {
    SampleFileFormat format = FORMAT_UNKNOWN;
    bool fieldsRead = false;  // rate and bits below were read (readFile keeps them even on failure)
    uint32_t rate = 0;        // AIFF: 0xFFFFFFFF for a rate outside the table
    int32_t bits = 0;
    int32_t channels = 0;     // as the header says (also when refused)
    uint16_t formatCode = 0;  // WAV: 1 integer, 3 float
    uint64_t dataStart = 0;   // file offset of frame 0
    uint64_t frames = 0;      // whole frames present
    size_t frameBytes = 0;    // stride from frame to frame
    size_t sampleBytes = 0;
    int32_t loopStart = NO_LOOP_POINT;  // WAV "smpl" loop (read only when asked)
    int32_t loopEnd = NO_LOOP_POINT;
};

// A file's bytes as the header parse reads them.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies bytes [offset, offset + length), which the caller has checked lie inside.
    virtual void read(uint64_t offset, size_t length, uint8_t* out) const = 0;
    // SampleFile<T>::findTag over the whole file.
    virtual int64_t findTag(const char* tag) const = 0;
};

// The header checks of readFile, in its order; ParseError::None when the file is read.
ParseError parseLayout(const ByteSource& source, SampleLayout& layout, bool readLoop);

// Decodes `count` frames of one channel from `frames` (the bytes of those frames
// as the file holds them) into out: the values readFile gives.
template <typename T>
void decodeFrames(const SampleLayout& layout, const uint8_t* frames, size_t count, size_t channel, T* out);
}  // namespace samplefile_detail
