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
// the probe program (an empty path: MODULE_PROBE_NAME beside the running
// program); with the probe switched off, ModuleFile loads a file that passes
// the check of its bytes without a trial load.
void setModuleProbe(const std::filesystem::path& program);
std::filesystem::path moduleProbe();
void setModuleProbeEnabled(bool enabled);
bool moduleProbeEnabled();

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

// trialLoadProblem, kept per file identity (device, inode, size and
// modification time from `status`, the file's fstat) for the life of the
// process: a file loads, is refused by the loader or crashes once. Time-outs
// and probes that could not run are not kept.
std::optional<std::string> cachedTrialLoadProblem(int fd, const struct stat& status);

}  // namespace kvhost
