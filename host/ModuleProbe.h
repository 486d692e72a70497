// The trial load: a module file loaded once in the probe program (kvprobe,
// built beside kvhost) before this process loads it, so that what no check of
// its bytes can see (start-up code that crashes, hangs or needs what is not
// there) ends the probe, not the host. The probe is started with posix_spawn
// (never a fork of this process: no copy of its memory or locks, no second
// run of the module's start-up code here), gets the module file as an open
// descriptor, and writes its verdict through a pipe.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kvhost {

// How long a trial load may take before it counts as hung.
inline constexpr std::chrono::milliseconds TRIAL_LOAD_TIME_LIMIT{5000};

// The probe's file name; by default it is looked for in the folder of the
// running program.
inline constexpr char MODULE_PROBE_NAME[] = "kvprobe";

// Process-wide settings, safe to change from any thread. setModuleProbe names
// the probe program; with an empty path (the default) it is the one a
// program of the build tree links in (kvhostBuildTreeProbe below), else
// MODULE_PROBE_NAME beside the running program. With the probe switched off,
// ModuleFile loads a file that passes the check of its bytes without a trial
// load.
void setModuleProbe(const std::filesystem::path& program);
std::filesystem::path moduleProbe();
void setModuleProbeEnabled(bool enabled);
bool moduleProbeEnabled();

// Defined by the programs of the build tree that do not lie beside the probe
// (tests, benchmarks: the library kv_build_tree_probe generates it) to name
// the probe the build made; a function, so that it holds from the first
// static initialiser on. Undefined in kvhost.
extern "C" __attribute__((weak)) const char* kvhostBuildTreeProbe();

// Loads the module file open on `fd` in the probe and reads its verdict.
// nullopt when it loaded and its MP_GetFactory returned; otherwise the
// reason: "the dynamic loader refuses it: ..." (its message), "a trial load
// of it crashed (signal 11: Segmentation fault)", "a trial load of it did not
// finish within 5 s" (the probe and whatever it started are killed then), or
// why the probe could not run, e.g. `the module probe "/x/kvprobe" is
// missing`. The verdict comes from what the probe wrote, so it holds whatever
// this process does with SIGCHLD. The probe gets only the module file, its
// report pipe and /dev/null as standard input and outputs, default signal
// handling, an empty signal mask and a process group of its own.
std::optional<std::string> trialLoadProblem(int fd, std::chrono::milliseconds limit = TRIAL_LOAD_TIME_LIMIT);

// What ModuleFile asks before it loads the file open on `fd`, whose fstat
// gave `status`: readModuleFile and elfLoadProblem (host/ElfCheck.h), then,
// while the probe is switched on, trialLoadProblem. Their verdicts are kept
// for the life of the process per file identity (device, inode, size,
// modification time) and content (a hash of the bytes read), so bytes that
// passed are not checked again, and a file is tried once unless its bytes
// change (timestamps are too coarse to show every rewrite). Kept: a pass of
// the check, and a trial load that loaded, was refused by the loader or
// crashed; not kept: refusals of the check, time-outs, probes that could not
// run.
std::optional<std::string> moduleFileVerdict(int fd, const struct stat& status);

}  // namespace kvhost
