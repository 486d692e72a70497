// Pin-free helpers of the sample loader and saver modules, processor and
// editor parts alike: file names from UTF-16 text to the file system's UTF-8,
// the one road by which a file is loaded and a WAV file saved, the host's
// located-path buffer, the saver's rate conversion and the shape of a save
// from two sample blobs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/processor/TextConvert.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace sampleio {

// Capacity in UTF-16 units of the buffer that the host's locateFile fills.
inline constexpr int32_t LOCATE_CAPACITY = 500;

// The most frames a loaded file may have: each channel goes out as a blob of
// frames * 4 bytes, which must stay within int32.
inline constexpr int64_t MAX_LOAD_FRAMES = 536870911;

// Loads the file at path (UTF-16, as the host located it) into file. Nothing
// happens for an empty path. Otherwise each refusal prints its reason on
// standard output in SampleFile's manner ("ERROR: " lines) and gives false,
// file then holding anything: a name the file system cannot take, a file that
// cannot be opened, anything but a regular file (a FIFO, a device: opened
// without blocking, never read), a file of more than 2^31 - 1 bytes or with
// more than MAX_LOAD_FRAMES frames (refused from its header, before any
// sample is read), and every refusal of SampleFile's reader.
bool loadSampleFile(SampleFile<float>& file, std::u16string_view path);

// Writes file as WAV at its bit depth under name (UTF-16), through a
// temporary file beside the target renamed over it once complete, so a failed
// save leaves an earlier file as it was. Nothing happens for an empty name.
// Every failure prints one "ERROR: couldn't save file to NAME (reason)" line
// on standard output (a name the file system cannot take, a missing or
// read-only folder, a read-only file, a name too long, a full disk or the
// file-size limit) and writes nothing; a target that exists but is not a
// regular file (a folder, FIFO, device or socket; a symbolic link counts as
// its target) is refused with that line and a second one giving the reason.
// The temporary file is held with a lock and marked while it exists (see
// LockedTemporary.h): the first save into a folder removes the marked,
// unlocked ones that saves cut short by a crash or a signal left there. A name
// of that form (or kvhost's) is refused with the ERROR line. Output bytes are
// SampleFile's.
bool saveSampleFile(const SampleFile<float>& file, std::u16string_view name);

// Why a WAV file of `channels` channels of 32-bit samples cannot declare the
// rate rateHz, or "" when it can: a rate that is not finite, below 1 Hz, or
// too high for the header, whose byte rate SampleFile forms as the 32-bit
// product rate x 32 x channels over 8 (at most 134217727 Hz mono, 67108863 Hz
// stereo). A rate that can is written truncated toward zero.
std::string saveRateProblem(double rateHz, int32_t channels);

// A save refused before anything is written: prints "ERROR: couldn't save
// file to NAME (reason)", or for an empty name a line saying that no file
// name has come yet. Gives false.
bool refuseSave(std::u16string_view name, const std::string& reason);

// A name the file system can be given: no NUL (it would cut the name) and no
// unpaired surrogate (it has no UTF-8 form).
inline bool acceptableName(std::u16string_view name) {
    if (name.find(u'\0') != std::u16string_view::npos) return false;
    bool wellFormed = true;
    (void)utf16ToUtf8(name, &wellFormed);
    return wellFormed;
}

// The name as UTF-8 for the file system; false (out untouched) for an empty
// name or one that acceptableName refuses.
inline bool fileSystemName(std::u16string_view name, std::string& out) {
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos) return false;
    bool wellFormed = true;
    std::string utf8 = utf16ToUtf8(name, &wellFormed);
    if (!wellFormed) return false;
    out = std::move(utf8);
    return true;
}

// The text of a located-path buffer: up to its first zero, or all `capacity`
// units when the host left no zero.
inline std::u16string bufferText(const char16_t* buffer, size_t capacity) {
    size_t n = 0;
    while (n < capacity && buffer[n] != u'\0') ++n;
    return std::u16string(buffer, n);
}

// Samples in a blob of `bytes` bytes: bytes / 4 when it is a positive multiple
// of 4 within int32, else 0 (such a blob counts as empty).
inline int32_t blobSampleCount(int64_t bytes) {
    if (bytes <= 0 || bytes > INT32_MAX || bytes % 4 != 0) return 0;
    return static_cast<int32_t>(bytes / 4);
}

// The file a save writes from two blobs of count0 and count1 samples:
// stereo when both have samples, else mono; as long as the longer one.
struct SaveShape {
    int32_t channels = 0;  // 0: nothing to save
    int32_t frames = 0;
};

inline SaveShape saveShape(int32_t count0, int32_t count1) {
    if (count0 <= 0 && count1 <= 0) return {};
    return {count0 > 0 && count1 > 0 ? 2 : 1, count0 > count1 ? count0 : count1};
}

// Copies count float samples from a blob's bytes into out[0 .. frames), zeros after them.
inline void copyPadded(float* out, int32_t frames, const uint8_t* in, int32_t count) {
    const int32_t n = count < frames ? count : frames;
    if (n > 0) std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
    for (int32_t i = n < 0 ? 0 : n; i < frames; ++i) out[i] = 0.0f;
}

}  // namespace sampleio
