#include "modules/sampling/fileio/SampleFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>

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

}  // namespace

bool framesBeyondLoadLimit(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool beyond = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > MAX_LOAD_FRAMES) {
        const FileHeaderSource source(fd, static_cast<uint64_t>(st.st_size));
        samplefile_detail::SampleLayout layout;
        beyond = samplefile_detail::parseLayout(source, layout, false) == samplefile_detail::ParseError::None &&
                 layout.frames > static_cast<uint64_t>(MAX_LOAD_FRAMES);
    }
    ::close(fd);
    return beyond;
}

}  // namespace sampleio
