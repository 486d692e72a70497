// Temporary files whose liveness is their lock: the writer holds an open file
// description lock (fcntl F_OFD_SETLK) on the file for its whole life, and a
// cleanup removes a leftover only when it can take that lock itself. Unlike a
// process ID, the lock holds across PID namespaces (containers) and, on
// file systems that pass locks on, across machines sharing a folder. Used by
// kvhost's output files and the sample savers' files alike.
//
// A name alone never makes a file a leftover: each temporary file carries a
// mark (an extended attribute) from its creation until just before it is
// renamed over its target, and a cleanup removes only marked files. A file
// system without extended attributes leaves the files unmarked, and their
// leftovers are then kept rather than guessed at.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The mark of a temporary file: an extended attribute with a fixed value.
inline constexpr char MARK_NAME[] = "user.kvx.temporary";
inline constexpr char MARK_VALUE[] = "leftover when unlocked";

// Marks the file open as fd as a temporary file; false when the file system
// (or the file's permissions) refuse extended attributes.
inline bool mark(int fd) { return ::fsetxattr(fd, MARK_NAME, MARK_VALUE, sizeof MARK_VALUE - 1, 0) == 0; }

// Takes the mark away: the file is about to become something else than a
// temporary file (renamed over its target, or closed before that).
inline void unmark(int fd) { (void)::fremovexattr(fd, MARK_NAME); }

// Whether the file open as fd carries the mark.
inline bool marked(int fd) {
    char value[sizeof MARK_VALUE + 1];
    const ssize_t n = ::fgetxattr(fd, MARK_NAME, value, sizeof value);
    if (n != static_cast<ssize_t>(sizeof MARK_VALUE - 1)) return false;
    for (ssize_t i = 0; i < n; ++i)
        if (value[i] != MARK_VALUE[i]) return false;
    return true;
}

// Whether the name at dirFd/name (or path when dirFd is AT_FDCWD) is still
// the file open as fd.
inline bool stillNamed(int dirFd, const char* name, int fd) {
    struct stat byName {
    }, open{};
    return ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

// Creates path exclusively, opened for writing, takes its write lock and then
// marks it. Returns the descriptor, or -1 with errno: EEXIST when the name is
// taken, or another process held the new file's lock for a moment (a cleanup
// looking at it: the file is removed again and another name is to be tried),
// else the reason the file cannot be created. Until it is locked the file is
// unmarked, so no cleanup removes it; once it is marked it is locked. On a
// file system without locks the file is kept unlocked; no cleanup can lock
// it there either.
inline int createLocked(const std::string& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    const bool lockedByAnother = tryLock(fd, F_WRLCK) != 0 && heldByAnother(errno);
    const bool named = stillNamed(AT_FDCWD, path.c_str(), fd);
    if (lockedByAnother || !named) {
        if (named) ::unlink(path.c_str());  // unmarked: nothing else removes it
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    (void)mark(fd);
    return fd;
}

// Removes dirFd/name when it is a regular file carrying the mark whose lock
// can be taken (its writer has ended); a file without the mark, one whose lock
// is held, or one that cannot be opened or locked at all, stays. True when it
// was removed.
inline bool removeIfUnlocked(int dirFd, const char* name) {
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = false;
    // Locked, marked, and still the file of that name: no writer can take it
    // back now, and a writer unmarks its file before it lets go of the lock.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && tryLock(fd, F_RDLCK) == 0 && marked(fd) &&
        stillNamed(dirFd, name, fd))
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

// The name prefixes of kvhost's output files and of the savers' files.
inline constexpr std::string_view KVHOST_PREFIX = ".kvhost-";
inline constexpr std::string_view SAVER_PREFIX = ".samplefile-";

// Whether a file's last name is of the form of kvhost's or the savers'
// temporary files; no output or saved file is given such a name.
inline bool isTemporaryName(std::string_view name) {
    return hasTemporaryName(name, KVHOST_PREFIX) || hasTemporaryName(name, SAVER_PREFIX);
}

// Removes the leftovers in folder whose names begin with one of the prefixes,
// that carry the mark and whose lock can be taken.
template <typename... Prefixes>
void removeUnlockedIn(const std::string& folder, Prefixes... prefixes) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir))
        if ((hasTemporaryName(entry->d_name, prefixes) || ...)) (void)removeIfUnlocked(::dirfd(dir), entry->d_name);
    ::closedir(dir);
}

}  // namespace locked_temporary
