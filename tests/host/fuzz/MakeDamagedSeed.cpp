// Writes a copy of a small shared object with one byte changed at the top of
// the address its last relative relocation makes a pointer of, so that the
// ELF check fuzzer starts from a file refused for pointing outside its loaded
// image. Fails unless the check refuses the copy for exactly that.
//   MakeDamagedSeed <shared object> <copy>
#include <cstdio>

#include "host/ElfCheck.h"
#include "tests/host/DamagedModuleFiles.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakeDamagedSeed <shared object> <copy>\n");
        return 2;
    }
    kvtest::Bytes image = kvtest::readBytes(argv[1]);
    const auto relatives = kvtest::relativeRelocations(image);
    if (relatives.empty()) {
        std::fprintf(stderr, "MakeDamagedSeed: %s has no relative relocation\n", argv[1]);
        return 1;
    }
    image[relatives.back().pointerAt + kvtest::TOP_BYTE] ^= std::byte{0x40};
    const auto problem = kvhost::elfLoadProblem(image);
    if (problem != relatives.back().refusal()) {
        std::fprintf(stderr, "MakeDamagedSeed: the damaged copy of %s is %s, not refused with \"%s\"\n", argv[1],
                     problem ? ("refused with \"" + *problem + "\"").c_str() : "not refused",
                     relatives.back().refusal().c_str());
        return 1;
    }
    kvtest::writeBytes(argv[2], image);
    return 0;
}
