// kvhost run as a program, its standard output and error read as one text.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvtest {

struct KvhostRun {
    int status;          // exit code; -1 when it did not exit normally
    std::string output;  // stdout and stderr
};

// Runs KVHOST_BIN with arguments (a shell command line).
inline KvhostRun runKvhost(const std::string& arguments) {
    const std::string command = std::string("'") + KVHOST_BIN + "' " + arguments + " 2>&1";
    KvhostRun run{-1, {}};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

}  // namespace kvtest
