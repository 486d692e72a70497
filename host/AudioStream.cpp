/*
 * Streams WAV and AIFF sample data from a file, and writes 32-bit float WAV files. AudioReader
 * checks the path with stat before opening it, then parses the header through FileSource, a
 * pread-based byte source for samplefile_detail::parseLayout. Its read then decodes fixed-size
 * chunks of frames into float buffers, one per channel. FloatWavWriter writes into a TemporaryFile
 * through a 64 KiB buffer; the header's two size fields are patched by finish, and commit moves
 * the file onto the target. Every error is thrown as HostError and carries the file's display
 * name.
 */
#include "host/AudioStream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "host/HostError.h"
#include "host/Utf.h"

namespace kvhost {

namespace {

namespace sd = samplefile_detail;

constexpr uint64_t kMaxFileBytes = 2147483647u;  // the most SampleFile reads
// 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of "data" chunk header.
constexpr size_t kWavHeaderBytes = 44;

std::string errnoText(int error) { return std::strerror(error); }

// Reads exactly length bytes at offset unless the file ends first; returns the
// bytes read, or -1 (errno set) on an error.
ssize_t preadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
    // pread may return fewer bytes than asked, so it loops. EINTR is retried, and a zero return
    // (end of file) stops early, so a short count tells the caller that the file ended.
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A write that reports zero bytes is turned into an EIO failure, so the caller has an errno to
// name instead of looping forever.
bool writeFully(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The file as the header parse sees it: small reads through pread, tags found
// by one pass over the file per tag.
class FileSource final : public sd::ByteSource {
public:
    // The name is held by reference, so the string must outlive this source; the constructor
    // passes its own shown_ member.
    FileSource(int fd, uint64_t size, const std::string& name) : fd_(fd), size_(size), name_(name) {}
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, size_t length, uint8_t* out) const override {
        // A short read does not set errno, so EIO is named when errno is zero.
        if (preadFully(fd_, out, length, offset) != static_cast<ssize_t>(length))
            throw HostError(name_ + ": cannot be read (" + errnoText(errno ? errno : EIO) + ")");
    }
    // Each pass reads up to 1 MiB plus the tag length minus one bytes, but advances by only 1 MiB.
    // A tag that straddles a chunk boundary therefore lies wholly inside the earlier window; for
    // "data", a window of 1048579 bytes covers a match starting at 1048575.
    int64_t findTag(const char* tag) const override {
        // As SampleFile<T>::findTag: the first occurrence in bytes [0, size - 1).
        const std::string_view t(tag);
        if (t.empty() || size_ <= t.size()) return -1;
        // Excluding the last byte matches the search range that SampleFile uses.
        const uint64_t end = size_ - 1;
        constexpr size_t kChunk = size_t(1) << 20;
        const std::unique_ptr<uint8_t[]> storage(new uint8_t[kChunk + t.size()]);
        uint8_t* const buffer = storage.get();
        for (uint64_t start = 0; start + t.size() <= end;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk + t.size() - 1, end - start));
            const ssize_t got = preadFully(fd_, buffer, want, start);
            if (got < 0) throw HostError(name_ + ": cannot be read (" + errnoText(errno) + ")");
            const std::string_view hay(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
            const size_t i = hay.find(t);
            if (i != std::string_view::npos) return static_cast<int64_t>(start + i);
            // A window shorter than requested means the file ended, so no later pass can find the
            // tag.
            if (static_cast<size_t>(got) < want) break;
            start += kChunk;
        }
        return -1;
    }

private:
    int fd_;
    uint64_t size_;
    const std::string& name_;
};

// Messages quote the header fields as parseLayout left them in layout.
std::string reasonOf(sd::ParseError error, const sd::SampleLayout& layout) {
    using E = sd::ParseError;
    switch (error) {
        case E::UnknownType:
            return "is not a WAV or AIFF file";
        case E::WavInvalid:
            return "is not a valid WAV file (it needs a RIFF/WAVE header with \"fmt\" and \"data\" chunks)";
        case E::WavCompressed:
            return "WAV format code " + std::to_string(layout.formatCode) +
                   "; only integer PCM (1) and 32-bit float (3) are read";
        case E::WavChannels:
        case E::AiffChannels:
            // The header's 16-bit field as written: 65535, not the -1 the parser's signed copy holds.
            return std::to_string(static_cast<uint16_t>(layout.channels)) +
                   " channels; only mono and stereo files are read";
        case E::WavInconsistent:
            return "the WAV header's byte rate or block alignment disagrees with its channels, rate and bits";
        case E::WavBits:
            return std::to_string(layout.bits) + " bits per sample; WAV files of 8, 16, 24 or 32 bits are read";
        case E::AiffInvalid:
            return "is not a valid AIFF file (it needs a FORM/AIFF header with COMM and SSND chunks)";
        case E::AiffRate:
            return "the AIFF sample rate is not one of the standard rates that are read";
        case E::AiffBits:
            return std::to_string(layout.bits) + " bits per sample; AIFF files of 8, 16 or 24 bits are read";
        case E::AiffMetadata:
            return "the AIFF COMM or SSND chunk is cut short or does not match the sample data";
        default:
            return "cannot be read";
    }
}

// Both helpers write little-endian whatever the host's byte order is, as WAV requires.
void putLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- AudioReader -------------------------------------------------------------

AudioReader::AudioReader(const std::filesystem::path& file, size_t chunkFrames) try
    : name_(file.string()), shown_(displayName(name_)), chunkFrames_(std::max<size_t>(chunkFrames, 1)) {
    // Refused before stat so that the message has no empty path to show.
    if (name_.empty()) throw HostError("\"\": no file name");
    // Look before opening, so that no device or FIFO is ever opened.
    struct stat before {};
    if (::stat(name_.c_str(), &before) != 0)
        throw HostError(shown_ + ": " + (errno == ENOENT ? std::string("no such file") : errnoText(errno)));
    if (S_ISDIR(before.st_mode)) throw HostError(shown_ + ": is a folder, not a file");
    if (!S_ISREG(before.st_mode)) throw HostError(shown_ + ": is not a regular file");
    // If the path became a FIFO after the stat, O_NONBLOCK keeps open from waiting for a writer;
    // the fstat below then refuses it.
    do {
        fd_ = ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw HostError(shown_ + ": cannot be opened (" + errnoText(errno) + ")");
    try {
        struct stat st {};
        // Checked again on the opened descriptor, because the path may name a different file than
        // the one stat saw.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
            throw HostError(shown_ + ": is not a regular file");
        fileSize_ = static_cast<uint64_t>(st.st_size);
        if (fileSize_ > kMaxFileBytes)
            throw HostError(shown_ + ": " + std::to_string(fileSize_) + " bytes; files of at most " +
                            std::to_string(kMaxFileBytes) + " bytes are read");
        const FileSource source(fd_, fileSize_, shown_);
        const sd::ParseError error = sd::parseLayout(source, layout_, false);
        if (error != sd::ParseError::None) throw HostError(shown_ + ": " + reasonOf(error, layout_));
        // chunkFrames_ is at least 1, so the buffer holds at least one whole frame.
        chunk_.resize(chunkFrames_ * layout_.frameBytes);
        // openedFrames_ keeps the count found at opening; claimedFrames_ may grow below to the
        // count that the data chunk's size field claims.
        claimedFrames_ = static_cast<int64_t>(layout_.frames);
        openedFrames_ = claimedFrames_;
        // A WAV data chunk's size field may claim more than the file holds.
        uint8_t field[8];
        // Confirms that the 8 bytes before the sample data are the "data" chunk header before its
        // size field is trusted.
        if (layout_.format == FORMAT_WAV && layout_.dataStart >= 8 && layout_.frameBytes > 0 &&
            preadFully(fd_, field, 8, layout_.dataStart - 8) == 8 && std::memcmp(field, "data", 4) == 0) {
            const uint32_t claimed = static_cast<uint32_t>(field[4]) | (static_cast<uint32_t>(field[5]) << 8) |
                                     (static_cast<uint32_t>(field[6]) << 16) | (static_cast<uint32_t>(field[7]) << 24);
            // For example, a size field of 400000 with 4-byte frames claims 100000 frames; if
            // parsing found 1000, claimedFrames_ becomes 100000 while openedFrames_ stays 1000.
            claimedFrames_ = std::max<int64_t>(claimedFrames_, claimed / layout_.frameBytes);
        }
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
} catch (const HostError& e) {
    // Every HostError from the constructor, including those from the initializer list, leaves with
    // this common prefix.
    throw HostError(std::string("cannot read audio file ") + e.what());
}

AudioReader::~AudioReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Fills up to count frames, one buffer per channel, skipping null channel pointers, and returns
// how many were delivered; fewer than count means the data ended.
size_t AudioReader::read(float* const* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (bufferedNext_ == bufferedEnd_) {  // read ahead one chunk
            // With the buffer empty, this is the number of frames not yet read from the file.
            const int64_t left = frames() - (position_ + static_cast<int64_t>(bufferedEnd_ - bufferedNext_));
            if (left <= 0) break;
            const size_t want = std::min(chunkFrames_, static_cast<size_t>(left));
            const uint64_t offset = layout_.dataStart + static_cast<uint64_t>(position_) * layout_.frameBytes;
            const ssize_t got = preadFully(fd_, chunk_.data(), want * layout_.frameBytes, offset);
            if (got < 0) throw HostError(shown_ + ": cannot be read (" + errnoText(errno) + ")");
            // A trailing partial frame is dropped, since it cannot be decoded.
            const size_t whole = static_cast<size_t>(got) / layout_.frameBytes;
            // The file shrank while reading: what is there is all there is
            // (frames() falls below openedFrames(), for the caller to tell).
            if (whole < want) layout_.frames = static_cast<uint64_t>(position_) + whole;
            bufferedNext_ = 0;
            bufferedEnd_ = whole;
            // Nothing more could be read, so the frames delivered so far are returned.
            if (whole == 0) break;
        }
        const size_t n = std::min(count - done, bufferedEnd_ - bufferedNext_);
        const uint8_t* frames = chunk_.data() + bufferedNext_ * layout_.frameBytes;
        // Each channel is decoded from the interleaved frames straight into its buffer, after the
        // frames already delivered.
        for (int32_t c = 0; c < layout_.channels; ++c)
            if (out[c]) sd::decodeFrames<float>(layout_, frames, n, static_cast<size_t>(c), out[c] + done);
        bufferedNext_ += n;
        position_ += static_cast<int64_t>(n);
        done += n;
    }
    return done;
}

size_t AudioReader::read(float* out, size_t count) {
    float* channels[2] = {nullptr, nullptr};
    // The chosen channel is clamped into range; for example sourceChannel_ 1 on a mono file reads
    // channel 0. The other slot stays null, so only that channel is decoded.
    channels[std::clamp(sourceChannel_, 0, layout_.channels - 1)] = out;
    return read(channels, count);
}

// ---- FloatWavWriter ----------------------------------------------------------

uint64_t FloatWavWriter::maxFrames(int32_t channels) {
    // The RIFF size field holds the data size plus 36 and must fit 32 bits; for stereo,
    // (4294967295 - 36) / 8 gives 536870907 frames.
    return (std::numeric_limits<uint32_t>::max() - (kWavHeaderBytes - 8)) / (4u * static_cast<uint64_t>(channels));
}

FloatWavWriter::FloatWavWriter(const std::filesystem::path& target, uint32_t rate, int32_t channels)
    : name_(target.string()), shown_(displayName(name_)), target_(target), channels_(channels) {
    if (name_.empty()) throw HostError("an output file name is empty");
    // The header's channel count is a 16-bit field.
    if (channels < 1 || channels > 65535) throw HostError(shown_ + ": a WAV file holds 1 to 65535 channels");
    // For example, 48000 Hz stereo gives 48000 × 4 × 2 = 384000 bytes per second, which must fit
    // the header's 32-bit field.
    const uint64_t byteRate = static_cast<uint64_t>(rate) * 4u * static_cast<uint64_t>(channels);
    if (rate == 0 || byteRate > std::numeric_limits<uint32_t>::max())
        throw HostError(shown_ + ": a sample rate of " + std::to_string(rate) +
                        " Hz does not fit a WAV header (its byte rate must fit 32 bits)");

    struct stat st {};
    bool exists = false;
    if (::stat(name_.c_str(), &st) == 0) {
        exists = true;
        if (S_ISDIR(st.st_mode)) throw HostError(shown_ + ": is a folder");
        if (!S_ISREG(st.st_mode)) throw HostError(shown_ + ": is not a regular file");
        // Refused now, instead of after the whole file has been written.
        if (::access(name_.c_str(), W_OK) != 0) throw HostError(shown_ + ": is not writable");
        // Replace the target of a symbolic link, not the link itself.
        if (char* resolved = ::realpath(name_.c_str(), nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {  // a missing folder is named below
        throw HostError(shown_ + ": " + errnoText(errno));
    }
    // The temporary file is made in the target's folder, the resolved one when the target is a
    // link.
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0)
        throw HostError(shown_ + ": the folder " + displayName(folder.string()) + " does not exist");
    if (!S_ISDIR(fst.st_mode)) throw HostError(shown_ + ": " + displayName(folder.string()) + " is not a folder");

    temporary_ = std::make_unique<TemporaryFile>(folder, name_);
    fd_ = temporary_->fd();
    if (exists) mode_ = st.st_mode & 07777;  // given to the new file as it replaces this one

    try {
        // If allocation throws, the constructor's failure runs no destructor, so the temporary
        // file is discarded here first.
        buffer_.resize(size_t(1) << 16);
    } catch (...) {
        discard();
        throw;
    }
    // The header, with sizes filled in by finish().
    uint8_t* p = buffer_.data();
    std::memcpy(p + 0, "RIFF", 4);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    putLe32(p + 16, 16);
    // Format code 3 is IEEE float; block alignment is 4 bytes per channel, and samples are 32
    // bits.
    putLe16(p + 20, 3);
    putLe16(p + 22, static_cast<uint32_t>(channels));
    putLe32(p + 24, rate);
    putLe32(p + 28, static_cast<uint32_t>(byteRate));
    putLe16(p + 32, static_cast<uint32_t>(channels * 4));
    putLe16(p + 34, 32);
    std::memcpy(p + 36, "data", 4);
    // The header goes out with the first flush; its size fields stay zero until finish patches
    // them.
    used_ = kWavHeaderBytes;
}

FloatWavWriter::~FloatWavWriter() {
    if (!committed_) discard();
}

// Setting fd_ to -1 makes later calls to write and finish refuse or return.
void FloatWavWriter::discard() {
    fd_ = -1;
    if (temporary_ && !committed_) temporary_->discard();
    temporary_.reset();
}

void FloatWavWriter::flush() {
    if (used_ == 0) return;
    if (!writeFully(fd_, buffer_.data(), used_))
        throw HostError(shown_ + ": write failed (" + writeErrorText(errno) + ")");
    used_ = 0;
}

void FloatWavWriter::write(const float* const* channels, size_t count) {
    if (fd_ < 0 || finished_) throw HostError(shown_ + ": written after it was finished");
    // Written as a subtraction so that frames_ + count cannot wrap; frames_ never exceeds
    // maxFrames.
    if (count > maxFrames(channels_) - frames_)
        throw HostError(shown_ + ": more than " + std::to_string(maxFrames(channels_)) +
                        " frames do not fit a WAV file");
    const size_t frameBytes = 4u * static_cast<size_t>(channels_);
    size_t done = 0;
    while (done < count) {
        // Flushes only when not even one frame fits, so the buffer is used as fully as whole
        // frames allow.
        if (buffer_.size() - used_ < frameBytes) flush();
        const size_t n = std::min(count - done, (buffer_.size() - used_) / frameBytes);
        uint8_t* dst = buffer_.data() + used_;
        // On a little-endian host a mono block is already in file order and is copied directly.
        if (channels_ == 1 && std::endian::native == std::endian::little) {
            std::memcpy(dst, channels[0] + done, n * 4);
        } else {
            for (size_t i = 0; i < n; ++i)
                for (int32_t c = 0; c < channels_; ++c, dst += 4)
                    putLe32(dst, std::bit_cast<uint32_t>(channels[c][done + i]));
        }
        used_ += n * frameBytes;
        done += n;
    }
    frames_ += count;
}

void FloatWavWriter::finish() {
    // Calling finish again, or after a failed finish, does nothing.
    if (fd_ < 0 || finished_) return;
    flush();
    // Fits 32 bits because write never lets frames_ pass maxFrames.
    const uint32_t dataSize = static_cast<uint32_t>(frames_ * 4u * static_cast<uint64_t>(channels_));
    uint8_t sizes[4];
    putLe32(sizes, dataSize + static_cast<uint32_t>(kWavHeaderBytes - 8));
    // pwrite patches the RIFF size at offset 4 and the data size at offset 40 without needing the
    // file offset moved.
    const bool riff = ::pwrite(fd_, sizes, 4, 4) == 4;
    putLe32(sizes, dataSize);
    const bool data = ::pwrite(fd_, sizes, 4, 40) == 4;
    // Saved because close may change errno; it is reported when a patch failed, otherwise close's
    // errno is.
    const int error = errno;
    const bool closed = temporary_->close();
    fd_ = -1;
    if (!riff || !data || !closed)
        throw HostError(shown_ + ": write failed (" + writeErrorText(riff && data ? errno : error) + ")");
    finished_ = true;
}

void FloatWavWriter::commit() {
    // committed_ is set only after commitTo returns, so if commitTo throws, the destructor still
    // discards the temporary file.
    if (!finished_) finish();
    temporary_->commitTo(target_, mode_);
    committed_ = true;
    temporary_.reset();
}

}  // namespace kvhost
