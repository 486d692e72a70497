// kvhost and sox side by side, each run as a child process (posix_spawn, no
// shell) on the same generated mono 48 kHz 32-bit float WAV:
//   kvhost render DspToolModules.kvx DC_Blocker --in In=in.wav --out Out=out.wav --samples N
//   sox in.wav out.wav
// Counters: wall time per run of each, their ratio, and the peak resident
// memory of each child (wait4's rusage). Kvhost10MinutePeakMemory renders 10
// minutes the same way and reports kvhost's peak memory.
// The machine may be noisy: pin it, e.g. `taskset -c 2 build/benchmarks/tools/kvhost_bench`.
// KVHOST_BENCH_BIN=path runs another kvhost build on the same files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/AudioStream.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 48000;

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs argv[0] with its output thrown away; wall time and peak memory.
ChildRun runChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

const fs::path& folder() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("kvhost-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

// A mono float WAV of a 440 Hz sine with a DC offset, made once per length.
fs::path inputOf(int64_t seconds) {
    const fs::path file = folder() / ("in-" + std::to_string(seconds) + "s.wav");
    if (fs::exists(file)) return file;
    kvhost::FloatWavWriter writer(file, kRate);
    std::vector<float> block(4800);
    for (int64_t at = 0; at < seconds * kRate; at += static_cast<int64_t>(block.size())) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] =
                0.1f + 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 *
                                                          static_cast<double>(at + static_cast<int64_t>(i)) / kRate));
        writer.write(block.data(), block.size());
    }
    writer.commit();
    return file;
}

// The kvhost to run: KVHOST_BENCH_BIN when set (another build, for a before
// and after comparison), else this build's.
std::string kvhostBinary() {
    const char* other = std::getenv("KVHOST_BENCH_BIN");
    return other && *other ? other : KVHOST_BIN;
}

std::vector<std::string> kvhostArgs(const fs::path& in, int64_t seconds) {
    return {kvhostBinary(), "render",
            DSP_TOOLS_KVX,  "DC_Blocker",
            "--in",         "In=" + in.string(),
            "--out",        "Out=" + (folder() / "kvhost-out.wav").string(),
            "--samples",    std::to_string(seconds * kRate)};
}

void KvhostAndSox60s(benchmark::State& state) {
    if (std::string(SOX_BIN).empty()) return state.SkipWithError("sox is not installed");
    const fs::path in = inputOf(60);
    double kvhostSeconds = 0, soxSeconds = 0, kvhostMiB = 0, soxMiB = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const ChildRun sox = runChild({SOX_BIN, in.string(), (folder() / "sox-out.wav").string()});
        const ChildRun kvhost = runChild(kvhostArgs(in, 60));
        if (!sox.ok || !kvhost.ok) return state.SkipWithError("a child process failed");
        state.SetIterationTime(kvhost.seconds + sox.seconds);
        kvhostSeconds += kvhost.seconds;
        soxSeconds += sox.seconds;
        kvhostMiB = std::max(kvhostMiB, kvhost.peakMiB);
        soxMiB = std::max(soxMiB, sox.peakMiB);
        ++runs;
    }
    state.counters["kvhost_ms"] = 1000.0 * kvhostSeconds / static_cast<double>(runs);
    state.counters["sox_ms"] = 1000.0 * soxSeconds / static_cast<double>(runs);
    state.counters["kvhost_over_sox"] = kvhostSeconds / soxSeconds;
    state.counters["kvhost_peak_MiB"] = kvhostMiB;
    state.counters["sox_peak_MiB"] = soxMiB;
}
BENCHMARK(KvhostAndSox60s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void Kvhost10MinutePeakMemory(benchmark::State& state) {
    const fs::path in = inputOf(600);
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        const ChildRun kvhost = runChild(kvhostArgs(in, 600));
        if (!kvhost.ok) return state.SkipWithError("kvhost failed");
        state.SetIterationTime(kvhost.seconds);
        peak = std::max(peak, kvhost.peakMiB);
        seconds = kvhost.seconds;
    }
    state.counters["kvhost_peak_MiB"] = peak;
    state.counters["kvhost_ms"] = 1000.0 * seconds;
}
BENCHMARK(Kvhost10MinutePeakMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return 0;
}
