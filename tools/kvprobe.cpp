// kvprobe: loads one module file in a process of its own and says whether it
// got through, so that a host learns what loading does (start-up code that
// crashes, hangs or needs what is not there) without risking itself.
//
//   kvprobe REPORT_FD FILE [PARENT_PID]
//
// Loads FILE (a path with a slash, e.g. /proc/self/fd/4 for a descriptor the
// host passed on) with RTLD_NOW | RTLD_LOCAL, calls its MP_GetFactory when it
// exports one, and writes one line to descriptor REPORT_FD:
//   "ok"                after MP_GetFactory returned (or when there is none);
//   "refused MESSAGE"   the dynamic loader's message, without the file name;
//   "crashed SIGNAL"    a crash signal, from the handler below (the process then
//                       dies by that signal).
// No line means it ended some other way. PARENT_PID: the process that started
// it; the probe ends when that process does.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int reportFd = -1;

void writeAll(const char* text, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(reportFd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

// Async-signal-safe: formats the number by hand, writes, and lets the signal's
// default action end the process (the handler was reset on entry).
void reportCrash(int number) {
    char line[32] = "crashed ";
    size_t at = std::strlen(line);
    char digits[12];
    size_t count = 0;
    for (unsigned value = static_cast<unsigned>(number); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) line[at++] = digits[--count];
    line[at++] = '\n';
    writeAll(line, at);
    ::raise(number);
}

// Crash reports go through the handler, on a stack of its own (a module that
// overflows its stack still gets reported).
void catchCrashes() {
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = reportCrash;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        ::sigaction(number, &action, nullptr);
}

bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

int load(const char* file) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::string message = why ? why : "unknown error";
        const std::string prefix = std::string(file) + ": ";
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
        for (char& c : message)
            if (c == '\n') c = ' ';
        message = "refused " + message + "\n";
        writeAll(message.data(), message.size());
        return 1;
    }
    if (void* entry = ::dlsym(handle, "MP_GetFactory")) {
        void* factory = nullptr;
        reinterpret_cast<int32_t (*)(void**)>(entry)(&factory);
    }
    writeAll("ok\n", 3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long fd = -1, parent = 0;
    if (argc < 3 || argc > 4 || !parseNumber(argv[1], fd) || fd > INT32_MAX ||
        (argc == 4 && !parseNumber(argv[3], parent))) {
        static const char usage[] = "usage: kvprobe REPORT_FD FILE [PARENT_PID]\n";
        (void)!::write(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    reportFd = static_cast<int>(fd);
#ifdef __linux__
    if (argc == 4) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != static_cast<pid_t>(parent)) return 3;  // the host is gone already
    }
#endif
    // Nothing the module starts inherits the report or the module file.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    catchCrashes();
    const int result = load(argv[2]);
    // No exit routines and no unloading: the verdict is given, and a module's
    // shutdown code is not part of it.
    ::_exit(result);
}
