#include "modules/sampling/fileio/SampleFileIo.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "modules/sampling/fileio/LockedTemporary.h"
#include "modules/sampling/samplefile/DisplayName.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace sampleio {

namespace {

bool preadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The file as the header parse sees it, read piece by piece. A failed read
// gives zero bytes, which the parse refuses like a cut header.
class FileHeaderSource final : public samplefile_detail::ByteSource {
public:
    FileHeaderSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, size_t length, uint8_t* out) const override {
        if (!preadFully(fd_, out, length, offset))
            for (size_t i = 0; i < length; ++i) out[i] = 0;
    }
    // The first occurrence in bytes [0, size - 1), as SampleFile<T>::findTag.
    int64_t findTag(const char* tag) const override {
        const std::string_view t(tag);
        if (t.empty() || size_ <= t.size()) return -1;
        const uint64_t end = size_ - 1;
        constexpr size_t CHUNK = size_t(1) << 16;
        const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CHUNK + t.size()]);
        if (!buffer) return -1;
        for (uint64_t start = 0; start + t.size() <= end; start += CHUNK) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK + t.size() - 1, end - start));
            if (!preadFully(fd_, buffer.get(), want, start)) return -1;
            const std::string_view hay(reinterpret_cast<const char*>(buffer.get()), want);
            const size_t i = hay.find(t);
            if (i != std::string_view::npos) return static_cast<int64_t>(start + i);
        }
        return -1;
    }

private:
    int fd_;
    uint64_t size_;
};

// ---- messages: one line each on standard output, as SampleFile's ------------

constexpr const char* MSG_CANT_LOAD = "ERROR: File doesn't exist or otherwise can't load file";
constexpr const char* MSG_CANT_SAVE = "ERROR: couldn't save file to ";

void say(const std::string& line) {
    try {
        std::cout << line << std::endl;
    } catch (...) {}
}

// A file name on a line of its own, escaped as kvhost prints names.
void sayName(const std::string& name) {
    try {
        std::cout << display_text::displayName(name) << std::endl;
    } catch (...) {}
}

std::string shown(const std::string& name) { return display_text::displayName(name); }

// ---- loading ------------------------------------------------------------------

constexpr uint64_t MAX_FILE_BYTES = 2147483647u;  // SampleFile's reader limit

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// More whole frames than a blob can carry, as the header says. Only a file of
// more than MAX_LOAD_FRAMES bytes can have them (a frame has at least one
// byte), so smaller files are not looked at.
bool framesBeyondLoadLimit(int fd, uint64_t size, uint64_t& frames) {
    if (size <= static_cast<uint64_t>(MAX_LOAD_FRAMES)) return false;
    const FileHeaderSource source(fd, size);
    samplefile_detail::SampleLayout layout;
    if (samplefile_detail::parseLayout(source, layout, false) != samplefile_detail::ParseError::None) return false;
    frames = layout.frames;
    return frames > static_cast<uint64_t>(MAX_LOAD_FRAMES);
}

