#include "host/ModuleProbe.h"

#include "host/ElfCheck.h"
#include "host/LoadedFileIdentity.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

extern char** environ;

namespace kvhost {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptors the probe gets: its report pipe and the module file.
constexpr int PROBE_REPORT_FD = 3;
constexpr int PROBE_MODULE_FD = 4;
constexpr size_t MAX_REPORT_BYTES = 4096;  // of the probe's one line; the rest is read and dropped

struct Settings {
    std::mutex mutex;
    std::filesystem::path program;
    bool enabled = true;
};

Settings& settings() {
    static Settings instance;
    return instance;
}

std::string n(int64_t value) { return std::to_string(value); }

// What the probe answered: its report (up to its first line), whether it was
// still running at the deadline, and how it ended when this process could
// learn it (not when SIGCHLD is ignored or another part of it reaped the probe).
struct Answer {
    std::string report;
    bool timedOut = false;
    std::optional<int> status;
};

// The probe's standard input and outputs read and write /dev/null, the report
// pipe and the module file sit at fixed numbers, and nothing else is open.
// Both are raised above the fixed numbers first, so that no dup2 overwrites
// the other.
std::optional<std::string> fileActions(posix_spawn_file_actions_t& actions, int reportHigh, int moduleHigh) {
    int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!error) error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!error) error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (!error) error = posix_spawn_file_actions_adddup2(&actions, reportHigh, PROBE_REPORT_FD);
    if (!error) error = posix_spawn_file_actions_adddup2(&actions, moduleHigh, PROBE_MODULE_FD);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, PROBE_MODULE_FD + 1);
#endif
    if (error) return std::string("no file actions for the module probe: ") + std::strerror(error);
    return std::nullopt;
}

// Default handling of every signal, none blocked, and a process group of its
// own, which is killed as a whole.
std::optional<std::string> spawnAttributes(posix_spawnattr_t& attributes) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error) error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error)
        error = posix_spawnattr_setflags(&attributes,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    if (error) return std::string("no attributes for the module probe: ") + std::strerror(error);
    return std::nullopt;
}

std::string quoted(const std::filesystem::path& program) { return "the module probe \"" + program.string() + "\""; }

// The probe program, the path it loads and the token of this run.
struct ProbeRun {
    std::filesystem::path program, file;
    std::string token;
};

