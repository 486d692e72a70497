// Temporary files whose liveness is their lock: the writer holds an open file
// description lock (fcntl F_OFD_SETLK) on the file for its whole life, and a
// cleanup removes a leftover only when it can take that lock itself. Unlike a
// process ID, the lock holds across PID namespaces (containers) and, on
// file systems that pass locks on, across machines sharing a folder. Used by
// kvhost's output files and the sample savers' files alike.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace locked_temporary {

// A whole-file lock of type `type` (F_RDLCK, F_WRLCK) on fd, without waiting;
// 0, or -1 with errno (EAGAIN or EACCES: another open file holds a lock).
inline int tryLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

inline bool heldByAnother(int error) { return error == EAGAIN || error == EACCES; }

// Whether the name at dirFd/name (or path when dirFd is AT_FDCWD) is still
// the file open as fd.
inline bool stillNamed(int dirFd, const char* name, int fd) {
    struct stat byName {
    }, open{};
    return ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

// Creates path exclusively, opened for writing, and takes its write lock.
// Returns the descriptor, or -1 with errno: EEXIST when the name is taken or
// a cleanup took the new file away before it was locked (try another name),
// else the reason the file cannot be created. On a file system without
// locks the file is kept unlocked; no cleanup can lock it there either.
inline int createLocked(const std::string& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // Between the open and the lock a cleanup may find the file unlocked and
    // remove it: then the name no longer leads to this file.
    const bool lockedByCleanup = tryLock(fd, F_WRLCK) != 0 && heldByAnother(errno);
    if (lockedByCleanup || !stillNamed(AT_FDCWD, path.c_str(), fd)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// Removes dirFd/name when it is a regular file whose lock can be taken (its
// writer has ended); a file whose lock is held, or that cannot be opened or
// locked at all, stays. True when it was removed.
inline bool removeIfUnlocked(int dirFd, const char* name) {
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = false;
    // Locked, and still the file of that name: no writer can take it back now.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && tryLock(fd, F_RDLCK) == 0 && stillNamed(dirFd, name, fd))
        removed = ::unlinkat(dirFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

// Whether name is "PREFIX<digits>-<digits>.tmp", optionally followed by
// ".SUFFIX" (a file written through it).
inline bool hasTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    const auto digits = [&name]() {
        size_t n = 0;
        while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
        name.remove_prefix(n);
        return n > 0;
    };
    if (!digits() || name.empty() || name.front() != '-') return false;
    name.remove_prefix(1);
    if (!digits() || name.substr(0, 4) != ".tmp") return false;
    name.remove_prefix(4);
    return name.empty() || (name.size() > 1 && name.front() == '.');
}

// Removes the leftovers in folder whose names begin with one of the prefixes
// and whose lock can be taken.
template <typename... Prefixes>
void removeUnlockedIn(const std::string& folder, Prefixes... prefixes) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir))
        if ((hasTemporaryName(entry->d_name, prefixes) || ...)) (void)removeIfUnlocked(::dirfd(dir), entry->d_name);
    ::closedir(dir);
}

}  // namespace locked_temporary
