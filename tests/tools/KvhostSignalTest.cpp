// kvhost interrupted while rendering: the hidden temporary files it writes
// beside its outputs are removed on every signal whose default action ends
// it; those a SIGKILL leaves are removed by the next run that writes into the
// folder, which tells them from the files of live runs by their lock, in any
// PID namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/TemporaryFile.h"
#include "modules/sampling/fileio/LockedTemporary.h"
#include "tests/sanitizer/Sanitizers.h"
#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

struct SignalDir {
    fs::path path = fs::temp_directory_path() / ("kvhost-signal-" + std::to_string(::getpid()));
    SignalDir() { fs::create_directories(path); }
    ~SignalDir() { fs::remove_all(path); }
};

std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".kvhost-")) found.push_back(entry.path().filename());
    return found;
}

// kvhost started with arguments, its output thrown away (standard error
// written to `errors` when given); `ignored` ignored, every other signal at
// its default as a terminal starts it (kvhost leaves ignored ones ignored).
pid_t startKvhost(const std::vector<std::string>& arguments, int ignored = 0, const fs::path& errors = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(KVHOST_BIN)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        const char* errorFile = errors.empty() ? "/dev/null" : errors.c_str();
        if (std::FILE* err = std::freopen(errorFile, "w", stderr)) (void)err;
        for (int signal = 1; signal <= SIGRTMAX; ++signal) ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        const rlimit noCore{0, 0};  // the signals that dump core
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit stack{8 << 20, 8 << 20};  // a bounded stack, which unbounded recursion soon overflows
        ::setrlimit(RLIMIT_STACK, &stack);
        ::execv(KVHOST_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits (at most a few seconds) until the folder holds n temporary files.
bool waitForTemporaries(const fs::path& dir, size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (temporaries(dir).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The child's wait status, or -1 when it has not ended within a few seconds
// (it is then killed).
int waitBounded(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<std::string> longRender(const fs::path& dir) {
    // Minutes of rendering: it is always interrupted.
    return {"render",
            DSP_KVX,
            "Plotter",
            "--samples",
            "10000000000",
            "--set",
            "In=0.5",
            "--block",
            "4096",
            "--png",
            (dir / "view.png").string(),
            "--png-size",
            "16x16",
            "--png-every",
            "1000"};
}

}  // namespace

// kvhost started with arguments, then sent signal once its temporary file is
// there: it ends by that signal and leaves no file behind.
void expectEndWithoutFiles(const std::vector<std::string>& arguments, const fs::path& dir, int signal) {
    const pid_t pid = startKvhost(arguments);
    ASSERT_TRUE(waitForTemporaries(dir, 1));
    ::kill(pid, signal);
    const int status = waitBounded(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(signal, WTERMSIG(status));
    EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir).front();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(KvhostSignal, EachSignalRemovesTheTemporaryFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGABRT, SIGSYS, SIGTRAP, SIGIO, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(::strsignal(signal));
        SignalDir dir;
        expectEndWithoutFiles({"render", DSP_KVX, "DC_Blocker", "--samples", "1000000000", "--set", "In=0.5", "--out",
                               "Out=" + (dir.path / "out.wav").string()},
                              dir.path, signal);
    }
    // A picture's temporary file, written at the end, goes the same way.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(::strsignal(signal));
        SignalDir dir;
        expectEndWithoutFiles(longRender(dir.path), dir.path, signal);
    }
}

// A signal the caller ignores stays ignored: the render ends by the next one.
TEST(KvhostSignal, AnIgnoredSignalStaysIgnored) {
    SignalDir dir;
    const pid_t pid = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "1000000000", "--set", "In=0.5",
                                   "--out", "Out=" + (dir.path / "out.wav").string()},
                                  SIGUSR1);
    ASSERT_TRUE(waitForTemporaries(dir.path, 1));
    ::kill(pid, SIGUSR1);  // a handled SIGUSR1 would be delivered before the lower-priority SIGTERM
    ::kill(pid, SIGTERM);
    const int status = waitBounded(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_TRUE(temporaries(dir.path).empty());
}

// A file held with an open file description lock, as a live writer holds its
// temporary file; -1 when it cannot be made.
int heldFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(KvhostSignal, ANextRunRemovesWhatAKilledOneLeft) {
    SignalDir dir;
    const pid_t pid = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "1000000000", "--set", "In=0.5",
                                   "--out", "Out=" + (dir.path / "out.wav").string()});
    ASSERT_TRUE(waitForTemporaries(dir.path, 1));
    ::kill(pid, SIGKILL);
    ASSERT_NE(-1, waitBounded(pid));
    const auto left = temporaries(dir.path);
    ASSERT_EQ(1u, left.size());  // SIGKILL cannot be caught

    // Files held locked are live, whatever their process ID says (one no
    // process has here may be of a process in another PID namespace); other
    // names are not ours. A sample saver's leftover goes too.
    const std::string others[] = {".kvhost-999999999-0.tmp", ".samplefile-999999999-1.tmp", ".kvhost-x-1.tmp",
                                  ".kvhost-1-2.tmpx"};
    const int held[] = {heldFile(dir.path / others[0]), heldFile(dir.path / others[1])};
    ASSERT_TRUE(held[0] >= 0 && held[1] >= 0);
    for (const auto& name : {others[2], others[3]}) std::ofstream(dir.path / name) << "kept";
    ::close(locked_temporary::createLocked((dir.path / ".samplefile-1-5.tmp").string(), 0644));  // a saver's
    const pid_t next = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "64", "--set", "In=0.5", "--out",
                                    "Out=" + (dir.path / "next.wav").string()});
    const int status = waitBounded(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(dir.path / left[0]));
    EXPECT_FALSE(fs::exists(dir.path / ".samplefile-1-5.tmp"));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path / name)) << name;
    EXPECT_TRUE(fs::exists(dir.path / "next.wav"));
    for (const int fd : held) ::close(fd);
}

