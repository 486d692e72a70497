// Whether the dynamic loader loaded the file that was checked. A module file
// is loaded by its path, so that $ORIGIN and dladdr name its own folder and
// file; the loader opens that path itself, so a file renamed over it after the
// check would be loaded in its place. These compare the file behind a path,
// and the file the loader mapped, with the descriptor opened for the check.
// Header-only: the probe program, which links nothing of the host layer, uses
// it too.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace kvhost {

// The refusal of a file that is not the one checked.
inline constexpr char REPLACED_FILE_REASON[] =
    "the loader gave another file under its name: it was replaced after its check, or while an earlier file of that "
    "name stays loaded";

// The refusal of a file written in place after its check.
inline constexpr char CHANGED_FILE_REASON[] = "it changed between its check and its load";

// Whether the file open on `fd` now differs in size or modification time from
// `status`, taken at its check: it was written in place since.
inline bool changedSince(int fd, const struct stat& status) {
    struct stat now {};
    return ::fstat(fd, &now) != 0 || now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != status.st_mtim.tv_nsec;
}

// Whether `name` names the file open on `fd` (the same device and inode).
inline bool namesOpenFile(const char* name, int fd) {
    struct stat named {
    }, opened{};
    return ::stat(name, &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

namespace loaded_file_detail {

inline bool readWhole(const char* file, std::string& text) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return got == 0;
}

// "DEVICE INODE" of the file mapping that holds `address`, as /proc/self/maps
// gives it; empty when none does. Only the matching line is parsed whole.
inline std::string mappedFile(const std::string& maps, uintptr_t address) {
    for (const char* line = maps.c_str(); *line;) {
        char* end = nullptr;
        const uintmax_t start = std::strtoumax(line, &end, 16);
        const uintmax_t stop = *end == '-' ? std::strtoumax(end + 1, &end, 16) : 0;
        if (address >= start && address < stop) {
            uintmax_t inode = 0;
            char device[32] = {};
            if (std::sscanf(end, " %*s %*s %31s %" SCNuMAX, device, &inode) != 2 || inode == 0) return {};
            return std::string(device) + " " + std::to_string(inode);
        }
        const char* next = std::strchr(line, '\n');
        line = next ? next + 1 : "";
    }
    return {};
}

}  // namespace loaded_file_detail

// Whether the object `handle` (from dlopen) was mapped from the file open on
// `fd`: the mapping that holds its dynamic section and a mapping of `fd` made
// here name the same device and inode in /proc/self/maps. Both sides are read
// from there because that is how the kernel names a mapped file, which on some
// file systems (overlay, btrfs) differs from what fstat says. nullopt when they
// match, else the refusal.
inline std::optional<std::string> loadedFileProblem(void* handle, int fd) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return std::string("the loader does not say where it loaded it");
    void* own = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
    if (own == MAP_FAILED) return std::string("it cannot be compared with what was loaded: ") + std::strerror(errno);
    std::string maps;
    const bool read = loaded_file_detail::readWhole("/proc/self/maps", maps);
    ::munmap(own, 1);
    if (!read) return std::string("it cannot be compared with what was loaded: /proc/self/maps cannot be read");
    const std::string checked = loaded_file_detail::mappedFile(maps, reinterpret_cast<uintptr_t>(own));
    const std::string loaded = loaded_file_detail::mappedFile(maps, reinterpret_cast<uintptr_t>(map->l_ld));
    if (checked.empty() || checked != loaded) return std::string(REPLACED_FILE_REASON);
    return std::nullopt;
}

}  // namespace kvhost
