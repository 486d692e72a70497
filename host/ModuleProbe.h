// The trial load: a module file loaded once in the probe program (kvprobe,
// built beside kvhost) before this process loads it, so that what no check of
// its bytes can see (start-up code that crashes, hangs or needs what is not
// there) ends the probe, not the host. The probe is started with posix_spawn
// (never a fork of this process: no copy of its memory or locks, no second
// run of the module's start-up code here), gets the module file's path and
// the descriptor opened for its check, loads the path (so that $ORIGIN and
// dladdr name the module's own folder and file) and refuses it when that is no
// longer the checked file, and writes its verdict through a pipe.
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

// The name a module file is loaded under: its absolute path, so that the
// loader takes it as a path and never searches for it.
std::filesystem::path moduleLoadName(const std::filesystem::path& file);

// Loads `file` in the probe, which must still be the file open on `fd`, and
// reads its verdict. nullopt when it loaded and its MP_GetFactory returned;
// otherwise the reason: "the dynamic loader refuses it: ..." (its message),
// "a trial load of it crashed (signal 11: Segmentation fault)" (the probe's
// own report of a crash), "a trial load of it did not finish within 5 s" (the
// probe and whatever it started are killed then), "a trial load of it was
// ended by signal 9: Killed" (by something else than a crash it reported),
// "a trial load of it ended early with exit status N", REPLACED_FILE_REASON
// (host/LoadedFileIdentity.h), or why the probe could not run, e.g. `the
// module probe "/x/kvprobe" is missing`. Only a line the probe wrote counts,
// told from what the module writes by a token drawn for each run, and only
// when the probe ended as that line says (exit status 0 after "ok"), where
// this process can learn how it ended: so the verdict holds whatever this
// process does with SIGCHLD. The probe gets only the module file, its report
// pipe and /dev/null as standard input and outputs, default signal handling,
// an empty signal mask and a process group of its own.
std::optional<std::string> trialLoadProblem(const std::filesystem::path& file, int fd,
                                            std::chrono::milliseconds limit = TRIAL_LOAD_TIME_LIMIT);
// The same for the file the descriptor's /proc/self/fd link names.
std::optional<std::string> trialLoadProblem(int fd, std::chrono::milliseconds limit = TRIAL_LOAD_TIME_LIMIT);

// What ModuleFile asks before it loads `file`, open on `fd`, whose fstat
// gave `status`: readModuleFile and elfLoadProblem (host/ElfCheck.h), then,
// while the probe is switched on, trialLoadProblem. Their verdicts are kept
// for the life of the process per file identity (device, inode, size,
// modification time) and content (a hash of the bytes read), so bytes that
// passed are not checked again, and a file is tried once unless its bytes
// change (timestamps are too coarse to show every rewrite). Kept: a pass of
// the check, and a trial load the probe reported as loaded, refused by the
// loader or crashed; not kept: refusals of the check, time-outs, probes ended
// from outside or without a verdict, files replaced, probes that could not
// run. A file whose size or modification time changed while the probe loaded
// it is refused with CHANGED_FILE_REASON (host/LoadedFileIdentity.h), and
// nothing is kept of that trial.
std::optional<std::string> moduleFileVerdict(const std::filesystem::path& file, int fd, const struct stat& status);

}  // namespace kvhost
