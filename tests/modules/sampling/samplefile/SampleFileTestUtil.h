// Helpers for the SampleFile tests: byte builders, a scratch directory under
// the build tree, stdout capture, file access and command execution.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/support/TestNoise.h"

#ifndef SAMPLEFILE_TEST_SCRATCH
// Used only when the build does not define the scratch root, so ScratchDir then creates its
// directories directly under /tmp.
#define SAMPLEFILE_TEST_SCRATCH "/tmp"
#endif

namespace sftest {

using Bytes = std::vector<uint8_t>;

// Appends little- and big-endian fields and tags.
struct ByteWriter {
    // Grows only by appending, so the chained calls lay out fields in exactly the order they are
    // called.
    Bytes b;
    ByteWriter& tag(const char* t) {
        b.insert(b.end(), t, t + std::strlen(t));
        return *this;
    }
    ByteWriter& u8(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Each wider writer is built from u8, which keeps only the low byte; le16(0x1234) appends 0x34
    // then 0x12, while be16 appends 0x12 then 0x34.
    ByteWriter& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    ByteWriter& le24(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16); }
    ByteWriter& le32(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
    ByteWriter& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    ByteWriter& be24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
    ByteWriter& be32(uint32_t v) { return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v); }
    ByteWriter& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    ByteWriter& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// The fields of a hand-made WAV file (every one can be bent).
struct WavFields {
    uint16_t formatCode = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    int32_t bits = 16;
    int64_t byteRate = -1;       // -1: consistent value
    int32_t blockAlign = -1;     // -1: consistent value
    Bytes data;                  // sample bytes
    int64_t dataSizeField = -1;  // -1: data.size()
    bool withSmpl = false;
    uint32_t smplLoops = 1;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    Bytes before;  // extra chunk bytes placed between "WAVE" and "fmt "
};

inline Bytes makeWav(const WavFields& s) {
    ByteWriter w;
    // A negative blockAlign or byteRate means derive it; for 2 channels at 24 bits the alignment
    // is 2*(24/8)=6, and for mono 16-bit at 44100 the byte rate is 1*44100*16>>3=88200.
    const uint32_t align = s.blockAlign >= 0 ? static_cast<uint32_t>(s.blockAlign) : s.channels * (s.bits / 8);
    const uint32_t byteRate = s.byteRate >= 0 ? static_cast<uint32_t>(s.byteRate)
                                              : (s.channels * s.rate * static_cast<uint32_t>(s.bits)) >> 3;
    // The RIFF size is written as zero here and patched at the end, once the whole length is
    // known.
    w.tag("RIFF").le32(0).tag("WAVE").raw(s.before);
    w.tag("fmt ")
        .le32(16)
        .le16(s.formatCode)
        .le16(s.channels)
        .le32(s.rate)
        .le32(byteRate)
        .le16(align)
        .le16(static_cast<uint32_t>(s.bits));
    if (s.withSmpl) {
        // The size field of 60 matches the bytes written: 28 zeros, the loop count, three zero
        // words and one 16-byte loop record. Only that one record is written whatever smplLoops
        // holds.
        w.tag("smpl").le32(60).zeros(28).le32(s.smplLoops).le32(0).le32(0).le32(0);
        w.le32(static_cast<uint32_t>(s.loopStart)).le32(static_cast<uint32_t>(s.loopEnd)).le32(0).le32(0);
    }
    // A non-negative dataSizeField lets the header claim a size that differs from the bytes that
    // follow.
    w.tag("data").le32(s.dataSizeField >= 0 ? static_cast<uint32_t>(s.dataSizeField)
                                            : static_cast<uint32_t>(s.data.size()));
    w.raw(s.data);
    // The RIFF size excludes the "RIFF" tag and its own size field; with no extra chunks, no smpl
    // and 4 data bytes the file is 48 bytes long, so 40 is stored little-endian.
    const uint32_t riff = static_cast<uint32_t>(w.b.size() - 8);
    w.b[4] = static_cast<uint8_t>(riff);
    w.b[5] = static_cast<uint8_t>(riff >> 8);
    w.b[6] = static_cast<uint8_t>(riff >> 16);
    w.b[7] = static_cast<uint8_t>(riff >> 24);
    return w.b;
}

// Collects whatever appendAiffRate appends into a fresh vector; it supplies the default rate bytes
// of AiffFields.
inline Bytes rate80(uint32_t rate) {
    Bytes b;
    SampleFile<float>::appendAiffRate(b, rate);
    return b;
}

// The fields of a hand-made AIFF file.
struct AiffFields {
    uint16_t channels = 1;
    int64_t frames = -1;  // -1: from the data size
    int32_t bits = 16;
    Bytes rateBytes = rate80(44100);
    Bytes data;
    int64_t ssndSizeField = -1;  // -1: consistent (data + 8 + offset bytes)
    uint32_t offset = 0;
    const char* formType = "AIFF";
};

inline Bytes makeAiff(const AiffFields& s) {
    ByteWriter w;
    const uint32_t frameBytes = s.channels * (s.bits / 8);
    // When frameBytes is zero (channels 0 or bits below 8) the frame count falls back to 0 instead
    // of dividing by zero.
    const uint32_t frames = s.frames >= 0 ? static_cast<uint32_t>(s.frames)
                                          : (frameBytes ? static_cast<uint32_t>(s.data.size() / frameBytes) : 0);
    w.tag("FORM").be32(0).tag(s.formType);
    w.tag("COMM").be32(18).be16(s.channels).be32(frames).be16(static_cast<uint32_t>(s.bits)).raw(s.rateBytes);
    const uint32_t ssnd =
        s.ssndSizeField >= 0 ? static_cast<uint32_t>(s.ssndSizeField) : static_cast<uint32_t>(s.data.size() + 8);
    // The offset's zero padding is written between the block-size word and the samples; the
    // default size is data.size()+8, which counts the offset and block-size words.
    w.tag("SSND").be32(ssnd).be32(s.offset).be32(0).zeros(s.offset).raw(s.data);
    // Same back-patch as makeWav, but AIFF stores the FORM size big-endian.
    const uint32_t form = static_cast<uint32_t>(w.b.size() - 8);
    w.b[4] = static_cast<uint8_t>(form >> 24);
    w.b[5] = static_cast<uint8_t>(form >> 16);
    w.b[6] = static_cast<uint8_t>(form >> 8);
    w.b[7] = static_cast<uint8_t>(form);
    return w.b;
}

// A fresh directory under the build tree, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        // The parent must exist before mkdtemp, which does not create missing directories.
        std::filesystem::create_directories(SAMPLEFILE_TEST_SCRATCH);
        std::string templ = std::string(SAMPLEFILE_TEST_SCRATCH) + "/sf-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        // Setting SAMPLEFILE_KEEP_SCRATCH to any value keeps the directory; the error_code
        // overload stops a failed removal from throwing out of the destructor.
        if (std::getenv("SAMPLEFILE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(path_, ec);
    }
    // Copying is disabled so two objects never remove the same directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns only from this helper on failure; the calling test keeps running unless
    // it checks for a fatal failure.
    ASSERT_TRUE(out.good()) << path;
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs fn with standard output captured and returns what it printed.
template <typename Fn>
std::string captureStdout(Fn&& fn) {
    testing::internal::CaptureStdout();
    fn();
    // Ends the capture started above, so calls to captureStdout must not nest.
    return testing::internal::GetCapturedStdout();
}

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Each embedded quote closes the quoting, adds an escaped quote and reopens, so it's
        // becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct CommandResult {
    int status = -1;     // exit code, -1 when it did not exit normally
    std::string output;  // the collected streams
};

// Which streams of a command runCommand collects (the others are discarded).
enum class Streams { Both, OutOnly, ErrOnly };

inline CommandResult runCommand(const std::string& command, Streams streams = Streams::Both) {
    CommandResult r;
    // In the ErrOnly case the order matters: stderr is first pointed at the pipe and only then is
    // stdout sent to /dev/null.
    const char* redirect = streams == Streams::Both      ? " 2>&1"
                           : streams == Streams::OutOnly ? " 2>/dev/null"
                                                         : " 2>&1 >/dev/null";
    FILE* pipe = ::popen((command + redirect).c_str(), "r");
    // When popen fails the result keeps status -1 and empty output.
    if (pipe == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    // pclose returns the raw wait status; a command killed by a signal fails WIFEXITED and leaves
    // status at -1.
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline uint64_t doubleBits(double f) {
    uint64_t u;
    std::memcpy(&u, &f, 8);
    return u;
}

// Deterministic test signal: values spread over [-range, range] with the
// extremes and zero at fixed positions.
inline std::vector<float> testSignal(size_t n, uint32_t seed, float range = 1.0f) {
    std::vector<float> v(n);
    kvtest::Lcg lcg{seed * 2654435761u + 12345u};
    for (size_t i = 0; i < n; ++i) v[i] = lcg.top24Unit() * range;
    const float fixed[] = {1.0f, -1.0f, 0.0f, -0.0f, 0.5f, -0.5f, 1.0e-6f, -1.0e-6f};
    // The first min(n, 8) entries are overwritten with the listed constants as written, including
    // both signed zeros.
    for (size_t i = 0; i < sizeof fixed / sizeof fixed[0] && i < n; ++i) v[i] = fixed[i];
    return v;
}

}  // namespace sftest