// A value no module can guess by chance, drawn for each trial load: the probe
// starts each line it writes with it.
std::string drawToken() {
    uint64_t value[2] = {};
    if (::getrandom(value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value[0] = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
        value[1] = static_cast<uint64_t>(::getpid()) * 0x9e3779b97f4a7c15u;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (uint64_t part : value)
        for (int shift = 60; shift >= 0; shift -= 4) token += HEX[(part >> shift) & 15];
    return token;
}

std::optional<std::string> spawnProbe(const ProbeRun& run, int moduleFd, int reportFd, pid_t& pid) {
    const std::filesystem::path& program = run.program;
    if (::access(program.c_str(), X_OK) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return quoted(program) + " is missing";
        return quoted(program) + " cannot be run: " + std::strerror(error);
    }
    FileDescriptor reportHigh, moduleHigh;
    reportHigh.reset(::fcntl(reportFd, F_DUPFD_CLOEXEC, PROBE_MODULE_FD + 1));
    moduleHigh.reset(::fcntl(moduleFd, F_DUPFD_CLOEXEC, PROBE_MODULE_FD + 1));
    if (reportHigh.get() < 0 || moduleHigh.get() < 0)
        return std::string("it cannot be tried: no descriptor for the module probe: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    auto problem = fileActions(actions, reportHigh.get(), moduleHigh.get());
    if (!problem) problem = spawnAttributes(attributes);
    if (!problem) {
        const std::string report = n(PROBE_REPORT_FD), checked = n(PROBE_MODULE_FD);
        const std::string parent = n(::getpid()), path = program.string(), file = run.file.string();
        std::vector<char*> argv{const_cast<char*>(path.c_str()),
                                const_cast<char*>(report.c_str()),
                                const_cast<char*>(file.c_str()),
                                const_cast<char*>(checked.c_str()),
                                const_cast<char*>(run.token.c_str()),
                                const_cast<char*>(parent.c_str()),
                                nullptr};
        if (const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ))
            problem = quoted(program) + " cannot be started: " + std::strerror(error);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return problem;
}

// Reads what is in the pipe now; false at its end.
bool readAvailable(int fd, std::string& report) {
    for (;;) {
        char buffer[1024];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 && errno == EAGAIN;
        report.append(buffer, std::min<size_t>(static_cast<size_t>(got), MAX_REPORT_BYTES + 1 - report.size()));
    }
}

// Waits, without spinning, until the probe has ended (its process descriptor
// turns readable) and its pipe is read; where there is no process descriptor,
// until the pipe ends. False at the deadline.
bool awaitEnd(int reportFd, int processFd, Clock::time_point deadline, std::string& report) {
    bool pipeOpen = true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting[2] = {{pipeOpen ? reportFd : -1, POLLIN, 0}, {processFd, POLLIN, 0}};
        const int ready = ::poll(waiting, processFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (waiting[0].revents != 0) pipeOpen = readAvailable(reportFd, report);
        if (processFd < 0 && !pipeOpen) return true;
        if (waiting[1].revents != 0) {
            // Ended: what it wrote is in the pipe; a process it left behind may hold the pipe open.
            if (pipeOpen) readAvailable(reportFd, report);
            return true;
        }
    }
}

Answer awaitAnswer(pid_t pid, int reportFd, Clock::time_point deadline) {
    Answer answer;
    FileDescriptor processFd;
    processFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    answer.timedOut = !awaitEnd(reportFd, processFd.get(), deadline, answer.report);
    // The whole group: the probe when it hangs, and whatever the module started
    // in any case. The probe is not reaped yet, so its number is not reused.
    ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (waited == pid) answer.status = status;
    return answer;
}

std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return n(limit.count() / 1000) + " s";
    return n(limit.count()) + " ms";
}

std::string signalText(int number) { return n(number) + ": " + ::strsignal(number); }

// A verdict, and whether it holds for good (is kept per file identity).
struct Verdict {
    std::optional<std::string> problem;
    bool lasting = false;
};

// The last line the probe itself wrote (started by the run's token), without
// the token; empty when there is none. Anything else in the pipe came from the
// module.
std::string ownLine(const std::string& report, const std::string& token) {
    std::string own;
    const std::string prefix = token + " ";
    for (size_t at = 0; at < report.size();) {
        const size_t end = report.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short is no verdict
        if (report.compare(at, prefix.size(), prefix) == 0)
            own = report.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return own;
}

// The verdict of the probe's own line, when the way the probe ended goes with
// it (or is not known: then the line alone counts).
std::optional<Verdict> lineVerdict(const std::string& line, const std::optional<int>& status) {
    const auto exited = [&](int code) { return !status || (WIFEXITED(*status) && WEXITSTATUS(*status) == code); };
    if (line == "ok" && exited(0)) return Verdict{std::nullopt, true};
    if (line.starts_with("refused ") && exited(1))
        return Verdict{"the dynamic loader refuses it: " + line.substr(8), true};
    if (line == "replaced" && exited(1)) return Verdict{REPLACED_FILE_REASON, false};
    if (line.starts_with("crashed ")) {
        const int number = std::atoi(line.c_str() + 8);
        if (number > 0 && number < NSIG && (!status || (WIFSIGNALED(*status) && WTERMSIG(*status) == number)))
            return Verdict{"a trial load of it crashed (signal " + signalText(number) + ")", true};
    }
    return std::nullopt;
}

// Only what the probe reported of itself is kept: a probe ended from outside,
// or by the module without the probe's word, is tried again next time.
Verdict verdictOf(const Answer& answer, const std::string& token, std::chrono::milliseconds limit) {
    if (auto verdict = lineVerdict(ownLine(answer.report, token), answer.status)) return *verdict;
    if (answer.timedOut) return {"a trial load of it did not finish within " + limitText(limit), false};
    if (answer.status && WIFSIGNALED(*answer.status))
        return {"a trial load of it was ended by signal " + signalText(WTERMSIG(*answer.status)), false};
    if (answer.status && WIFEXITED(*answer.status))
        return {"a trial load of it ended early with exit status " + n(WEXITSTATUS(*answer.status)), false};
    return {"a trial load of it ended without a verdict", false};
}

Verdict probeVerdict(const std::filesystem::path& file, int fd, std::chrono::milliseconds limit) {
    const ProbeRun run{moduleProbe(), moduleLoadName(file), drawToken()};
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return {std::string("it cannot be tried: no pipe for the module probe: ") + std::strerror(errno)};
    FileDescriptor reportRead, reportWrite;
    reportRead.reset(pipeFds[0]);
    reportWrite.reset(pipeFds[1]);
    const auto deadline = Clock::now() + limit;
    pid_t pid = -1;
    if (auto problem = spawnProbe(run, fd, reportWrite.get(), pid)) return {problem};
    reportWrite.reset();  // the probe holds the only writing end: its end is the pipe's end
    return verdictOf(awaitAnswer(pid, reportRead.get(), deadline), run.token, limit);
}

// What is kept per file: its identity (device, inode, size, modification
// time in s and ns) and a hash of its bytes.
using Identity = std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t, uint64_t>;

struct Kept {
    bool checked = false;                                 // its bytes passed the check
    std::optional<std::optional<std::string>> trialLoad;  // the trial load's verdict
};

struct VerdictCache {
    std::mutex mutex;
    std::map<Identity, Kept> files;
};

VerdictCache& verdictCache() {
    static auto& cache = *new VerdictCache();  // outlives every static that may load a file at exit
    return cache;
}

}  // namespace

void setModuleProbe(const std::filesystem::path& program) {
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    s.program = program;
}

std::filesystem::path moduleProbe() {
    auto& s = settings();
    {
        const std::lock_guard lock(s.mutex);
        if (!s.program.empty()) return s.program;
    }
    if (kvhostBuildTreeProbe) return kvhostBuildTreeProbe();
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / MODULE_PROBE_NAME;
}

void setModuleProbeEnabled(bool enabled) {
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    s.enabled = enabled;
}

bool moduleProbeEnabled() {
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    return s.enabled;
}

std::filesystem::path moduleLoadName(const std::filesystem::path& file) {
    std::error_code error;
    auto name = std::filesystem::absolute(file, error);
    if (error || name.empty()) name = std::filesystem::path(".") / file;
    return name;
}

std::optional<std::string> trialLoadProblem(const std::filesystem::path& file, int fd,
                                            std::chrono::milliseconds limit) {
    return probeVerdict(file, fd, limit).problem;
}

std::optional<std::string> trialLoadProblem(int fd, std::chrono::milliseconds limit) {
    std::error_code error;
    const auto file = std::filesystem::read_symlink("/proc/self/fd/" + n(fd), error);
    if (error) return "it cannot be tried: its descriptor names no file: " + error.message();
    return probeVerdict(file, fd, limit).problem;
}

namespace {

// Checks the bytes of a file not seen before, and keeps the pass under the
// hash of the bytes checked.
std::optional<std::string> checkOnce(int fd, const struct stat& status, Identity& identity) {
    FileImage image;
    if (auto problem = readModuleFile(fd, status, image)) return problem;
    ContentHash content;
    content.add(image.bytes());
    std::get<5>(identity) = content.value();
    if (auto problem = elfLoadProblem(image.bytes())) return problem;
    auto& cache = verdictCache();
    const std::lock_guard lock(cache.mutex);
    cache.files[identity].checked = true;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> moduleFileVerdict(const std::filesystem::path& file, int fd, const struct stat& status) {
    // A file seen before is only read and hashed, not kept whole in memory.
    uint64_t hash = 0;
    if (auto problem = hashModuleFile(fd, status, hash)) return problem;
    Identity identity{status.st_dev,         status.st_ino,          status.st_size,
                      status.st_mtim.tv_sec, status.st_mtim.tv_nsec, hash};
    auto& cache = verdictCache();
    Kept kept;
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto found = cache.files.find(identity); found != cache.files.end()) kept = found->second;
    }
    // Checks and probes of different files (or of one file from two threads) run side by side.
    if (!kept.checked) {
        if (auto problem = checkOnce(fd, status, identity)) return problem;
        const std::lock_guard lock(cache.mutex);
        kept = cache.files[identity];
    }
    if (!moduleProbeEnabled()) return std::nullopt;
    if (kept.trialLoad) return *kept.trialLoad;
    auto verdict = probeVerdict(file, fd, TRIAL_LOAD_TIME_LIMIT);
    // Bytes written in place under the probe make its verdict none of the checked bytes'.
    if (changedSince(fd, status)) return std::string(CHANGED_FILE_REASON);
    if (verdict.lasting) {
        const std::lock_guard lock(cache.mutex);
        cache.files[identity].trialLoad = verdict.problem;
    }
    return verdict.problem;
}

}  // namespace kvhost
