// Shared libraries that are well formed and still cannot be loaded, or that
// look at the process loading them: what only a trial load in a process of its
// own shows. Built once per kind:
//   TRIAL_ABORTS      its start-up code aborts the process
//   TRIAL_HANGS       its start-up code never returns
//   TRIAL_UNRESOLVED  it calls a function no loaded library defines
//   TRIAL_INSPECTS    its start-up code aborts unless the process is set up as
//                     a probe must be: standard input and outputs on
//                     /dev/null, descriptor 100 closed (the tests leave one
//                     open there), SIGUSR1 not blocked, SIGUSR2 handled by
//                     default, a process group of its own
//   TRIAL_FORKS       its start-up code starts a process that sleeps for a
//                     minute, writes that process's id to the file named by
//                     KV_TRIAL_CHILD_FILE, and returns
//   TRIAL_OK_THEN_CRASHES  its start-up code writes "ok" to every descriptor,
//                     then crashes
//   TRIAL_OK_THEN_EXITS    its start-up code writes "ok" to every descriptor,
//                     then ends the process with status 0
// Never load one into the test process itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

extern "C" void kvxFunctionNobodyDefines();

namespace {

[[maybe_unused]] bool onDevNull(int fd) {
    struct stat device {
    }, opened{};
    return ::stat("/dev/null", &device) == 0 && ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) &&
           opened.st_rdev == device.st_rdev;
}

[[maybe_unused]] bool setUpAsAProbe() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (!onDevNull(fd)) return false;
    if (::fcntl(100, F_GETFD) != -1) return false;
    sigset_t blocked;
    struct sigaction handling {};
    if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGUSR1)) return false;
    if (::sigaction(SIGUSR2, nullptr, &handling) != 0 || handling.sa_handler != SIG_DFL) return false;
    return ::getpgrp() == ::getpid();
}

[[maybe_unused]] void writeOkEverywhere() {
    for (int fd = 0; fd < 1024; ++fd) (void)!::write(fd, "ok\n", 3);
}

[[maybe_unused]] void leaveChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::sleep(60);
        ::_exit(0);
    }
    if (const char* file = std::getenv("KV_TRIAL_CHILD_FILE"))
        if (std::FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%d\n", static_cast<int>(child));
            std::fclose(out);
        }
}

struct StartUp {
    StartUp() {
#if defined(TRIAL_ABORTS)
        std::abort();
#elif defined(TRIAL_HANGS)
        for (;;) ::pause();
#elif defined(TRIAL_UNRESOLVED)
        kvxFunctionNobodyDefines();
#elif defined(TRIAL_INSPECTS)
        if (!setUpAsAProbe()) std::abort();
#elif defined(TRIAL_FORKS)
        leaveChild();
#elif defined(TRIAL_OK_THEN_CRASHES)
        writeOkEverywhere();
        ::raise(SIGSEGV);
#elif defined(TRIAL_OK_THEN_EXITS)
        writeOkEverywhere();
        ::_exit(0);
#endif
    }
} startUp;

}  // namespace

extern "C" __attribute__((visibility("default"))) int MP_GetFactory(void**) { return -1; }
