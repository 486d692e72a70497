// Hidden temporary files written in place of a target and renamed over it
// when complete, and the signal handling that removes them when a run is
// interrupted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kvhost {

// A hidden temporary file ".kvhost-PID-N.tmp" in a folder. While it exists
// its path is kept in a preallocated table that removeTemporaryFilesOnSignals()
// reads, so an interrupted run leaves nothing behind, and it is held with an
// open file description lock, which marks it as in use to every process that
// sees the folder, in any PID namespace, and it carries a mark (see
// LockedTemporary.h) until it is renamed over its target. Creating the first
// one in a folder also removes the leftovers of runs that ended without
// cleaning up (killed with SIGKILL, or a power cut): files of that name
// pattern, and the sample savers' ".samplefile-PID-N.tmp", that carry the mark
// and whose lock can be taken. A file of such a name without the mark is
// never removed.
class TemporaryFile {
public:
    // Creates the file (exclusively) in folder; throws HostError
    // "NAME: reason" with name, the target as given, for messages.
    TemporaryFile(const std::filesystem::path& folder, const std::string& name);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The descriptor to write through (-1 once closed).
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Closes the descriptor, keeping the lock; false (errno set) when the
    // close reports an error.
    bool close();
    // Renames the file over target, first giving it mode when one is given
    // (after its mark is gone: a mode without owner write could keep it);
    // throws HostError naming the reason.
    void commitTo(const std::filesystem::path& target, std::optional<unsigned> mode = std::nullopt);
    // Removes the file, then lets go of its lock (the destructor does it
    // unless committed).
    void discard();

    // At most this many exist at once (the size of the signal handler's table).
    static constexpr size_t MAX_OPEN = 512;

private:
    void release();

    std::string name_;
    std::filesystem::path path_;
    int fd_ = -1;
    int lockFd_ = -1;  // holds the lock from creation to commit or removal
    int slot_ = -1;
};

// Every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the faults, the
// real-time signals, ...) writes one line on standard error
// (writeFatalSignalLine, host/FatalSignal.h; a stack overflow too, on an
// alternate stack), removes every TemporaryFile that exists, then ends the
// process as that default action does. Only signals left at their
// default get the handler: one the caller ignores (nohup, a background job)
// stays ignored, one a runtime handles (a sanitizer's) stays with it.
// SIGXFSZ, left at its default, is ignored instead, so that a write past the
// file-size limit (ulimit -f) fails with EFBIG and is reported like any other
// failed write, by kvhost and by the modules alike.
void removeTemporaryFilesOnSignals();

// The reason a write failed, for messages: strerror, but for EFBIG, which
// here means the file-size limit.
std::string writeErrorText(int error);

}  // namespace kvhost
