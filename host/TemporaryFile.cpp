#include "host/TemporaryFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "host/AudioStream.h"
#include "host/FatalSignal.h"
#include "host/HostError.h"
#include "modules/sampling/fileio/LockedTemporary.h"

namespace kvhost {

namespace {

// The paths of the temporary files that exist, for the signal handler: a
// fixed table, so that registering never allocates what the handler reads.
// A slot is 0 (free), 1 (being filled) or 2 (holds a path).
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
TemporarySlot temporarySlots[TemporaryFile::MAX_OPEN];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int registerTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < TemporaryFile::MAX_OPEN; ++i) {
        int expected = 0;
        if (!temporarySlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(temporarySlots[i].path, path.c_str(), path.size() + 1);
        temporarySlots[i].state.store(2, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0) temporarySlots[slot].state.store(0, std::memory_order_release);
}

// Writes kvhost's last line, removes the temporary files, and ends the
// process by the signal's default action.
extern "C" void removeTemporariesAndRaise(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    writeFatalSignalLine(signal, info);
    for (auto& slot : temporarySlots)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    // Every signal is blocked in here: the one raised again is delivered, with
    // its default action, as the handler returns (a fault's instruction, run
    // again, raises it too).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

// Removes, once per folder and process, the temporary files in folder that
// runs left when they ended without cleaning up: those whose lock is free.
void removeStaleTemporaries(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(folder.string()).second) return;
    }
    locked_temporary::removeUnlockedIn(folder.string(), locked_temporary::KVHOST_PREFIX,
                                       locked_temporary::SAVER_PREFIX);
}

// The signals whose default action ends the process, but SIGXFSZ.
std::vector<int> terminatingSignals() {
    std::vector<int> signals;
    for (const NamedSignal& named : terminatingSignalNames())
        if (named.number != SIGXFSZ) signals.push_back(named.number);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

bool atDefault(int signal) {
    struct sigaction previous {};
    return ::sigaction(signal, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
           previous.sa_handler == SIG_DFL;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, const std::string& name) : name_(name) {
    removeStaleTemporaries(folder);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        path_ = folder / (std::string(locked_temporary::KVHOST_PREFIX) + std::to_string(static_cast<long>(::getpid())) +
                          "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
        slot_ = registerTemporary(path_.string());
        if (slot_ < 0)
            throw HostError(displayName(name_) + ": more than " + std::to_string(MAX_OPEN) +
                            " output files at once, or a folder name too long");
        fd_ = locked_temporary::createLocked(path_.string(), 0666);
        if (fd_ >= 0) lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (fd_ >= 0 && lockFd_ >= 0) break;
        const int error = errno;
        if (fd_ >= 0) {  // no descriptor left to hold the lock
            ::unlink(path_.c_str());
            ::close(fd_);
            fd_ = -1;
        }
        unregisterTemporary(slot_);
        slot_ = -1;
        if (error != EEXIST)
            throw HostError(displayName(name_) + ": cannot write in the folder " + displayName(folder.string()) + " (" +
                            std::strerror(error) + ")");
    }
    if (fd_ < 0)
        throw HostError(displayName(name_) + ": cannot create a temporary file in " + displayName(folder.string()));
}

TemporaryFile::~TemporaryFile() { discard(); }

bool TemporaryFile::close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

void TemporaryFile::release() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    unregisterTemporary(slot_);
    slot_ = -1;
    path_.clear();
}

void TemporaryFile::commitTo(const std::filesystem::path& target, std::optional<unsigned> mode) {
    close();
    // Unmarked while still locked: the output is no leftover, whatever it is
    // named later.
    locked_temporary::unmark(lockFd_);
    if (mode) (void)::fchmod(lockFd_, static_cast<mode_t>(*mode));
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        locked_temporary::mark(lockFd_);
        throw HostError(displayName(name_) + ": cannot be replaced (" + std::strerror(error) + ")");
    }
    release();
}

void TemporaryFile::discard() {
    close();
    if (slot_ < 0) return;
    ::unlink(path_.c_str());  // before the lock goes: no one sees it unlocked
    release();
}

void removeTemporaryFilesOnSignals() {
    prepareFatalSignalLine();
    struct sigaction action {};
    action.sa_sigaction = removeTemporariesAndRaise;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on the alternate stack: a stack overflow is reported too
    sigfillset(&action.sa_mask);
    for (const int signal : terminatingSignals())
        if (atDefault(signal)) ::sigaction(signal, &action, nullptr);
    if (atDefault(SIGXFSZ)) ::signal(SIGXFSZ, SIG_IGN);
}

std::string writeErrorText(int error) {
    struct rlimit limit {};
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "file too large for the file-size limit";
    return std::strerror(error);
}

}  // namespace kvhost
