// The one line on standard error with which kvhost ends when a signal ends
// it, so that no run ends silently: a crash in a module (a fault, a stack
// overflow, an abort) names the signal and the module file being run; a signal
// sent from outside (Ctrl-C, SIGTERM) says the run stopped before finishing.
#pragma once

#include <signal.h>

#include <span>
#include <string_view>

namespace kvhost {

struct NamedSignal {
    int number;
    const char* name;
};
// The signals whose default action ends a process, with their names, but the
// real-time ones (SIGRTMIN to SIGRTMAX, numbered at run time).
std::span<const NamedSignal> terminatingSignalNames();

// Once, before any handler that writes the line is installed: obtains an
// alternate signal stack for this thread (unless one is in place, such as a
// sanitizer's), so that the handler also runs when the stack overflowed, and
// reads the real-time signal range. Handlers are installed with SA_ONSTACK.
void prepareFatalSignalLine();

// The module file the run loads, shown in the line (escaped for display, as
// names are in every message). Kept in a fixed buffer, so the handler reads
// it without allocating.
void setFatalSignalModuleFile(std::string_view path);

// Writes the line with one write(2) of text composed in a fixed buffer: at
// most once per process, whatever signals follow. Async-signal-safe; info may
// be null (the signal is then taken as sent from outside).
void writeFatalSignalLine(int signal, const siginfo_t* info);

}  // namespace kvhost
