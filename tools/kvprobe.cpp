// kvprobe: loads one module file in a process of its own and says whether it
// got through, so that a host learns what loading does (start-up code that
// crashes, hangs or needs what is not there) without risking itself.
//
//   kvprobe REPORT_FD FILE [CHECKED_FD TOKEN [PARENT_PID]]
//
// Loads FILE (a path with a slash) with RTLD_NOW | RTLD_LOCAL, calls its
// MP_GetFactory when it exports one, and writes one line to descriptor
// REPORT_FD, each started by TOKEN and a space when one is given:
//   "ok"                after MP_GetFactory returned (or when there is none);
//                       the probe then exits with status 0;
//   "refused MESSAGE"   the dynamic loader's message, without the file name;
//                       exit status 1;
//   "replaced"          FILE no longer names the file open on CHECKED_FD, or
//                       the loader mapped another file; exit status 1;
//   "crashed SIGNAL"    a crash signal, from the handler below (the process then
//                       dies by that signal).
// No line means it ended some other way. The token, a value the host draws
// for each run, tells the probe's lines from what a module writes to the
// descriptors it finds. PARENT_PID: the process that started it; the probe
// ends when that process does.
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

#include "host/LoadedFileIdentity.h"

namespace {

int reportFd = -1;
// "TOKEN " or nothing: set before any module code runs, read by the crash handler.
char linePrefix[72] = {};
size_t linePrefixSize = 0;

void writeAll(const char* text, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(reportFd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

void report(const std::string& line) {
    const std::string whole = std::string(linePrefix, linePrefixSize) + line + "\n";
    writeAll(whole.data(), whole.size());
}

// Async-signal-safe: formats the line by hand, writes it in one piece, and
// lets the signal's default action end the process (the handler was reset on
// entry).
void reportCrash(int number) {
    char line[sizeof linePrefix + 32];
    std::memcpy(line, linePrefix, linePrefixSize);
    size_t at = linePrefixSize;
    for (const char c : {'c', 'r', 'a', 's', 'h', 'e', 'd', ' '}) line[at++] = c;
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

// Loads `file`, which must be the file open on `checkedFd` when that is not -1.
int load(const char* file, int checkedFd) {
    if (checkedFd >= 0 && !kvhost::namesOpenFile(file, checkedFd)) {
        report("replaced");
        return 1;
    }
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::string message = why ? why : "unknown error";
        const std::string prefix = std::string(file) + ": ";
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
        for (char& c : message)
            if (c == '\n') c = ' ';
        report("refused " + message);
        return 1;
    }
    if (checkedFd >= 0 && kvhost::loadedFileProblem(handle, checkedFd)) {
        report("replaced");
        return 1;
    }
    if (void* entry = ::dlsym(handle, "MP_GetFactory")) {
        void* factory = nullptr;
        reinterpret_cast<int32_t (*)(void**)>(entry)(&factory);
    }
    report("ok");
    return 0;
}

struct Arguments {
    long reportFd = -1, checkedFd = -1, parent = 0;
    const char* file = nullptr;
    const char* token = nullptr;
};

bool parseArguments(int argc, char** argv, Arguments& arguments) {
    if (argc < 3 || argc > 6 || argc == 4) return false;
    arguments.file = argv[2];
    if (argc >= 5) arguments.token = argv[4];
    return parseNumber(argv[1], arguments.reportFd) && arguments.reportFd <= INT32_MAX &&
           (argc < 5 || (parseNumber(argv[3], arguments.checkedFd) && arguments.checkedFd <= INT32_MAX)) &&
           (argc < 6 || parseNumber(argv[5], arguments.parent)) &&
           (!arguments.token || std::strlen(arguments.token) < sizeof linePrefix - 1);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        static const char usage[] = "usage: kvprobe REPORT_FD FILE [CHECKED_FD TOKEN [PARENT_PID]]\n";
        (void)!::write(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    reportFd = static_cast<int>(arguments.reportFd);
    if (arguments.token) {
        linePrefixSize = std::strlen(arguments.token);
        std::memcpy(linePrefix, arguments.token, linePrefixSize);
        linePrefix[linePrefixSize++] = ' ';
    }
#ifdef __linux__
    if (argc == 6) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != static_cast<pid_t>(arguments.parent)) return 3;  // the host is gone already
    }
#endif
    // Nothing the module starts inherits the report or the module file.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    catchCrashes();
    const int result = load(arguments.file, static_cast<int>(arguments.checkedFd));
    // No exit routines and no unloading: the verdict is given, and a module's
    // shutdown code is not part of it.
    ::_exit(result);
}
