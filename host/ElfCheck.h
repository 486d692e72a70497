// A check run on a module file before the dynamic loader sees it. The loader
// maps every loadable segment straight from the file and trusts the headers: a
// file cut short makes it touch pages past the end of the file and the process
// dies of SIGBUS. These functions read the headers within bounds instead and
// say what is wrong, so that the host can refuse the file with a message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kvhost {

// Why `image`, the whole content of a file, is not a shared object that this
// process could load: not ELF, built for another machine (class, byte order,
// e_machine), not a shared object, malformed headers, or cut short (the program
// header table, a segment's file bytes or the section header table end past
// the end of the image). The reason reads after "module file NAME ", e.g.
// "is cut short: its segment 2 ends at byte 47132 of a 38028-byte file".
// nullopt when the file passes.
std::optional<std::string> elfLoadProblem(std::span<const std::byte> image);

// The same for a file on disk, which must also be a regular file; it maps the
// file read-only and reads only its headers.
std::optional<std::string> moduleFileProblem(const std::filesystem::path& file);

}  // namespace kvhost
