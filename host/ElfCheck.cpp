#include "host/ElfCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kvhost {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

constexpr unsigned char OUR_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char OUR_DATA = ELFDATA2LSB;
#else
constexpr unsigned char OUR_DATA = ELFDATA2MSB;
#endif

#if defined(__x86_64__)
constexpr uint16_t OUR_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t OUR_MACHINE = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t OUR_MACHINE = EM_386;
#elif defined(__arm__)
constexpr uint16_t OUR_MACHINE = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t OUR_MACHINE = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t OUR_MACHINE = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t OUR_MACHINE = EM_S390;
#else
#error "ElfCheck: add the ELF machine (EM_*) of this processor"
#endif

std::string machineName(uint16_t machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "x86 (32-bit)";
        case EM_AARCH64:
            return "AArch64";
        case EM_ARM:
            return "ARM (32-bit)";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "PowerPC 64";
        case EM_S390:
            return "S/390";
        default:
            return "ELF machine " + std::to_string(machine);
    }
}

std::string typeName(uint16_t type) {
    switch (type) {
        case ET_NONE:
            return "an ELF file of no type";
        case ET_REL:
            return "a relocatable object file";
        case ET_EXEC:
            return "an executable";
        case ET_CORE:
            return "a core dump";
        default:
            return "an ELF file of type " + std::to_string(type);
    }
}

std::string n(uint64_t value) { return std::to_string(value); }

// A table, segment or header that should lie at [offset, offset + size) of the image.
struct Range {
    uint64_t offset;
    uint64_t size;
};

// nullopt when the range lies inside `fileSize` bytes; otherwise the cut-short reason for `what`.
std::optional<std::string> outside(Range range, uint64_t fileSize, const std::string& what) {
    if (range.offset <= fileSize && range.size <= fileSize - range.offset) return std::nullopt;
    if (range.size > UINT64_MAX - range.offset)
        return "is cut short: its " + what + " lies past the end of the " + n(fileSize) + "-byte file";
    return "is cut short: its " + what + " ends at byte " + n(range.offset + range.size) + " of a " + n(fileSize) +
           "-byte file";
}

template <typename T>
T readAt(std::span<const std::byte> image, uint64_t offset) {  // the caller has checked the range
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

}  // namespace

std::optional<std::string> elfLoadProblem(std::span<const std::byte> image) {
    const uint64_t size = image.size();
    if (size == 0) return "is empty";
    if (std::memcmp(image.data(), ELFMAG, std::min<uint64_t>(size, SELFMAG)) != 0)
        return "is not an ELF shared object (it does not start with the ELF signature)";
    if (size < EI_NIDENT) return outside({0, sizeof(Ehdr)}, size, "ELF header");

    const auto ident = [&](int i) { return static_cast<unsigned char>(image[i]); };
    if (ident(EI_CLASS) != OUR_CLASS) {
        if (ident(EI_CLASS) == ELFCLASS32 || ident(EI_CLASS) == ELFCLASS64)
            return std::string("is built for another machine: it is a ") +
                   (ident(EI_CLASS) == ELFCLASS32 ? "32" : "64") + "-bit ELF file, this host loads " +
                   (OUR_CLASS == ELFCLASS32 ? "32" : "64") + "-bit ones";
        return "is not a valid ELF file: unknown ELF class " + n(ident(EI_CLASS));
    }
    if (ident(EI_DATA) != OUR_DATA) {
        if (ident(EI_DATA) == ELFDATA2LSB || ident(EI_DATA) == ELFDATA2MSB)
            return std::string("is built for another machine: it is ") +
                   (ident(EI_DATA) == ELFDATA2LSB ? "little" : "big") + "-endian, this host is " +
                   (OUR_DATA == ELFDATA2LSB ? "little" : "big") + "-endian";
        return "is not a valid ELF file: unknown ELF byte order " + n(ident(EI_DATA));
    }
    if (ident(EI_VERSION) != EV_CURRENT) return "is not a valid ELF file: unknown ELF version " + n(ident(EI_VERSION));
    if (size < sizeof(Ehdr)) return outside({0, sizeof(Ehdr)}, size, "ELF header");

    const auto header = readAt<Ehdr>(image, 0);
    if (header.e_type != ET_DYN) return "is not an ELF shared object: it is " + typeName(header.e_type);
    if (header.e_machine != OUR_MACHINE)
        return "is built for another machine: " + machineName(header.e_machine) + ", this host is " +
               machineName(OUR_MACHINE);
    if (header.e_version != EV_CURRENT) return "is not a valid ELF file: unknown ELF version " + n(header.e_version);
    if (header.e_ehsize != sizeof(Ehdr))
        return "is not a valid ELF file: its ELF header size is " + n(header.e_ehsize) + ", not " + n(sizeof(Ehdr));
    if (header.e_phentsize != sizeof(Phdr))
        return "is not a valid ELF file: its program header size is " + n(header.e_phentsize) + ", not " +
               n(sizeof(Phdr));

    // Counts too large for the header live in the first section header.
    uint64_t phnum = header.e_phnum;
    uint64_t shnum = header.e_shnum;
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Shdr))
            return "is not a valid ELF file: its section header size is " + n(header.e_shentsize) + ", not " +
                   n(sizeof(Shdr));
        if (phnum == PN_XNUM || shnum == 0) {
            if (auto problem = outside({header.e_shoff, sizeof(Shdr)}, size, "section header table")) return problem;
            const auto first = readAt<Shdr>(image, header.e_shoff);
            if (phnum == PN_XNUM) phnum = first.sh_info;
            if (shnum == 0) shnum = first.sh_size;
        }
    }

    if (phnum == 0) return "is not a loadable shared object: it has no program headers";
    if (auto problem = outside({header.e_phoff, phnum * sizeof(Phdr)}, size, "program header table")) return problem;
    bool loadable = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const auto segment = readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr));
        loadable = loadable || segment.p_type == PT_LOAD;
        // Every segment with file bytes, and every loadable one (the loader maps the page at its offset).
        if (segment.p_filesz == 0 && segment.p_type != PT_LOAD) continue;
        if (auto problem = outside({segment.p_offset, segment.p_filesz}, size, "segment " + n(i))) return problem;
    }
    if (!loadable) return "is not a loadable shared object: it has no loadable segment";

    if (header.e_shoff != 0) {
        uint64_t tableSize;
        if (__builtin_mul_overflow(shnum, uint64_t{sizeof(Shdr)}, &tableSize)) tableSize = UINT64_MAX;
        if (auto problem = outside({header.e_shoff, tableSize}, size, "section header table")) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> moduleFileProblem(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO put in place of the file must not stall the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return "does not exist";
        return std::string("cannot be opened: ") + std::strerror(error);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string("cannot be read: ") + std::strerror(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return S_ISDIR(status.st_mode) ? "is a folder, not a module file" : "is not a regular file";
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size == 0) {
        ::close(fd);
        return elfLoadProblem({});
    }
    if (size > SIZE_MAX) {
        ::close(fd);
        return "is too large to be a module file";
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) return std::string("cannot be read: ") + std::strerror(error);
    auto problem = elfLoadProblem({static_cast<const std::byte*>(mapped), static_cast<size_t>(size)});
    ::munmap(mapped, size);
    return problem;
}

}  // namespace kvhost