// A render in another PID namespace (a container) sees no process of the
// writer's ID, yet keeps the writer's temporary file, which then commits.
// The writer is a helper process holding a temporary file as kvhost does,
// until told to commit it.
TEST(KvhostSignal, ARunInAnotherPidNamespaceKeepsALiveRunsFile) {
    if (std::system("unshare -p -f --mount-proc true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "new PID namespaces are not permitted here (the lock itself is tested above)";
    SignalDir dir;
    int ready[2], go[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(go));
    const pid_t writer = ::fork();
    ASSERT_NE(-1, writer);
    if (writer == 0) {
        char byte = 0;
        int code = 1;
        try {
            kvhost::TemporaryFile file(dir.path, "held.wav");
            const std::string path = file.path().string() + "\n";
            if (::write(ready[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) &&
                ::read(go[0], &byte, 1) == 1) {
                file.commitTo(dir.path / "held.wav");
                code = 0;
            }
        } catch (...) {}
        ::_exit(code);
    }
    char buffer[4096];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    ASSERT_GT(n, 1);
    const fs::path held(std::string(buffer, static_cast<size_t>(n) - 1));
    const std::string render = std::string("unshare -p -f --mount-proc '") + KVHOST_BIN + "' render '" + DSP_KVX +
                               "' DC_Blocker --samples 64 --set In=0.5 --out 'Out=" + (dir.path / "next.wav").string() +
                               "' > /dev/null 2>&1";
    EXPECT_EQ(0, std::system(render.c_str()));
    EXPECT_TRUE(fs::exists(dir.path / "next.wav"));
    EXPECT_TRUE(fs::exists(held)) << "the live run's file was removed";
    ASSERT_EQ(1, ::write(go[1], "c", 1));
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live run could not commit its file";
    EXPECT_TRUE(fs::exists(dir.path / "held.wav"));
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

namespace {

// Standard error of a kvhost run, kept beside (not in) the run's folder.
struct ErrorFile {
    fs::path path = fs::temp_directory_path() / ("kvhost-signal-err-" + std::to_string(::getpid()));
    ~ErrorFile() { fs::remove(path); }
};

}  // namespace

// A signal from outside ends the run with one line on standard error, which
// says it stopped before finishing, and by that signal.
TEST(KvhostSignal, ASignalFromOutsideEndsWithOneLine) {
    const auto stopped = [](int signal, const std::string& name) {
        return "kvhost: error: stopped by signal " + std::to_string(signal) + " (" + name + ") before finishing\n";
    };
    const struct {
        int signal;
        std::string line;
    } cases[] = {
        {SIGTERM, stopped(SIGTERM, "SIGTERM")},
        {SIGINT, stopped(SIGINT, "SIGINT")},
        {SIGSEGV, stopped(SIGSEGV, "SIGSEGV")},
        {SIGRTMIN + 2, stopped(SIGRTMIN + 2, "SIGRTMIN+2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.signal == SIGSEGV && kvtest::underAddressSanitizer) {
            std::printf("Skipped under AddressSanitizer, which handles SIGSEGV itself: %s", c.line.c_str());
            std::fflush(stdout);  // before a child inherits the buffer
            continue;
        }
        SignalDir dir;
        ErrorFile errors;
        const pid_t pid = startKvhost({"render", DSP_KVX, "DC_Blocker", "--samples", "1000000000", "--set", "In=0.5",
                                       "--out", "Out=" + (dir.path / "out.wav").string()},
                                      0, errors.path);
        ASSERT_TRUE(waitForTemporaries(dir.path, 1));
        ::kill(pid, c.signal);
        const int status = waitBounded(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(c.signal, WTERMSIG(status));
        EXPECT_EQ(c.line, kvtest::readFile(errors.path));
        EXPECT_TRUE(temporaries(dir.path).empty());
    }
}

// A module that crashes while it runs (a write through a null pointer, a
// stack overflow) ends the run by that signal, with one line naming the
// signal and the module file, escaped as names are in every message.
TEST(KvhostSignal, AModuleThatCrashesEndsWithOneLineNamingItsFile) {
    if (kvtest::underAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself and reports the crash in its own words";
    SignalDir dir;
    const fs::path kvx = dir.path / "probe\x1b[1m.kvx";
    fs::copy_file(FRAMEWORK_PROBE_KVX, kvx);
    std::ofstream(dir.path / "probe\x1b[1m.xml") << kvtest::PROBE_THROWS_DESCRIPTION;
    const std::string line = "kvhost: error: ended by signal 11 (SIGSEGV) while running module file \"" +
                             dir.path.string() + "/probe\\x1b[1m.kvx\"\n";
    for (const char* command : {"Command=14@1000", "Command=15@1000"}) {
        SCOPED_TRACE(command);
        ErrorFile errors;
        const pid_t pid =
            startKvhost({"render", kvx.string(), "ProbeThrows", "--descriptions", dir.path.string(), "--samples",
                         "4096", "--set", command, "--out", "AudioOut=" + (dir.path / "out.wav").string()},
                        0, errors.path);
        const int status = waitBounded(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status << ": " << kvtest::readFile(errors.path);
        EXPECT_EQ(SIGSEGV, WTERMSIG(status));
        EXPECT_EQ(line, kvtest::readFile(errors.path));
        EXPECT_TRUE(temporaries(dir.path).empty());
        EXPECT_FALSE(fs::exists(dir.path / "out.wav"));
    }
}
