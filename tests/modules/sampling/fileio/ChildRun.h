// Runs a piece of a test in a child process with a deadline, so that a call
// that hangs (a blocking open of a FIFO) fails the test instead of stopping it,
// and the child's standard output and peak memory can be looked at. Also the
// non-regular files such tests name: a FIFO and a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace kvtest {

struct ChildRun {
    bool finished = false;  // false: still running at the deadline, then killed
    int exitCode = -1;      // body's result when finished
    std::string out;        // what the child wrote on standard output
    long peakKiB = 0;       // the child's peak resident memory
};

// body runs in a child whose standard output goes to a file; its result is the
// child's exit code. The child is killed when it outlives `seconds`.
inline ChildRun runInChild(const std::function<int()>& body, double seconds = 10.0) {
    ChildRun run;
    std::string outName = (std::filesystem::temp_directory_path() / "kv-child-out-XXXXXX").string();
    const int outFd = ::mkstemp(outName.data());
    if (outFd < 0) return run;
    std::cout.flush();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        int code = 99;
        try {
            code = body();
        } catch (...) {}
        std::cout.flush();
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(outFd);
    if (child < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    while ((done = ::wait4(child, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::wait4(child, &status, 0, &usage);
    } else {
        run.finished = done == child && WIFEXITED(status);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.peakKiB = usage.ru_maxrss;
    std::ifstream in(outName, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(outName.c_str());
    return run;
}

// A pseudo-terminal: the path of its terminal side, and its controlling side,
// which sees every byte written to the terminal side.
struct PseudoTerminal {
    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            if (const char* name = ::ptsname(master)) path = name;
    }
    ~PseudoTerminal() {
        if (master >= 0) ::close(master);
    }
    // True when bytes written to the terminal side wait to be read.
    bool hasInput() const {
        pollfd p{master, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    }
    int master = -1;
    std::string path;
};

// In a child run by root: gives up root for the user and group "nobody"
// (65534), so that file permissions hold as for any user. True when they do.
inline bool dropRoot() {
    if (::geteuid() != 0) return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

inline bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

inline bool isFifo(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace kvtest