// Opens path for reading without blocking (a FIFO or terminal would block a
// plain open) and keeps it only when what was opened is a regular file.
bool openRegularFile(const std::string& path, Fd& file, uint64_t& size) {
    do {
        file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        say(MSG_CANT_LOAD);
        sayName(path);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        say(MSG_CANT_LOAD);
        sayName(path);
        say("ERROR: this is not a regular file (a folder, FIFO, device or socket is never read)");
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Reads up to `size` bytes from the start; fewer when the file shrank
// meanwhile. -1 on a read error.
int64_t readUpTo(int fd, uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

bool refuseFrames(const std::string& path, uint64_t frames) {
    say("ERROR: this file has " + std::to_string(frames) + " frames, more than the " + std::to_string(MAX_LOAD_FRAMES) +
        " a sample can hold");
    sayName(path);
    return false;
}

}  // namespace

bool loadSampleFile(SampleFile<float>& file, std::u16string_view path) {
    if (path.empty()) return false;
    std::string name;
    if (!fileSystemName(path, name)) {
        say(MSG_CANT_LOAD);  // the name itself has no faithful UTF-8 form to print
        say("ERROR: the file name holds a NUL character or an unpaired surrogate");
        return false;
    }
    Fd fd;
    uint64_t size = 0;
    if (!openRegularFile(name, fd, size)) return false;
    uint64_t frames = 0;
    if (framesBeyondLoadLimit(fd.fd, size, frames)) return refuseFrames(name, frames);
    if (size > MAX_FILE_BYTES) {
        say("ERROR: this file is larger than " + std::to_string(MAX_FILE_BYTES) + " bytes");
        sayName(name);
        return false;
    }
    // The bytes are read from the descriptor just checked, never by name again.
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    const int64_t got = bytes ? readUpTo(fd.fd, bytes.get(), static_cast<size_t>(size)) : -1;
    if (got < 0) {
        say(MSG_CANT_LOAD);
        sayName(name);
        return false;
    }
    if (!file.readFromMemory(bytes.get(), static_cast<size_t>(got))) return false;
    // Bytes changed after the header check could still hold too many frames.
    if (file.frameCount() > MAX_LOAD_FRAMES) return refuseFrames(name, static_cast<uint64_t>(file.frameCount()));
    return true;
}

// ---- saving -------------------------------------------------------------------

namespace {

// errno after writeAll when nothing was written at all.
constexpr int NO_PROGRESS = EIO;

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = NO_PROGRESS;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The reason a file operation failed, in words.
std::string reasonOf(int error) {
    struct rlimit limit {};
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "file too large for the file-size limit";
    return std::strerror(error);
}

bool refuseSavePath(const std::string& path, const std::string& reason) {
    say(MSG_CANT_SAVE + shown(path) + " (" + reason + ")");
    return false;
}

// The file a save replaces: a symbolic link's target (the link itself when it
// leads nowhere).
std::string saveTarget(const std::string& path) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// True when something other than a regular file is at target. Looked at
// without opening it: opening a FIFO or device for writing can block.
bool nonRegularAt(const std::string& target, struct stat& st, bool& exists) {
    exists = ::lstat(target.c_str(), &st) == 0;
    return exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool refuseTarget(const std::string& path) {
    say(MSG_CANT_SAVE + shown(path));
    say("ERROR: a folder, FIFO, device or socket of that name is there, and is neither written nor replaced");
    return false;
}

std::string folderOf(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// Removes, once per folder and process, the temporary files that saves cut
// short left in it (those that carry the mark and whose lock is free).
void removeStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    locked_temporary::removeUnlockedIn(folder, locked_temporary::SAVER_PREFIX);
}

// A new, empty temporary file in target's folder, locked and marked for as
// long as it is open; -1 (errno set) when none can be made.
int createTemporary(const std::string& target, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = folderOf(target);
    removeStaleTemporaries(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir + std::string(locked_temporary::SAVER_PREFIX) + std::to_string(static_cast<long>(::getpid())) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = locked_temporary::createLocked(temp, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The bytes into the temporary file, given `mode` (when not -1: the
// permissions of the file it replaces) and renamed over target; the reason
// when that fails (the temporary file is then gone).
std::string writeAndRename(int fd, const std::string& temp, const std::vector<uint8_t>& bytes, int mode,
                           const std::string& target, bool& refused) {
    std::string reason;
    if (!writeAll(fd, bytes.data(), bytes.size())) reason = reasonOf(errno);
    // Unmarked before the lock goes with the descriptor: from here on only
    // this save renames or removes it. Then the mode, which may deny its
    // owner the unmarking.
    locked_temporary::unmark(fd);
    if (mode != -1) (void)::fchmod(fd, static_cast<mode_t>(mode));
    if (::close(fd) != 0 && reason.empty()) reason = reasonOf(errno);
    // Looked at once more: the rename must not replace what appeared meanwhile.
    struct stat now {};
    bool exists = false;
    refused = reason.empty() && nonRegularAt(target, now, exists);
    if (reason.empty() && !refused && ::rename(temp.c_str(), target.c_str()) != 0) reason = reasonOf(errno);
    if (!reason.empty() || refused) ::unlink(temp.c_str());
    return reason;
}

bool writeReplacing(const std::vector<uint8_t>& bytes, const std::string& path) {
    const std::string target = saveTarget(path);
    struct stat st {};
    bool exists = false;
    if (nonRegularAt(target, st, exists)) return refuseTarget(path);
    // A file the caller may not write is not replaced either.
    if (exists && ::access(target.c_str(), W_OK) != 0) return refuseSavePath(path, reasonOf(errno));
    std::string temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0) return refuseSavePath(path, errno == ENOENT ? "its folder does not exist" : reasonOf(errno));
    bool refused = false;
    const int mode = exists ? static_cast<int>(st.st_mode & 07777) : -1;
    const std::string reason = writeAndRename(fd, temp, bytes, mode, target, refused);
    if (refused) return refuseTarget(path);
    return reason.empty() || refuseSavePath(path, reason);
}

std::string rateText(double rateHz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", rateHz);
    return text;
}

}  // namespace

std::string saveRateProblem(double rateHz, int32_t channels) {
    if (std::isnan(rateHz)) return "the sample rate is not a number";
    if (!std::isfinite(rateHz)) return "the sample rate " + rateText(rateHz) + " Hz is not finite";
    if (rateHz < 1.0) return "the sample rate " + rateText(rateHz) + " Hz is below 1 Hz";
    // The header holds the rate and the byte rate in 32 bits; SampleFile
    // forms the byte rate as (rate x bits x channels) / 8 in 32 bits, which
    // must not wrap for the header to be what every reader expects.
    const uint64_t highest = UINT32_MAX / (32u * static_cast<uint64_t>(channels < 1 ? 1 : channels));
    if (std::trunc(rateHz) > static_cast<double>(highest))
        return "the sample rate " + rateText(rateHz) + " Hz is more than a WAV header of " + std::to_string(channels) +
               (channels == 1 ? " channel" : " channels") + " holds; at most " + std::to_string(highest) + " Hz";
    return {};
}

bool refuseSave(std::u16string_view name, const std::string& reason) {
    try {
        std::string path;
        if (name.empty())
            say("ERROR: couldn't save file: no file name (" + reason + ")");
        else if (!fileSystemName(name, path))
            say("ERROR: couldn't save file: the file name holds a NUL character or an unpaired surrogate");
        else
            refuseSavePath(path, reason);
    } catch (...) {  // memory for the message
    }
    return false;
}

bool saveSampleFile(const SampleFile<float>& file, std::u16string_view name) {
    if (name.empty()) return false;
    std::string path;
    if (!fileSystemName(name, path)) {
        say("ERROR: couldn't save file: the file name holds a NUL character or an unpaired surrogate");
        return false;
    }
    try {
        if (locked_temporary::isTemporaryName(std::string_view(path).substr(folderOf(path).size())))
            return refuseSavePath(path, "a name of the form of the temporary files that saves and kvhost write");
        std::vector<uint8_t> bytes;
        if (!file.encodeToMemory(bytes, FORMAT_WAV)) {
            say(MSG_CANT_SAVE + shown(path));
            return false;
        }
        return writeReplacing(bytes, path);
    } catch (...) {  // memory for the file's bytes, the path or the messages
        try {
            say(MSG_CANT_SAVE + shown(path) + " (not enough memory)");
        } catch (...) {}
        return false;
    }
}

}  // namespace sampleio
