// libFuzzer target over the check of a module file's bytes (elfLoadProblem):
// the input is the whole file. Checks: no read outside the input (AddressSanitizer
// sees the exact-size copy), no undefined behaviour, and every reason is one
// non-empty line of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "host/ElfCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so that any read past the end is caught.
    const auto copy = std::make_unique<std::byte[]>(size);
    if (size > 0) std::memcpy(copy.get(), data, size);
    const auto problem = kvhost::elfLoadProblem(std::span<const std::byte>(copy.get(), size));
    if (!problem) return 0;
    bool printable = !problem->empty();
    for (const char c : *problem) printable = printable && c >= 0x20 && c < 0x7f;
    if (!printable) {
        std::fprintf(stderr, "ELF check reason is not one printable line: %s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
