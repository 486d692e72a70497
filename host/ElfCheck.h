// Checks run on a module file before this process loads it. The dynamic
// loader maps the loadable segments straight from the file and then trusts
// what it finds: header ranges past the end of the file, a damaged dynamic
// section, or tables it points to that lie elsewhere, make it read or write
// wild addresses, and the process dies inside it (an interrupted download into
// a preallocated file is such a file: full length, zeros after some point).
// elfLoadProblem reads what the loader will read, within bounds, and says what
// is wrong; trialLoadProblem loads the file in a child process, so that what
// no check of the bytes can see (code that runs while loading) kills the
// child, not the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kvhost {

// Why `image`, the whole content of a file, is not a shared object that this
// process could load safely: not ELF, built for another machine (class, byte
// order, e_machine), not a shared object (a program included), cut short (the
// program header table, a segment's file bytes or the section header table
// end past the end of the image), damaged program headers (loadable segments
// out of order, overlapping or misaligned; the dynamic, TLS, RELRO, PHDR,
// interpreter, unwind or property segments where the loader cannot read them),
// a damaged dynamic section (no end; missing partner tags; the string,
// symbol, hash, version and relocation tables and the start-up and shutdown
// functions outside the loaded bytes or misaligned; references past those
// tables; relocations that write outside the writable segments; unrelocated
// start-up functions), or an empty last section header (a copy that ends in
// zeros). The reason is a clause about the file, e.g. "it is cut short: its
// segment 2 ends at byte 47132 of a 38028-byte file" or "its dynamic section
// is damaged (it is empty)". nullopt when the file passes.
std::optional<std::string> elfLoadProblem(std::span<const std::byte> image);

// The same for a file on disk, which must also be a regular file; it maps the
// file read-only.
std::optional<std::string> moduleFileProblem(const std::filesystem::path& file);

// How long a trial load may take before it counts as hung.
inline constexpr std::chrono::milliseconds TRIAL_LOAD_TIME_LIMIT{5000};

// Loads `loadPath` (a path with a slash, which dlopen takes as a file) in a
// forked child, with RTLD_NOW | RTLD_LOCAL, calls its MP_GetFactory when it
// exports one, and reports back through a pipe and its exit status. nullopt
// when the child got that far; otherwise the reason: "the dynamic loader
// refuses it: ..." (its message, without the path), "a trial load of it
// crashed (signal 11: Segmentation fault)", "a trial load of it did not finish
// within 5 s" (the child is killed then), or why no child could be started.
std::optional<std::string> trialLoadProblem(const std::string& loadPath,
                                            std::chrono::milliseconds limit = TRIAL_LOAD_TIME_LIMIT);

}  // namespace kvhost
