// Helpers for tests that run kvhost as a program: a scratch folder, whole-file
// reads and writes, and kvhost runs with their output read back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kvtest {

// A scratch folder, emptied when made and removed with this object. name keeps
// each test file's folder apart, the process id each test run's.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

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

struct ToolRun {
    int status = -1;  // exit code; -1 when it did not exit normally
    std::string out, err;
    double seconds = 0;  // wall time of the run
};

// Runs KVHOST_BIN with arguments (a shell command line) in dir, after the shell
// command before when given, with standard output and error kept apart. They
// go to a folder beside dir, so that they do not count as files kvhost wrote.
inline ToolRun runKvhost(const std::string& arguments, const std::filesystem::path& dir,
                         const std::string& before = "") {
    const std::filesystem::path logs = dir.parent_path() / (dir.filename().string() + "-logs");
    std::filesystem::create_directories(logs);
    const std::filesystem::path out = logs / "stdout.txt", err = logs / "stderr.txt";
    const std::string command = "cd '" + dir.string() + "' && " + before + "'" + KVHOST_BIN + "' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    std::filesystem::remove_all(logs);
    return run;
}

// The description of the test-only probe that throws (or crashes) on command: the probes' pins, plus an audio input
// whose binding throws.
inline const char* const PROBE_THROWS_DESCRIPTION = R"(<PluginList>
  <Plugin id="ProbeThrows" name="Throwing probe" category="Test"><Audio>
    <Pin id="0" name="Level" direction="in" datatype="float" default="0.5"/>
    <Pin id="1" name="Switch" direction="in" datatype="bool" default="false"/>
    <Pin id="2" name="Command" direction="in" datatype="int" default="6"/>
    <Pin id="3" name="Text" direction="in" datatype="text"/>
    <Pin id="4" name="Blob" direction="in" datatype="blob"/>
    <Pin id="5" name="AudioIn" direction="in" datatype="float" rate="audio" default="0"/>
    <Pin id="6" name="AudioOut" direction="out" datatype="float" rate="audio"/>
    <Pin id="7" name="FloatOut" direction="out" datatype="float"/>
    <Pin id="8" name="BlobOut" direction="out" datatype="blob"/>
    <Pin id="9" name="MidiIn" direction="in" datatype="midi"/>
    <Pin id="10" name="TextBytes" direction="out" datatype="int"/>
    <Pin id="30" name="Fragile" direction="in" datatype="float" rate="audio" default="0"/>
  </Audio></Plugin>
</PluginList>)";

}  // namespace kvtest
