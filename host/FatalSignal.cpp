#include "host/FatalSignal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "modules/sampling/samplefile/DisplayName.h"

namespace kvhost {

namespace {

// ` while running module file "NAME"`, made before the run; the handler
// reads it once its length is published.
constexpr size_t MODULE_TEXT_BYTES = 8192;
char moduleText[MODULE_TEXT_BYTES];
std::atomic<size_t> moduleTextLength{0};
static_assert(std::atomic<size_t>::is_always_lock_free, "the signal handler reads the length");

std::atomic_flag lineWritten = ATOMIC_FLAG_INIT;
int realTimeFirst = 0;  // SIGRTMIN and SIGRTMAX, read before any handler runs
int realTimeLast = -1;

// The line under composition: static, so the alternate stack stays small.
// Text that does not fit is cut.
struct Line {
    char text[MODULE_TEXT_BYTES + 256];
    size_t length = 0;

    void add(const char* s, size_t n) {
        for (size_t i = 0; i < n && length < sizeof text; ++i) text[length++] = s[i];
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void addNumber(unsigned n) {
        char digits[12];
        size_t k = 0;
        do digits[k++] = static_cast<char>('0' + n % 10);
        while ((n /= 10) != 0 && k < sizeof digits);
        while (k > 0) add(&digits[--k], 1);
    }
};
Line line;

// The name of a signal whose default action ends a process; null for the
// real-time signals and unknown numbers.
const char* signalName(int signal) {
    for (const NamedSignal& n : terminatingSignalNames())
        if (n.number == signal) return n.name;
    return nullptr;
}

// Signals a fault of the running code raises (or abort, called by it).
bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
           signal == SIGSYS || signal == SIGABRT;
}

// True when this process raised the signal itself: the kernel for a fault
// of its code, or the process through raise or abort.
bool raisedByThisProcess(const siginfo_t* info) {
    if (info == nullptr) return false;
    return info->si_code > 0 || info->si_pid == ::getpid();
}

void addSignal(int signal) {
    line.add("signal ");
    line.addNumber(static_cast<unsigned>(signal));
    line.add(" (");
    if (const char* name = signalName(signal)) {
        line.add(name);
    } else if (signal >= realTimeFirst && signal <= realTimeLast) {
        line.add("SIGRTMIN+");
        line.addNumber(static_cast<unsigned>(signal - realTimeFirst));
    } else {
        line.add("unknown");
    }
    line.add(")");
}

}  // namespace

std::span<const NamedSignal> terminatingSignalNames() {
    static const NamedSignal names[] = {
        {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},     {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGIO, "SIGIO"},         {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGSYS, "SIGSYS"},
#ifdef SIGSTKFLT
        {SIGSTKFLT, "SIGSTKFLT"},
#endif
#ifdef SIGPWR
        {SIGPWR, "SIGPWR"},
#endif
    };
    return names;
}

void prepareFatalSignalLine() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    realTimeFirst = SIGRTMIN;
    realTimeLast = SIGRTMAX;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    // Room for the handler and what it calls, above the system's minimum.
    const size_t size = 64 * 1024 + static_cast<size_t>(SIGSTKSZ);
    static char* memory = new (std::nothrow) char[size];  // kept for the life of the process
    if (memory == nullptr) return;
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = size;
    ::sigaltstack(&alternate, nullptr);
}

void setFatalSignalModuleFile(std::string_view path) {
    std::string shown = display_text::escapedText(path, true);
    const size_t room = MODULE_TEXT_BYTES - 64;
    if (shown.size() > room) {  // cut at a character's start
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0u) == 0x80u) --cut;
        shown.resize(cut);
        shown += "...";
    }
    const std::string text = " while running module file \"" + shown + "\"";
    moduleTextLength.store(0, std::memory_order_release);
    std::memcpy(moduleText, text.data(), text.size());
    moduleTextLength.store(text.size(), std::memory_order_release);
}

void writeFatalSignalLine(int signal, const siginfo_t* info) {
    if (lineWritten.test_and_set()) return;
    line.length = 0;
    if (isFault(signal) && raisedByThisProcess(info)) {
        line.add("kvhost: error: ended by ");
        addSignal(signal);
        line.add(moduleText, moduleTextLength.load(std::memory_order_acquire));
    } else {
        line.add("kvhost: error: stopped by ");
        addSignal(signal);
        line.add(" before finishing");
    }
    line.add("\n");
    // Cut text still ends the line.
    if (line.text[line.length - 1] != '\n') line.text[line.length - 1] = '\n';
    ssize_t written;
    do written = ::write(STDERR_FILENO, line.text, line.length);
    while (written < 0 && errno == EINTR);
}

}  // namespace kvhost
