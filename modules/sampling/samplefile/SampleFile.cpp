// SampleFile: WAV and AIFF reader-writer.
#include "modules/sampling/samplefile/SampleFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "modules/sampling/samplefile/DisplayName.h"

#if defined(__unix__) || defined(__APPLE__)
// On Unix-like systems, file access goes through POSIX calls (stat, open, fstat, rename) and the
// locked temporary helpers. Other systems use the standard-library branch below.
#define SAMPLEFILE_POSIX 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "modules/sampling/fileio/LockedTemporary.h"
#else
// Without POSIX, std::filesystem and file streams do the reading and writing. That branch has no
// descriptor checks and no locked temporary file.
#define SAMPLEFILE_POSIX 0
#include <filesystem>
#include <fstream>
#endif

namespace {

// ---- messages ------------------------------------------------------------------
constexpr const char* MSG_CANT_LOAD = "ERROR: File doesn't exist or otherwise can't load file";
// Printed both when parseBytes sees neither magic and by messageOf for ParseError::UnknownType.
constexpr const char* MSG_TYPE_ERROR = "Audio File Type: Error";
constexpr const char* MSG_WAV_INVALID = "ERROR: this doesn't seem to be a valid .WAV file";
constexpr const char* MSG_WAV_COMPRESSED =
    "ERROR: this is a compressed .WAV file and this library does not support decoding them at present";
constexpr const char* MSG_WAV_CHANNELS =
    "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)";
constexpr const char* MSG_WAV_INCONSISTENT = "ERROR: the header data in this WAV file seems to be inconsistent";
constexpr const char* MSG_WAV_BITS = "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits";
constexpr const char* MSG_AIFF_INVALID = "ERROR: this doesn't seem to be a valid AIFF file";
constexpr const char* MSG_AIFF_RATE = "ERROR: this AIFF file has an unsupported sample rate";
constexpr const char* MSG_AIFF_CHANNELS =
    "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)";
constexpr const char* MSG_AIFF_BITS = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits";
constexpr const char* MSG_AIFF_METADATA = "ERROR: the metadatafor this file doesn't seem right";
// say follows this text with the target path, escaped by displayName, on the same line.
constexpr const char* MSG_CANT_SAVE = "ERROR: couldn't save file to ";

// One message line (the text, then an end of line with a flush). A stream set
// to throw by its owner must not carry an exception out of SampleFile.
// A suffix or path is a file name, escaped as kvhost prints names.
void say(const char* text, const std::string* suffix = nullptr) {
    // The stream may have had exceptions enabled, and displayName allocates. Catching everything
    // keeps a failing console from turning a load or save into an exception.
    try {
        std::cout << text;
        if (suffix != nullptr) std::cout << display_text::displayName(*suffix);
        // std::endl flushes, so each message appears at once even when standard output is
        // buffered.
        std::cout << std::endl;
    } catch (...) {}
}
// The path alone on its own line, printed as displayName shows names: unchanged when plain, quoted
// and escaped otherwise.
void sayPath(const std::string& path) {
    try {
        std::cout << display_text::displayName(path) << std::endl;
    } catch (...) {}
}

// ---- byte access (callers have checked the bounds) ----------------------------
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more shifted by 24
// never overflows a signed int.
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Big-endian: the first byte is the high one. After promotion to int, a 16-bit result cannot
// overflow.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// Flipping bit 23 and subtracting 2^23 sign-extends a 24-bit value, which must be below 2^24. For
// example, 0xFFFFFF gives 0x7FFFFF - 0x800000 = -1, and 0x000001 gives 0x800001 - 0x800000 = 1.
inline int32_t signExtend24(uint32_t v) { return static_cast<int32_t>(v ^ 0x800000u) - 0x800000; }

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
inline bool inside(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// Low byte first; bits of v above the 16th are dropped.
inline void putLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian 32-bit store, the lowest byte first.
inline void putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// Big-endian 16-bit store, the high byte first; bits above the 16th are dropped.
inline void putBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// Big-endian 32-bit store as AIFF headers need it, the highest byte first.
inline void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- sample encoding (NaN encodes as 0.0) ---------------------------------------
// Computed in double: for float samples every product below is exact.
inline uint8_t encodeU8(double s) {
    // NaN becomes 0.0, which encodes as 127: (0 + 1) * 0.5 * 255 = 127.5, truncated. The ends map
    // -1 to 0 and 1 to 255; 0.5 gives 191.25, so 191.
    if (s != s) s = 0.0;
    if (s < -1.0) return 0;
    if (s > 1.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(((s + 1.0) * 0.5) * 255.0));
}
// Symmetric scale of 32767 with truncation toward zero. For example, 0.5 gives 16383.5, so 16383,
// and -1 and below give -32767.
inline int16_t encode16(double s) {
    if (s != s) return 0;
    if (s < -1.0) return -32767;
    if (s > 1.0) return 32767;
    return static_cast<int16_t>(s * 32767.0);
}
// Scaled by 2^23 and limited to the signed 24-bit range. For example, 1.0 gives 8388608, which is
// limited to 8388607, and -1.0 gives -8388608. NaN is tested first because every comparison with
// it is false.
inline int32_t encode24(double s) {
    if (s != s) return 0;
    const double x = s * 8388608.0;
    if (!(x > -8388608.0)) return -8388608;
    if (x >= 8388607.0) return 8388607;
    return static_cast<int32_t>(x);
}
// The conversion to float rounds to nearest. memcpy reads the bits without breaking aliasing
// rules.
inline uint32_t encodeFloatBits(double s) {
    const float f = static_cast<float>(s);  // IEEE 754: out of range gives +-inf, NaN stays NaN
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
// For T = float, encodeWavData's call resolves to this overload, so float samples are written bit
// for bit with no round trip through double.
inline uint32_t encodeFloatBits(float s) {
    uint32_t bits;
    std::memcpy(&bits, &s, 4);
    return bits;
}

// ---- AIFF rate table ------------------------------------------------------------
// Built at compile time: no dynamic initialisation or teardown, so it is usable
// from any static initialiser and costs nothing at load.
struct AiffRate {
    // Sample rate in hertz as SampleFile stores it.
    uint32_t rate;
    // The rate as the 10-byte big-endian extended-precision value that the COMM chunk holds.
    // Readers compare against these bytes exactly.
    std::array<uint8_t, 10> bytes;
};

// e ends at the index of the highest set bit, so r must be nonzero. The exponent is e biased by
// 16383, and the significand shifts r so that its top bit lands on bit 63, the explicit integer
// bit. Example: 44100 has its top bit at 15, so the exponent is 16398 = 0x400E, and 0xAC44 shifted
// left by 48 gives the bytes AC 44 00 00 00 00 00 00.
constexpr std::array<uint8_t, 10> encodeAiffRate(uint32_t r) {
    int e = 31;
    while (((r >> e) & 1u) == 0u) --e;
    const uint32_t exponent = 16383u + static_cast<uint32_t>(e);
    const uint64_t significand = static_cast<uint64_t>(r) << (63 - e);
    std::array<uint8_t, 10> b{};
    b[0] = static_cast<uint8_t>(exponent >> 8);
    b[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<uint8_t>(significand >> (56 - 8 * i));
    return b;
}

// The only rates AIFF reading and writing accept. A COMM rate matching none of their encodings is
// ParseError::AiffRate, and a rateHz outside the list makes buildAiff fail.
constexpr std::array<uint32_t, 19> AIFF_RATES = {8000,   11025,  16000,  22050,   32000,  37800, 44056,
                                                 44100,  47250,  48000,  50000,   50400,  88200, 96000,
                                                 176400, 192000, 352800, 2822400, 5644800};

// constexpr, so the table is filled entirely at compile time.
constexpr std::array<AiffRate, 19> makeAiffRateTable() {
    std::array<AiffRate, 19> t{};
    for (size_t i = 0; i < AIFF_RATES.size(); ++i) t[i] = AiffRate{AIFF_RATES[i], encodeAiffRate(AIFF_RATES[i])};
    return t;
}

// Constant-initialised, so it is ready before any dynamic initialiser can use it.
constexpr std::array<AiffRate, 19> AIFF_RATE_TABLE = makeAiffRateTable();

// Checks the encoder on two entries. For 8000 the top bit is 12, so the exponent is 16395 =
// 0x400B, and 0x1F40 shifted left by 51 starts with the bytes FA 00.
static_assert(AIFF_RATE_TABLE[7].rate == 44100 &&
              AIFF_RATE_TABLE[7].bytes == std::array<uint8_t, 10>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
static_assert(AIFF_RATE_TABLE[0].rate == 8000 &&
              AIFF_RATE_TABLE[0].bytes == std::array<uint8_t, 10>{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0});

// Linear search over the nineteen entries; nullptr for any unlisted rate.
const AiffRate* findAiffRate(uint32_t rate) {
    for (const AiffRate& e : AIFF_RATE_TABLE)
        if (e.rate == rate) return &e;
    return nullptr;
}

// Both file reads and readFromMemory refuse anything larger, so every size and offset met while
// parsing stays within 2^31 - 1.
constexpr uint64_t MAX_FILE_BYTES = 2147483647u;  // 2^31 - 1

}  // namespace

// =================================================================================
// File access
// =================================================================================
namespace samplefile_detail {

#if SAMPLEFILE_POSIX

namespace {
// Closes the descriptor on every return path of readWholeFile once open succeeded. A negative fd
// closes nothing.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Loops until all bytes are written, because write may take fewer bytes than asked. An EINTR is
// retried, and any other error fails the whole write.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // Each request is capped at 2^30 bytes, so the count written always fits a 32-bit ssize_t.
        const size_t chunk = std::min<size_t>(size, size_t(1) << 30);
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write makes no progress; failing here keeps the loop from spinning forever.
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

// An empty path is refused. So is a path with an embedded NUL, because c_str() would end the name
// at that byte and open a different file.
bool readWholeFile(const std::string& path, FileBytes& bytes) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // Look before opening, so that no device or FIFO is ever opened ...
    struct stat before {};
    // stat follows symbolic links, so a link to a regular file is accepted and a link to a device
    // is not.
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    int fd;
    do {
        // O_NONBLOCK keeps open from blocking if the path was swapped for a FIFO after stat.
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of executed children. EINTR retries the open.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    FdCloser closer{fd};
    // ... and check what was opened (the path may have changed in between).
    struct stat st {};
    // fstat looks at the object actually opened. A negative st_size is refused before the unsigned
    // conversion below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    // The limit is checked on the opened file, not on the earlier stat.
    if (static_cast<uint64_t>(st.st_size) > MAX_FILE_BYTES) return false;
    const size_t size = static_cast<size_t>(st.st_size);
    // nothrow new returns null instead of throwing. An empty file still gets a one-byte buffer, so
    // bytes.data is non-null whenever this returns true.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!data) return false;
    size_t got = 0;
    // read may return fewer bytes than asked, so it is called until the stat size is reached or
    // the file ends; EINTR is retried.
    while (got < size) {
        const ssize_t n = ::read(fd, data.get() + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;  // the file shrank while reading: keep what is there
        got += static_cast<size_t>(n);
    }
    // On success, bytes.size is the count actually read, which can be below the size fstat
    // reported.
    bytes.data = std::move(data);
    bytes.size = got;
    return true;
}

// Everything runs inside try: the string building below can throw std::bad_alloc, and the function
// reports that as false.
bool writeBytesToFile(const std::vector<uint8_t>& bytes, const std::string& path) {
    try {
        // An embedded NUL would cut the c_str() name short, so such a path is refused like an
        // empty one.
        if (path.empty() || path.find('\0') != std::string::npos) return false;
        struct stat st {};
        // stat follows links: exists and st describe the final target, whose mode is copied onto
        // the replacement later.
        const bool exists = ::stat(path.c_str(), &st) == 0;
        // A directory is never written or replaced.
        if (exists && S_ISDIR(st.st_mode)) return false;
        // A file that could not be opened for writing in place is not replaced either.
        if (exists && ::access(path.c_str(), W_OK) != 0) return false;
        // rename would replace a device, FIFO or socket node with a plain file, so these are
        // opened and written in place instead.
        if (exists && !S_ISREG(st.st_mode)) {
            // A device, FIFO or socket cannot be replaced by a rename: write to it.
            int fd;
            do {
                // No O_CREAT or O_TRUNC: the node already exists, and truncation has no meaning
                // for it.
                fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) return false;
            const bool ok = writeAll(fd, bytes.data(), bytes.size());
            // A failed close counts as a failed save, since it can report a deferred write error.
            return (::close(fd) == 0) && ok;
        }
        // Replace the target of a symbolic link, not the link itself.
        std::string target = path;
        // lstat looks at the path itself, so it can tell whether the last component is a link.
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // realpath resolves every link in the path. If it fails, for example on a dangling
            // link, target stays the path and the rename replaces the link itself.
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
            }
        }
        // A temporary file beside the target, locked and marked as the
        // savers' are (a leftover is removed by their next save into the
        // folder), renamed over the target once complete.
        const size_t slash = target.find_last_of('/');
        // The directory keeps its trailing slash, so appending the name is enough. A target
        // without a slash gives an empty prefix, and the temporary lands in the working directory,
        // where a relative target also resolves.
        const std::string dir = (slash == std::string::npos) ? std::string() : target.substr(0, slash + 1);
        // Shared by every call in the process and atomic across threads. Together with the process
        // id, it makes each temporary name distinct within and across processes.
        static std::atomic<unsigned> counter{0};
        int fd = -1;
        std::string temp;
        // Up to 100 names are tried. EEXIST only means the name is taken, so the next counter
        // value is used; any other error ends the save.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = dir + std::string(locked_temporary::SAVER_PREFIX) + std::to_string(static_cast<long>(::getpid())) +
                   "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
            // Created in the target's own directory, so the final rename stays on one filesystem.
            fd = locked_temporary::createLocked(temp, 0666);
            if (fd < 0 && errno != EEXIST) return false;
        }
        if (fd < 0) return false;
        // The write result is kept rather than returned, so the descriptor is still unmarked,
        // closed and cleaned up on failure.
        bool ok = writeAll(fd, bytes.data(), bytes.size());
        // Unmarked before the lock goes with the descriptor, and before the
        // mode, which may deny its owner the unmarking.
        locked_temporary::unmark(fd);
        // Gives the replacement the permission bits of the file it replaces; st came from stat, so
        // these are the link target's bits. A failing fchmod is ignored.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        // close can report a deferred write error; that fails the save.
        if (::close(fd) != 0) ok = false;
        // The POSIX rename replaces the target in one step, so readers see either the old file or
        // the complete new one.
        if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
        // A failed save leaves no temporary behind.
        if (!ok) ::unlink(temp.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

#else  // portable fallback: standard library only

// std::filesystem calls with an error_code report failure there instead of throwing. Everything
// else that can throw, including the plain new, is caught below.
bool readWholeFile(const std::string& path, FileBytes& bytes) {
    try {
        if (path.empty() || path.find('\0') != std::string::npos) return false;
        std::error_code ec;
        const std::filesystem::path p(path);
        if (!std::filesystem::is_regular_file(p, ec)) return false;
        const auto size = std::filesystem::file_size(p, ec);
        // On error, file_size returns the all-ones value, so ec is tested together with the size
        // limit.
        if (ec || size > MAX_FILE_BYTES) return false;
        std::ifstream in(p, std::ios::binary);
        if (!in) return false;
        // A zero-byte file gets a one-byte buffer, so the data pointer is never null after
        // success.
        std::unique_ptr<uint8_t[]> data(new uint8_t[size == 0 ? 1 : static_cast<size_t>(size)]);
        in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size));
        bytes.data = std::move(data);
        // gcount is the number of bytes actually read, below the file size if the file shrank or
        // the read stopped early.
        bytes.size = static_cast<size_t>(in.gcount());
        return true;
    } catch (...) {
        return false;
    }
}

// The temporary is always the target name plus ".samplefile.tmp". Trunc overwrites any leftover of
// that name.
bool writeBytesToFile(const std::vector<uint8_t>& bytes, const std::string& path) {
    try {
        if (path.empty() || path.find('\0') != std::string::npos) return false;
        const std::filesystem::path target(path);
        std::error_code ec;
        // A directory is never replaced; with an error, is_directory answers false and the save
        // goes on.
        if (std::filesystem::is_directory(target, ec)) return false;
        std::filesystem::path temp = target;
        temp += ".samplefile.tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // close flushes the stream; testing it afterwards catches a failure that appears only
            // at the flush.
            out.close();
            if (!out) {
                std::filesystem::remove(temp, ec);
                return false;
            }
        }
        // std::filesystem::rename replaces an existing non-directory target. On error the
        // temporary is removed.
        std::filesystem::rename(temp, target, ec);
        if (ec) {
            std::filesystem::remove(temp, ec);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

#endif

}  // namespace samplefile_detail

// =================================================================================
// SampleFile<T>
// =================================================================================

template <typename T>
SampleFile<T>::SampleFile() : samples(1) {}

// ---- reading ---------------------------------------------------------------------

template <typename T>
bool SampleFile<T>::readFile(const std::string& path) {
    // parseBytes can throw std::bad_alloc while decoding; that is caught here and reported like an
    // unreadable file.
    try {
        samplefile_detail::FileBytes bytes;
        if (!samplefile_detail::readWholeFile(path, bytes)) {
            // Two lines: the generic message, then the path escaped as displayName shows it.
            say(MSG_CANT_LOAD);
            sayPath(path);
            return false;
        }
        // The file buffer in bytes is freed on return; samples keep only the decoded copies.
        return parseBytes(bytes.data.get(), bytes.size);
    } catch (...) {  // allocation failure while decoding
        say(MSG_CANT_LOAD);
        sayPath(path);
        return false;
    }
}

// A null data pointer is treated as zero bytes, so parseBytes reports a type error rather than
// reading through null.
template <typename T>
bool SampleFile<T>::readFromMemory(const uint8_t* data, size_t size) {
    try {
        if (data == nullptr) size = 0;
        // The same size limit as file reads, so parsing sees the same range of sizes either way.
        if (size > MAX_FILE_BYTES) {
            say(MSG_CANT_LOAD);
            return false;
        }
        return parseBytes(data, size);
    } catch (...) {
        say(MSG_CANT_LOAD);
        return false;
    }
}

// Only the first four bytes decide. A RIFF or FORM container of another kind is rejected later by
// the WAVE or AIFF check.
template <typename T>
SampleFileFormat SampleFile<T>::fileFormatOf(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < 4) return FORMAT_UNKNOWN;
    if (std::memcmp(bytes, "RIFF", 4) == 0) return FORMAT_WAV;
    if (std::memcmp(bytes, "FORM", 4) == 0) return FORMAT_AIFF;
    return FORMAT_UNKNOWN;
}

// Plain byte search, not a walk over chunk headers. The first match anywhere counts, even one
// inside another chunk or in the sample data.
template <typename T>
int64_t SampleFile<T>::findTag(const uint8_t* bytes, size_t size, const char* tag) {
    if (bytes == nullptr || tag == nullptr) return -1;
    const std::string_view t(tag);
    // A tag no shorter than the data can never end before the last byte, so the search is skipped.
    if (t.empty() || size <= t.size()) return -1;
    // The tag must end before the last byte of the file: search bytes [0, size - 1).
    const std::string_view haystack(reinterpret_cast<const char*>(bytes), size - 1);
    // For example, "fmt" is three letters, so it matches the first four letters of a "fmt " chunk
    // at the same offset.
    const size_t i = haystack.find(t);
    return i == std::string_view::npos ? -1 : static_cast<int64_t>(i);
}

// format is set before parsing and keeps the detected type even when parsing fails.
template <typename T>
bool SampleFile<T>::parseBytes(const uint8_t* bytes, size_t size) {
    format = fileFormatOf(bytes, size);
    switch (format) {
        case FORMAT_WAV:
            return parseWav(bytes, size);
        case FORMAT_AIFF:
            return parseAiff(bytes, size);
        default:
            say(MSG_TYPE_ERROR);
            return false;
    }
}

namespace {

// Unsigned 8-bit WAV, with 128 as zero. For example, 0 gives -1, 128 gives 0 and 255 gives
// 127/128.
template <typename T>
inline T decodeWavU8(const uint8_t* p) {
    return static_cast<T>(static_cast<int>(p[0]) - 128) / static_cast<T>(128);
}
// Signed 8-bit, as AIFF stores it: -128 gives -1 and 127 gives 127/128.
template <typename T>
inline T decodeS8(const uint8_t* p) {
    return static_cast<T>(static_cast<int8_t>(p[0])) / static_cast<T>(128);
}
// Divided by 32768, so -32768 gives exactly -1 and 32767 gives about 0.99997.
template <typename T>
inline T decodeLe16(const uint8_t* p) {
    return static_cast<T>(static_cast<int16_t>(le16(p))) / static_cast<T>(32768);
}
// Big-endian counterpart of decodeLe16, with the same scale.
template <typename T>
inline T decodeBe16(const uint8_t* p) {
    return static_cast<T>(static_cast<int16_t>(be16(p))) / static_cast<T>(32768);
}
// Three little-endian bytes, sign-extended and divided by 2^23; 0x800000 gives -1.
template <typename T>
inline T decodeLe24(const uint8_t* p) {
    const uint32_t v =
        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<T>(signExtend24(v)) / static_cast<T>(8388608);
}
// The AIFF byte order of decodeLe24, with the same scale.
template <typename T>
inline T decodeBe24(const uint8_t* p) {
    const uint32_t v =
        (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | static_cast<uint32_t>(p[2]);
    return static_cast<T>(signExtend24(v)) / static_cast<T>(8388608);
}
// 32-bit integer PCM, divided by 2^31.
template <typename T>
inline T decodeLe32Int(const uint8_t* p) {
    return static_cast<T>(static_cast<int32_t>(le32(p))) / static_cast<T>(2147483648.0);
}
// IEEE float bits, unscaled. Values beyond ±1, infinities and NaN pass through unchanged.
template <typename T>
inline T decodeLe32Float(const uint8_t* p) {
    const uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return static_cast<T>(f);
}

// A random-access iterator that decodes sample i of one channel on the fly, so
// that std::vector::assign fills a channel in a single pass (no zero fill).
template <typename T, T (*Decode)(const uint8_t*)>
struct DecodingIterator {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    // Points into the caller's buffer; the iterator owns nothing.
    const uint8_t* base = nullptr;  // first byte of sample 0 of the channel
    // Distance in bytes between one channel's samples in consecutive interleaved frames.
    size_t stride = 0;              // bytes per frame
    // The frame number. Comparisons and distances look only at this, so only iterators over the
    // same channel may be compared.
    difference_type index = 0;

    // The address is computed again from index on each read, so index must be non-negative and
    // within the frames checked by the layout code.
    T operator*() const { return Decode(base + static_cast<size_t>(index) * stride); }
    T operator[](difference_type n) const { return Decode(base + static_cast<size_t>(index + n) * stride); }
    DecodingIterator& operator++() {
        ++index;
        return *this;
    }
    DecodingIterator operator++(int) {
        DecodingIterator t = *this;
        ++index;
        return t;
    }
    DecodingIterator& operator--() {
        --index;
        return *this;
    }
    DecodingIterator operator--(int) {
        DecodingIterator t = *this;
        --index;
        return t;
    }
    DecodingIterator& operator+=(difference_type n) {
        index += n;
        return *this;
    }
    DecodingIterator& operator-=(difference_type n) {
        index -= n;
        return *this;
    }
    DecodingIterator operator+(difference_type n) const {
        DecodingIterator t = *this;
        t.index += n;
        return t;
    }
    friend DecodingIterator operator+(difference_type n, DecodingIterator it) {
        it.index += n;
        return it;
    }
    DecodingIterator operator-(difference_type n) const {
        DecodingIterator t = *this;
        t.index -= n;
        return t;
    }
    // Declaring random access lets vector::assign measure the range with last - first. With
    // capacity already reserved by decodeInto, the copy then needs no reallocation.
    difference_type operator-(const DecodingIterator& o) const { return index - o.index; }
    bool operator==(const DecodingIterator& o) const { return index == o.index; }
    bool operator!=(const DecodingIterator& o) const { return index != o.index; }
    bool operator<(const DecodingIterator& o) const { return index < o.index; }
    bool operator>(const DecodingIterator& o) const { return index > o.index; }
    bool operator<=(const DecodingIterator& o) const { return index <= o.index; }
    bool operator>=(const DecodingIterator& o) const { return index >= o.index; }
};

// Replaces `samples` by `channels` channels of `frames` samples decoded from
// `data` (frame stride `stride`, sample width `width`). Every allocation happens
// first (std::bad_alloc leaves `samples` as it was); then nothing can fail.
// A channel whose storage already fits (capacity frames to 2 x frames) is reused.
template <typename T, T (*Decode)(const uint8_t*)>
void decodeInto(std::vector<std::vector<T>>& samples, const uint8_t* data, size_t channels, size_t frames,
                size_t stride, size_t width) {
    // Phase 1: storage (may throw; no visible change).
    std::vector<std::vector<T>> fresh(channels);
    // Marks channels whose current storage is kept; only the others get fresh storage.
    std::vector<bool> reuse(channels, false);
    for (size_t c = 0; c < channels; ++c) {
        // Reuse needs room for frames and not too much slack; capacity / 2 uses integer division.
        // For example, at 1000 frames a capacity from 1000 to 4049 is kept, and 5000 gets fresh
        // storage, releasing the excess.
        if (c < samples.size() && samples[c].capacity() >= frames && samples[c].capacity() / 2 <= frames + 1024) {
            reuse[c] = true;
        } else {
            // Reserved here, in the phase that may throw, so the assign below never allocates.
            fresh[c].reserve(frames);
        }
    }
    // With outer capacity reserved, the resize below only constructs empty vectors or destroys
    // extra ones, neither of which allocates.
    samples.reserve(channels);
    // Phase 2: commit (no allocation, no exception).
    samples.resize(channels);
    for (size_t c = 0; c < channels; ++c) {
        // The swap moves the reserved storage in; the old storage ends up in fresh and is freed
        // with it on return.
        if (!reuse[c]) samples[c].swap(fresh[c]);
        using It = DecodingIterator<T, Decode>;
        const It first{data + c * width, stride, 0};
        // Decodes straight into the channel, replacing its old contents.
        samples[c].assign(first, first + static_cast<std::ptrdiff_t>(frames));
    }
}

// WAV sample data: unsigned 8-bit, little-endian 16/24/32-bit integers, or
// 32-bit float (format code 3).
template <typename T>
void decodeWavData(std::vector<std::vector<T>>& samples, uint16_t formatCode, int16_t bits, const uint8_t* data,
                   size_t channels, size_t frames, size_t stride, size_t width) {
    // Only 8, 16, 24 and 32 reach here after readWavFormat. At 32 bits, format code 3 means float,
    // and anything else is integer PCM.
    switch (bits) {
        case 8:
            decodeInto<T, decodeWavU8<T>>(samples, data, channels, frames, stride, width);
            break;
        case 16:
            decodeInto<T, decodeLe16<T>>(samples, data, channels, frames, stride, width);
            break;
        case 24:
            decodeInto<T, decodeLe24<T>>(samples, data, channels, frames, stride, width);
            break;
        default:
            if (formatCode == 3)
                decodeInto<T, decodeLe32Float<T>>(samples, data, channels, frames, stride, width);
            else
                decodeInto<T, decodeLe32Int<T>>(samples, data, channels, frames, stride, width);
            break;
    }
}

// AIFF sample data: signed big-endian 8, 16 or 24-bit integers.
template <typename T>
void decodeAiffData(std::vector<std::vector<T>>& samples, int16_t bits, const uint8_t* data, size_t channels,
                    size_t frames, size_t stride, size_t width) {
    // readAiffLayout accepts only 8, 16 and 24 bits, so default means 24.
    switch (bits) {
        case 8:
            decodeInto<T, decodeS8<T>>(samples, data, channels, frames, stride, width);
            break;
        case 16:
            decodeInto<T, decodeBe16<T>>(samples, data, channels, frames, stride, width);
            break;
        default:
            decodeInto<T, decodeBe24<T>>(samples, data, channels, frames, stride, width);
            break;
    }
}

}  // namespace

namespace samplefile_detail {

namespace {

// A whole file image in memory.
class MemorySource final : public ByteSource {
public:
    // Holds only a pointer, so the bytes must outlive the source; parseWav and parseAiff keep it
    // for one call.
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint64_t size() const override { return size_; }
    // No bounds check: every caller first establishes with inside() that the range lies in the
    // image.
    void read(uint64_t offset, size_t length, uint8_t* out) const override {
        std::memcpy(out, bytes_ + offset, length);
    }
    // findTag is static, so the float instantiation serves every sample type.
    int64_t findTag(const char* tag) const override { return SampleFile<float>::findTag(bytes_, size_, tag); }

private:
    const uint8_t* bytes_;
    size_t size_;
};

// Up to 26 header bytes at offset (inside the file: checked by the caller).
struct Field {
    // Room for every header read below, the largest being the 18 COMM bytes.
    uint8_t b[26];
};
// Zero-initialised, so bytes past length read as 0.
Field fieldAt(const ByteSource& source, uint64_t offset, size_t length) {
    Field f{};
    source.read(offset, length, f.b);
    return f;
}

// Format fields f+8 .. f+23 into the layout, then their checks in order (a
// "fmt" whose fields lie past the end: not a valid file).
ParseError readWavFormat(const ByteSource& source, uint64_t fo, SampleLayout& layout) {
    // The chunk tag is at fo and its size at fo + 4. The sixteen bytes of format fields start at
    // fo + 8.
    if (!inside(source.size(), fo + 8, 16)) return ParseError::WavInvalid;
    const Field fmt = fieldAt(source, fo + 8, 16);
    const uint16_t formatCode = le16(fmt.b + 0);
    const int16_t channels = static_cast<int16_t>(le16(fmt.b + 2));
    const uint32_t rate = le32(fmt.b + 4);
    const uint32_t byteRate = le32(fmt.b + 8);
    const int16_t blockAlign = static_cast<int16_t>(le16(fmt.b + 12));
    const int16_t bits = static_cast<int16_t>(le16(fmt.b + 14));
    // Set before any check, so parseWav can report the rate and bit depth of a file it then
    // rejects.
    layout.fieldsRead = true;
    layout.rate = rate;
    layout.bits = bits;
    layout.channels = channels;
    layout.formatCode = formatCode;

    // Code 1 is integer PCM and 3 is IEEE float. Every other code gets the compressed-file
    // message.
    if (formatCode != 1 && formatCode != 3) return ParseError::WavCompressed;
    if (channels != 1 && channels != 2) return ParseError::WavChannels;
    // Computed in 32 bits from the header's own fields. For example, stereo 44100 Hz 16-bit gives
    // 2 * 44100 * 16 >> 3 = 176400.
    const uint32_t expectedByteRate =
        (static_cast<uint32_t>(channels) * rate * static_cast<uint32_t>(static_cast<int32_t>(bits))) >> 3;
    if (byteRate != expectedByteRate) return ParseError::WavInconsistent;
    // Block align must be channels times bytes per sample; stereo 24-bit needs 6. These
    // consistency checks run before the bit-depth check. For example, mono 12-bit with a byte rate
    // of 12 * rate / 8 and a block align of 1 passes both and then fails as WavBits.
    if (static_cast<int32_t>(blockAlign) != channels * (bits / 8)) return ParseError::WavInconsistent;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ParseError::WavBits;
    // Bytes per interleaved frame, the stride used when decoding.
    layout.frameBytes = static_cast<size_t>(blockAlign);
    return ParseError::None;
}

// Loop of the first "smpl" loop record; any field past the end: no loop.
void readWavLoop(const ByteSource& source, SampleLayout& layout) {
    // The first "smpl" anywhere. The loop count field sits 36 bytes after the tag, and the first
    // loop record's start and end sit at 52 and 56. That is the layout writeWavHeader produces.
    const uint64_t size = source.size();
    const int64_t s = source.findTag("smpl");
    if (s < 0) return;
    const uint64_t so = static_cast<uint64_t>(s);
    // A zero loop count, or fields running past the end, leaves both points at NO_LOOP_POINT.
    if (inside(size, so + 36, 4) && le32(fieldAt(source, so + 36, 4).b) != 0 && inside(size, so + 52, 8)) {
        const Field points = fieldAt(source, so + 52, 8);
        // Raw 32-bit values taken as signed; a value of 2^31 or more becomes negative.
        layout.loopStart = static_cast<int32_t>(le32(points.b));
        layout.loopEnd = static_cast<int32_t>(le32(points.b + 4));
    }
}

// Whole frames present from the "data" tag at d: the smaller of the claimed
// and the available bytes.
void placeWavData(const ByteSource& source, uint64_t d, SampleLayout& layout) {
    // Frames are taken from whichever is smaller, the claimed size or the bytes left after the
    // tag's eight header bytes.
    const uint64_t size = source.size();
    const uint64_t dataStart = d + 8;
    const uint64_t sampleBytes = static_cast<uint64_t>(layout.bits / 8);
    const uint64_t frameBytes = static_cast<uint64_t>(layout.channels) * sampleBytes;
    // A size field past the end counts as a claim of zero bytes, so no frames.
    const uint64_t claimed = inside(size, d + 4, 4) ? le32(fieldAt(source, d + 4, 4).b) : 0;
    const uint64_t available = dataStart <= size ? size - dataStart : 0;
    // Clamped so that bytes + dataStart never points past the image, even when there are no
    // frames.
    layout.dataStart = std::min<uint64_t>(dataStart, size);
    // frameBytes is at least 1, because channels and bits passed their checks. A trailing partial
    // frame is dropped: 999 bytes of stereo 16-bit give 249 frames.
    layout.frames = std::min(claimed, available) / frameBytes;
    layout.sampleBytes = static_cast<size_t>(sampleBytes);
}

// When readLoop is false, the "smpl" search is skipped and the loop points stay at NO_LOOP_POINT.
ParseError parseWavLayout(const ByteSource& source, SampleLayout& layout, bool readLoop) {
    // First occurrence of each tag anywhere in the file, then the container.
    const int64_t d = source.findTag("data");
    // Three letters, so it also matches inside the "fmt " tag.
    const int64_t f = source.findTag("fmt");
    // Both tags must appear somewhere, and there must be 12 bytes for the container header, before
    // anything is read.
    if (d < 0 || f < 0 || source.size() < 12) return ParseError::WavInvalid;
    const Field head = fieldAt(source, 0, 12);
    if (std::memcmp(head.b, "RIFF", 4) != 0 || std::memcmp(head.b + 8, "WAVE", 4) != 0) return ParseError::WavInvalid;

    const ParseError format = readWavFormat(source, static_cast<uint64_t>(f), layout);
    if (format != ParseError::None) return format;
    // Reset only after the format checks pass; on a format error they keep the values of the
    // freshly cleared layout.
    layout.loopStart = NO_LOOP_POINT;
    layout.loopEnd = NO_LOOP_POINT;
    if (readLoop) readWavLoop(source, layout);
    // Runs last and cannot fail: missing data simply yields zero frames.
    placeWavData(source, static_cast<uint64_t>(d), layout);
    return ParseError::None;
}

// Checks run in a fixed order, so a file with several faults always reports the first of them.
ParseError parseAiffLayout(const ByteSource& source, SampleLayout& layout) {
    const uint64_t size = source.size();
    // 1, 2. Tags and container.
    const int64_t c = source.findTag("COMM");
    const int64_t s = source.findTag("SSND");
    if (c < 0 || s < 0 || size < 12) return ParseError::AiffInvalid;
    const Field head = fieldAt(source, 0, 12);
    if (std::memcmp(head.b, "FORM", 4) != 0 || std::memcmp(head.b + 8, "AIFF", 4) != 0) return ParseError::AiffInvalid;

    // 3. "COMM" fields c+8 .. c+25 (past the end: the metadata message, nothing changed).
    const uint64_t co = static_cast<uint64_t>(c);
    // The COMM tag is at co and its size at co + 4. The 18 field bytes are channels (2), frames
    // (4), bits (2) and rate (10).
    if (!inside(size, co + 8, 18)) return ParseError::AiffMetadata;
    const Field comm = fieldAt(source, co + 8, 18);
    const int16_t channels = static_cast<int16_t>(be16(comm.b + 0));
    const uint32_t frameCountField = be32(comm.b + 2);
    const int16_t bits = static_cast<int16_t>(be16(comm.b + 6));
    // The rate bytes start at offset 8 of the COMM fields. Only an exact match with a table
    // entry's ten bytes gives a rate; anything else gives -1.
    const int32_t rate = SampleFile<float>::aiffRateFromBytes(comm.b, 18, 8);
    layout.fieldsRead = true;
    layout.bits = bits;
    // A rate of -1 is stored as its unsigned conversion. parseAiff still copies it to rateHz,
    // because fieldsRead is set.
    layout.rate = static_cast<uint32_t>(rate);
    layout.channels = channels;

    // 4. Checks, in order.
    if (rate == -1) return ParseError::AiffRate;
    // The channel check runs after the rate check and before the bit-depth check, as the step list
    // says.
    if (channels != 1 && channels != 2) return ParseError::AiffChannels;
    // The AIFF reader has no 32-bit case, unlike the WAV reader.
    if (bits != 8 && bits != 16 && bits != 24) return ParseError::AiffBits;

    // 5, 6. "SSND" fields s+4 .. s+11 and the sample data, all inside the file.
    const uint64_t so = static_cast<uint64_t>(s);
    // The SSND tag is at so, the chunk size at so + 4, the offset at so + 8 and the block size at
    // so + 12. Sample data starts at so + 16 plus the offset.
    if (!inside(size, so + 4, 8)) return ParseError::AiffMetadata;
    const Field ssnd = fieldAt(source, so + 4, 8);
    const uint64_t chunkSize = be32(ssnd.b);
    const uint64_t offset = be32(ssnd.b + 4);
    const uint64_t sampleBytes = static_cast<uint64_t>(bits / 8);
    const uint64_t frameBytes = sampleBytes * static_cast<uint64_t>(channels);
    // Both factors are at most 32 bits wide, so the product cannot overflow 64 bits.
    const uint64_t total = static_cast<uint64_t>(frameCountField) * frameBytes;  // exact, 64-bit
    const uint64_t dataStart = so + 16 + offset;
    // The chunk size must equal exactly 8 plus the sample bytes, whatever the offset, and all the
    // sample bytes must lie in the file. Mono 16-bit with 100 frames needs a chunk size of 208.
    if (chunkSize < 8 || chunkSize - 8 != total || !inside(size, dataStart, total)) return ParseError::AiffMetadata;

    layout.dataStart = dataStart;
    // Frames come from COMM, unlike WAV, which derives them from the bytes present.
    layout.frames = frameCountField;
    layout.frameBytes = static_cast<size_t>(frameBytes);
    layout.sampleBytes = static_cast<size_t>(sampleBytes);
    return ParseError::None;
}

// None, and any value without a case, give an empty text.
const char* messageOf(ParseError e) {
    switch (e) {
        case ParseError::UnknownType:
            return MSG_TYPE_ERROR;
        case ParseError::WavInvalid:
            return MSG_WAV_INVALID;
        case ParseError::WavCompressed:
            return MSG_WAV_COMPRESSED;
        case ParseError::WavChannels:
            return MSG_WAV_CHANNELS;
        case ParseError::WavInconsistent:
            return MSG_WAV_INCONSISTENT;
        case ParseError::WavBits:
            return MSG_WAV_BITS;
        case ParseError::AiffInvalid:
            return MSG_AIFF_INVALID;
        case ParseError::AiffRate:
            return MSG_AIFF_RATE;
        case ParseError::AiffChannels:
            return MSG_AIFF_CHANNELS;
        case ParseError::AiffBits:
            return MSG_AIFF_BITS;
        case ParseError::AiffMetadata:
            return MSG_AIFF_METADATA;
        default:
            return "";
    }
}

// Decodes count samples of one channel into a contiguous array, stepping stride bytes per frame.
template <typename T, T (*Decode)(const uint8_t*)>
void decodeLoop(const uint8_t* data, size_t count, size_t stride, T* out) {
    for (size_t i = 0; i < count; ++i) out[i] = Decode(data + i * stride);
}

}  // namespace

// The layout is cleared first, so fieldsRead and the loop points never carry over from an earlier
// call.
ParseError parseLayout(const ByteSource& source, SampleLayout& layout, bool readLoop) {
    layout = SampleLayout{};
    uint8_t magic[4] = {};
    if (source.size() >= 4) source.read(0, 4, magic);
    // A length of 0 for images shorter than four bytes makes fileFormatOf answer FORMAT_UNKNOWN
    // without reading magic.
    layout.format = SampleFile<float>::fileFormatOf(magic, source.size() >= 4 ? 4 : 0);
    switch (layout.format) {
        case FORMAT_WAV:
            return parseWavLayout(source, layout, readLoop);
        case FORMAT_AIFF:
            return parseAiffLayout(source, layout);
        default:
            return ParseError::UnknownType;
    }
}

// frames points at the first frame to decode. channel must be below layout.channels, and count
// must stay within the frames parseLayout found, since nothing here checks bounds.
template <typename T>
void decodeFrames(const SampleLayout& layout, const uint8_t* frames, size_t count, size_t channel, T* out) {
    // Within an interleaved frame, channel c's sample starts c sample widths in.
    const uint8_t* data = frames + channel * layout.sampleBytes;
    const size_t stride = layout.frameBytes;
    if (layout.format == FORMAT_AIFF) {
        switch (layout.bits) {
            case 8:
                return decodeLoop<T, decodeS8<T>>(data, count, stride, out);
            case 16:
                return decodeLoop<T, decodeBe16<T>>(data, count, stride, out);
            default:
                return decodeLoop<T, decodeBe24<T>>(data, count, stride, out);
        }
    }
    switch (layout.bits) {
        case 8:
            return decodeLoop<T, decodeWavU8<T>>(data, count, stride, out);
        case 16:
            return decodeLoop<T, decodeLe16<T>>(data, count, stride, out);
        case 24:
            return decodeLoop<T, decodeLe24<T>>(data, count, stride, out);
        default:
            if (layout.formatCode == 3) return decodeLoop<T, decodeLe32Float<T>>(data, count, stride, out);
            return decodeLoop<T, decodeLe32Int<T>>(data, count, stride, out);
    }
}

// Explicit instantiations: the template is defined only in this file, so callers link against
// these two.
template void decodeFrames<float>(const SampleLayout&, const uint8_t*, size_t, size_t, float*);
template void decodeFrames<double>(const SampleLayout&, const uint8_t*, size_t, size_t, double*);

}  // namespace samplefile_detail

// The layout parse reads from a MemorySource over the caller's bytes. Decoding then reads the same
// bytes directly at layout.dataStart.
template <typename T>
bool SampleFile<T>::parseWav(const uint8_t* bytes, size_t size) {
    using namespace samplefile_detail;
    SampleLayout layout;
    // The temporary MemorySource lives until the end of this full expression, which is long enough
    // for every read.
    const ParseError error = parseWavLayout(MemorySource(bytes, size), layout, true);
    // Rate and bit depth change even when the file is then rejected, as long as the format fields
    // were in range.
    if (layout.fieldsRead) {
        rateHz = layout.rate;
        bitDepth = layout.bits;
    }
    if (error != ParseError::None) {
        say(messageOf(error));
        return false;
    }
    // Decode (an allocation failure throws before anything changes).
    decodeWavData(samples, layout.formatCode, static_cast<int16_t>(layout.bits), bytes + layout.dataStart,
                  static_cast<size_t>(layout.channels), static_cast<size_t>(layout.frames), layout.frameBytes,
                  layout.sampleBytes);
    // Loop points change only after decoding succeeded. A std::bad_alloc from decoding leaves them
    // and samples untouched.
    loopStartPoint = layout.loopStart;
    loopEndPoint = layout.loopEnd;
    return true;
}

// Same sequence as parseWav, without loop points.
template <typename T>
bool SampleFile<T>::parseAiff(const uint8_t* bytes, size_t size) {
    using namespace samplefile_detail;
    SampleLayout layout;
    const ParseError error = parseAiffLayout(MemorySource(bytes, size), layout);
    if (layout.fieldsRead) {
        rateHz = layout.rate;
        bitDepth = layout.bits;
    }
    if (error != ParseError::None) {
        say(messageOf(error));
        return false;
    }
    // Decode. The loop fields stay as they were.
    decodeAiffData(samples, static_cast<int16_t>(layout.bits), bytes + layout.dataStart,
                   static_cast<size_t>(layout.channels), static_cast<size_t>(layout.frames), layout.frameBytes,
                   layout.sampleBytes);
    return true;
}

// Compares the ten bytes at offset with each table entry. An encoding of a listed rate that
// differs in any byte still returns -1.
template <typename T>
int32_t SampleFile<T>::aiffRateFromBytes(const uint8_t* bytes, size_t size, size_t offset) {
    if (bytes == nullptr || !inside(size, offset, 10)) return -1;
    for (const AiffRate& e : AIFF_RATE_TABLE)
        if (std::memcmp(e.bytes.data(), bytes + offset, 10) == 0) return static_cast<int32_t>(e.rate);
    return -1;
}

// An unlisted rate appends nothing.
template <typename T>
void SampleFile<T>::appendAiffRate(std::vector<uint8_t>& bytes, uint32_t rate) {
    if (const AiffRate* e = findAiffRate(rate)) bytes.insert(bytes.end(), e->bytes.begin(), e->bytes.end());
}

// The static local is built on first use; C++ initialises it once even when several threads call
// at the same time.
template <typename T>
const std::vector<uint32_t>& SampleFile<T>::aiffRates() {
    static const std::vector<uint32_t> rates(AIFF_RATES.begin(), AIFF_RATES.end());
    return rates;
}

// ---- writing ---------------------------------------------------------------------

namespace {

// Writes the WAV header (with a "smpl" chunk of one loop when withLoop) at p;
// returns where the sample data starts.
uint8_t* writeWavHeader(uint8_t* p, uint32_t riffSize, uint32_t dataSize, int32_t bits, uint64_t channels,
                        uint32_t rateHz, bool withLoop, int32_t loopStart, int32_t loopEnd) {
    // With no loop the header is 44 bytes: 12 for RIFF, 24 for "fmt ", 8 for the data chunk head.
    // The loop chunk adds 68, making 112, which buildWav reserves.
    std::memcpy(p + 0, "RIFF", 4);
    putLe32(p + 4, riffSize);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // A fixed 16-byte format chunk with no extension.
    putLe32(p + 16, 16);
    // 32 bits are written as IEEE float (code 3); every other depth as integer PCM (code 1).
    putLe16(p + 20, bits == 32 ? 3 : 1);
    putLe16(p + 22, static_cast<uint32_t>(channels));
    putLe32(p + 24, rateHz);
    // Byte rate in 32-bit arithmetic, the same formula readWavFormat checks.
    putLe32(p + 28, (rateHz * static_cast<uint32_t>(bits) * static_cast<uint32_t>(channels)) >> 3);
    // Block align: channels times bytes per sample, truncated to 16 bits by putLe16.
    putLe16(p + 32, static_cast<uint32_t>(channels * static_cast<uint64_t>(static_cast<uint32_t>(bits / 8))));
    putLe16(p + 34, static_cast<uint32_t>(bits));
    uint8_t* q = p + 36;
    if (withLoop) {
        std::memcpy(q, "smpl", 4);
        // Sixty bytes of body: nine 4-byte header fields, then one 24-byte loop record.
        putLe32(q + 4, 60);
        // Bytes 8 to 32 stay 0 (seven fields).
        putLe32(q + 36, 1);
        // 40: sampler data size, 44: cue point id, 48: loop type: 0.
        putLe32(q + 52, static_cast<uint32_t>(loopStart));
        // Start and end are stored bit for bit, so a negative point becomes a value of 2^31 or
        // more.
        putLe32(q + 56, static_cast<uint32_t>(loopEnd));
        // 60: fraction, 64: play count: 0.
        q += 68;
    }
    // Written last, so the sample data follows directly.
    std::memcpy(q, "data", 4);
    putLe32(q + 4, dataSize);
    return q + 8;
}

// Calls encode(dst, sample) for `frames` frames of every channel, dst
// stepping through the interleaved frames `width` bytes per sample; a channel
// shorter than that is padded with 0.
template <typename T, typename Encode>
void interleave(uint8_t* data, const std::vector<std::vector<T>>& samples, size_t frames, size_t width,
                Encode&& encode) {
    // Each channel's samples go to every stride-th group of width bytes, offset by the channel's
    // position in the frame.
    const size_t channels = samples.size();
    const size_t stride = channels * width;
    // With no frames, nothing is encoded at all.
    for (size_t c = 0; c < channels && frames > 0; ++c) {
        const std::vector<T>& channel = samples[c];
        uint8_t* dst = data + c * width;
        // Short channels are padded with zero samples, which encode like any other 0.0.
        for (size_t i = 0; i < frames; ++i, dst += stride)
            encode(dst, i < channel.size() ? channel[i] : static_cast<T>(0));
    }
}

// Interleaves and encodes `frames` frames of every channel at `bits` (8, 16, 24
// integer, 32 float).
template <typename T>
void encodeWavData(uint8_t* data, const std::vector<std::vector<T>>& samples, size_t frames, int32_t bits) {
    // The width is bits / 8, which assumes a depth that buildWav accepted.
    interleave(data, samples, frames, static_cast<size_t>(bits / 8), [bits](uint8_t* dst, T s) {
        switch (bits) {
            case 8:
                // Unsigned 8-bit, with 0.0 encoding as 127.
                dst[0] = encodeU8(static_cast<double>(s));
                break;
            case 16:
                putLe16(dst, static_cast<uint16_t>(encode16(static_cast<double>(s))));
                break;
            case 24: {
                const uint32_t v = static_cast<uint32_t>(encode24(static_cast<double>(s)));
                dst[0] = static_cast<uint8_t>(v);
                dst[1] = static_cast<uint8_t>(v >> 8);
                dst[2] = static_cast<uint8_t>(v >> 16);
                break;
            }
            default:
                // 32 bits: float bits. The overload is chosen by T, so double samples are rounded
                // to float here.
                putLe32(dst, encodeFloatBits(s));
                break;
        }
    });
}

// Writes the 54-byte AIFF header ("COMM" and the head of "SSND", offset and
// block size 0) at p; returns where the sample data starts.
uint8_t* writeAiffHeader(uint8_t* p, uint32_t total, uint64_t channels, uint64_t frames, int32_t bits,
                         const AiffRate& rate) {
    // The fixed header is 54 bytes: 12 for FORM, 26 for COMM and 16 for the head of SSND.
    std::memcpy(p + 0, "FORM", 4);
    // The FORM size counts everything after its own 8 bytes: 54 - 8 = 46 plus the sample bytes.
    putBe32(p + 4, total + 46);
    std::memcpy(p + 8, "AIFF", 4);
    std::memcpy(p + 12, "COMM", 4);
    // COMM holds 18 bytes: channels, frames, bits and the 10-byte rate.
    putBe32(p + 16, 18);
    putBe16(p + 20, static_cast<uint32_t>(channels));
    putBe32(p + 22, static_cast<uint32_t>(frames));
    putBe16(p + 26, static_cast<uint32_t>(bits));
    std::memcpy(p + 28, rate.bytes.data(), 10);
    std::memcpy(p + 38, "SSND", 4);
    // The SSND size covers the offset and block-size fields plus the samples, matching the exact
    // test that parseAiffLayout makes.
    putBe32(p + 42, total + 8);
    // Offset 0, so the samples start right after the block size, where parseAiffLayout looks for
    // them.
    putBe32(p + 46, 0);
    putBe32(p + 50, 0);
    return p + 54;
}

// Interleaves and encodes `frames` frames of every channel as signed
// big-endian integers of `bits` (8, 16, 24).
template <typename T>
void encodeAiffData(uint8_t* data, const std::vector<std::vector<T>>& samples, size_t frames, int32_t bits) {
    // Same interleaving as WAV, with signed big-endian values.
    interleave(data, samples, frames, static_cast<size_t>(bits / 8), [bits](uint8_t* dst, T sample) {
        const double s = static_cast<double>(sample);
        switch (bits) {
            case 8:
                // Signed 8-bit is the unsigned encoding minus 128: 1 gives 127, -1 gives -128
                // (stored as 0x80), and 0.0 gives 127 - 128 = -1.
                dst[0] = static_cast<uint8_t>(static_cast<int>(encodeU8(s)) - 128);
                break;
            case 16:
                putBe16(dst, static_cast<uint16_t>(encode16(s)));
                break;
            default: {
                const uint32_t v = static_cast<uint32_t>(encode24(s));
                // The low 24 bits of the two's complement value, high byte first.
                dst[0] = static_cast<uint8_t>(v >> 16);
                dst[1] = static_cast<uint8_t>(v >> 8);
                dst[2] = static_cast<uint8_t>(v);
                break;
            }
        }
    });
}

}  // namespace

// channel must be a valid index; a frame beyond that channel's length reads as 0, matching the
// padding used when writing.
template <typename T>
T SampleFile<T>::sampleAt(size_t channel, size_t frame) const {
    const std::vector<T>& ch = samples[channel];
    return frame < ch.size() ? ch[frame] : static_cast<T>(0);
}

// All size checks happen before any allocation, and out changes only when Ok is returned.
template <typename T>
typename SampleFile<T>::BuildResult SampleFile<T>::buildWav(std::vector<uint8_t>& out, int32_t bits) const {
    const uint64_t channels = samples.size();
    const uint64_t frames = static_cast<uint64_t>(frameCount());
    const bool encodable = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // An unsupported depth is refused only when there are samples. An empty file is written with
    // whatever depth is given.
    if (frames > 0 && !encodable) return BuildResult::NoEncoding;
    const bool withLoop = hasLoop();
    const uint64_t header = withLoop ? 112 : 44;

    // Size fields in 32 bits as the file format has them, checked against the exact sizes.
    const uint64_t perFrameField = static_cast<uint64_t>((static_cast<int64_t>(channels) * bits) / 8);
    // Truncated to 32 bits; a wrap shows up as a mismatch with exact below.
    const uint32_t dataSize = static_cast<uint32_t>(frames * perFrameField);
    const uint32_t riffSize = dataSize + static_cast<uint32_t>(header - 8);
    uint64_t exact = 0;  // frames x channels x sample bytes
    if (frames > 0) {
        const uint64_t perFrame = channels * static_cast<uint64_t>(bits / 8);
        // frames times perFrame must fit in 32 bits, or the size fields could not describe the
        // data.
        if (perFrame != 0 && frames > std::numeric_limits<uint32_t>::max() / perFrame) return BuildResult::SizeMismatch;
        exact = frames * perFrame;
    }
    // The second test catches riffSize wrapping when the header is added. For example, stereo
    // 16-bit with 1000 frames: exact is 4000, riffSize is 4036, and 4036 + 8 = 44 + 4000.
    if (exact != dataSize || static_cast<uint64_t>(riffSize) + 8 != header + exact) return BuildResult::SizeMismatch;

    try {
        // The allocation is the only step that can throw; std::bad_alloc becomes NoMemory.
        std::vector<uint8_t> bytes(static_cast<size_t>(header + exact));
        uint8_t* data = writeWavHeader(bytes.data(), riffSize, dataSize, bits, channels, rateHz, withLoop,
                                       loopStartPoint, loopEndPoint);
        encodeWavData(data, samples, static_cast<size_t>(frames), bits);
        // The swap hands the finished bytes to the caller, whose old contents go away with bytes.
        out.swap(bytes);
        return BuildResult::Ok;
    } catch (...) {
        return BuildResult::NoMemory;
    }
}

// Same checks as buildWav, except that the rate must be in the table and the whole file must fit
// 32 bits.
template <typename T>
typename SampleFile<T>::BuildResult SampleFile<T>::buildAiff(std::vector<uint8_t>& out, int32_t bits) const {
    const uint64_t channels = samples.size();
    const uint64_t frames = static_cast<uint64_t>(frameCount());
    const bool encodable = bits == 8 || bits == 16 || bits == 24;
    if (frames > 0 && !encodable) return BuildResult::NoEncoding;
    // A rate outside the table leaves the file 10 bytes short: the size check fails.
    const AiffRate* rate = findAiffRate(rateHz);
    // Reported as a size mismatch, so writeBuilt prints the can't-save message.
    if (rate == nullptr) return BuildResult::SizeMismatch;

    const uint64_t frameBytesField =
        static_cast<uint64_t>(static_cast<int64_t>(bits / 8) * static_cast<int64_t>(channels));
    const uint32_t total = static_cast<uint32_t>(frames * frameBytesField);
    uint64_t exact = 0;
    if (frames > 0) {
        const uint64_t perFrame = channels * static_cast<uint64_t>(bits / 8);
        if (perFrame != 0 && frames > std::numeric_limits<uint32_t>::max() / perFrame) return BuildResult::SizeMismatch;
        exact = frames * perFrame;
    }
    // The FORM size is exact + 46, so exact + 54 must also fit 32 bits. For example, mono 8-bit
    // with 10 frames makes a 64-byte file.
    if (exact != total || exact + 54 > std::numeric_limits<uint32_t>::max()) return BuildResult::SizeMismatch;

    try {
        // Header and data in one allocation, written in place.
        std::vector<uint8_t> bytes(static_cast<size_t>(54 + exact));
        uint8_t* data = writeAiffHeader(bytes.data(), total, channels, frames, bits, *rate);
        encodeAiffData(data, samples, static_cast<size_t>(frames), bits);
        out.swap(bytes);
        return BuildResult::Ok;
    } catch (...) {
        return BuildResult::NoMemory;
    }
}

// An unsupported depth fails silently. A size mismatch or a failed allocation prints the message
// with the path. A failed file write returns false with no message.
template <typename T>
bool SampleFile<T>::writeBuilt(const std::string& path, BuildResult result, const std::vector<uint8_t>& bytes) const {
    switch (result) {
        case BuildResult::Ok:
            return samplefile_detail::writeBytesToFile(bytes, path);
        case BuildResult::NoEncoding:
            return false;
        default:
            say(MSG_CANT_SAVE, &path);
            return false;
    }
}

template <typename T>
bool SampleFile<T>::writeWav(const std::string& path, int32_t bits) const {
    std::vector<uint8_t> bytes;
    const BuildResult result = buildWav(bytes, bits);
    return writeBuilt(path, result, bytes);
}

template <typename T>
bool SampleFile<T>::writeAiff(const std::string& path, int32_t bits) const {
    std::vector<uint8_t> bytes;
    const BuildResult result = buildAiff(bytes, bits);
    return writeBuilt(path, result, bytes);
}

// Written at the stored bitDepth, which a successful read set from the file.
template <typename T>
bool SampleFile<T>::writeFile(const std::string& path, SampleFileFormat fileFormat) const {
    switch (fileFormat) {
        case FORMAT_WAV:
            return writeWav(path, bitDepth);
        case FORMAT_AIFF:
            return writeAiff(path, bitDepth);
        default:
            return false;
    }
}

// Same as writeWav, with the depth chosen by the caller.
template <typename T>
bool SampleFile<T>::saveWav(const std::string& path, int32_t bits) const {
    return writeWav(path, bits);
}

template <typename T>
bool SampleFile<T>::saveAiff(const std::string& path, int32_t bits) const {
    return writeAiff(path, bits);
}

// Builds at the stored bitDepth with no file and no message; any BuildResult other than Ok gives
// false.
template <typename T>
bool SampleFile<T>::encodeToMemory(std::vector<uint8_t>& out, SampleFileFormat fileFormat) const {
    switch (fileFormat) {
        case FORMAT_WAV:
            return buildWav(out, bitDepth) == BuildResult::Ok;
        case FORMAT_AIFF:
            return buildAiff(out, bitDepth) == BuildResult::Ok;
        default:
            return false;
    }
}

// ---- shape -----------------------------------------------------------------------

namespace {
// Resizes channels [0, count) of `samples` to `frames`; on allocation failure
// every channel is back to its old length and false is returned.
template <typename T>
bool resizeFirstChannels(std::vector<std::vector<T>>& samples, size_t count, size_t frames) {
    // grown counts channels whose growth is finished, so that only those are undone.
    size_t grown = 0;
    std::vector<size_t> oldSizes;
    try {
        // All allocation for the old sizes happens inside try, before any channel changes.
        oldSizes.reserve(count);
        for (size_t c = 0; c < count; ++c) oldSizes.push_back(samples[c].size());
        // Grow first (may fail; growing only appends, so shrinking back restores) ...
        for (; grown < count; ++grown)
            if (samples[grown].size() < frames) samples[grown].resize(frames, static_cast<T>(0));
    } catch (...) {
        // Channels before grown are shrunk back to their old sizes. The channel whose resize threw
        // is left to std::vector::resize's own guarantee.
        for (size_t c = 0; c < grown && c < oldSizes.size(); ++c) samples[c].resize(oldSizes[c]);
        return false;
    }
    // ... then cut, which cannot fail.
    for (size_t c = 0; c < count; ++c)
        if (samples[c].size() > frames) samples[c].resize(frames);
    return true;
}
}  // namespace

// A negative count means zero frames.
template <typename T>
bool SampleFile<T>::setFrameCount(int32_t frames) {
    return resizeFirstChannels(samples, samples.size(), static_cast<size_t>(std::max(frames, 0)));
}

// Channels and frames change together. On failure, the channel count and every length are back as
// they were.
template <typename T>
bool SampleFile<T>::reshape(int32_t channels, int32_t frames) {
    const size_t wanted = static_cast<size_t>(std::max(channels, 0));
    const size_t oldCount = samples.size();
    const size_t n = static_cast<size_t>(std::max(frames, 0));
    // Fewer or equal channels: the kept channels are resized first, then the extra ones dropped,
    // which cannot fail.
    if (wanted <= oldCount) {
        if (!resizeFirstChannels(samples, wanted, n)) return false;
        samples.resize(wanted);
        return true;
    }
    try {
        // New channels start empty; resizeFirstChannels then grows them to n frames, zero-filled.
        samples.resize(wanted);  // new channels start empty
    } catch (...) {
        return false;
    }
    if (!resizeFirstChannels(samples, wanted, n)) {
        // Removes the added channels; the old ones were already restored by resizeFirstChannels.
        samples.resize(oldCount);
        return false;
    }
    return true;
}

// New channels take channel 0's length, zero-filled; dropping channels cannot fail.
template <typename T>
bool SampleFile<T>::setChannelCount(int32_t channels) {
    const size_t wanted = static_cast<size_t>(std::max(channels, 0));
    const size_t oldCount = samples.size();
    if (wanted <= oldCount) {
        samples.resize(wanted);
        return true;
    }
    // With no channels at all, new channels start empty.
    const size_t n = oldCount == 0 ? 0 : samples[0].size();
    try {
        // Reserving first means no emplace_back moves the existing channels partway through.
        samples.reserve(wanted);
        while (samples.size() < wanted) samples.emplace_back(n, static_cast<T>(0));
    } catch (...) {
        // Drops whatever was appended before the failure.
        samples.resize(oldCount);
        return false;
    }
    return true;
}

// Every channel is cut or padded to channel 0's length. The copy is built aside and swapped in, so
// on failure samples are unchanged. An empty buffer is refused.
template <typename T>
bool SampleFile<T>::setSamples(const SampleBuffer& buffer) {
    if (buffer.empty()) return false;
    try {
        const size_t n = buffer[0].size();
        SampleBuffer copy(buffer.size());
        for (size_t c = 0; c < buffer.size(); ++c) {
            const size_t have = std::min(n, buffer[c].size());
            copy[c].reserve(n);
            copy[c].assign(buffer[c].begin(), buffer[c].begin() + static_cast<std::ptrdiff_t>(have));
            copy[c].resize(n, static_cast<T>(0));
        }
        samples.swap(copy);
        return true;
    } catch (...) {
        return false;
    }
}

// Frame-major order: for stereo that is L0 R0 L1 R1 …. Channels shorter than frameCount() are
// padded with 0.
template <typename T>
bool SampleFile<T>::getInterleaved(std::vector<T>& out) const {
    try {
        const size_t channels = samples.size();
        const size_t frames = static_cast<size_t>(frameCount());
        std::vector<T> result(channels * frames);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < frames; ++i) result[i * channels + c] = sampleAt(c, i);
        out.swap(result);
        return true;
    } catch (...) {
        return false;
    }
}

// channels must be at least 1 and frames between 0 and 2^31 - 1. A null data is allowed only for
// zero frames. Sample c of frame i is read from data[i * channels + c].
template <typename T>
bool SampleFile<T>::setInterleaved(const T* data, int32_t channels, int64_t frames) {
    if (channels < 1 || frames < 0 || frames > std::numeric_limits<int32_t>::max()) return false;
    if (data == nullptr && frames > 0) return false;
    try {
        const size_t ch = static_cast<size_t>(channels);
        const size_t n = static_cast<size_t>(frames);
        SampleBuffer buffer(ch);
        for (size_t c = 0; c < ch; ++c) {
            buffer[c].resize(n);
            for (size_t i = 0; i < n; ++i) buffer[c][i] = data[i * ch + c];
        }
        samples.swap(buffer);
        return true;
    } catch (...) {
        return false;
    }
}

// Printing errors are swallowed, as in say.
template <typename T>
void SampleFile<T>::printInfo() const {
    try {
        std::cout << "|======================================|" << std::endl;
        std::cout << "Num Channels: " << channelCount() << std::endl;
        std::cout << "Num Samples Per Channel: " << frameCount() << std::endl;
        std::cout << "Sample Rate: " << rateHz << std::endl;
        std::cout << "Bit Depth: " << bitDepth << std::endl;
        std::cout << "Length in Seconds: " << lengthInSeconds() << std::endl;
        std::cout << "|======================================|" << std::endl;
    } catch (...) {}
}

// Explicit instantiations for the two sample types this file supports.
template class SampleFile<float>;
template class SampleFile<double>;
