#include "host/ElfCheck.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#ifndef DT_RELR
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif

namespace kvhost {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Addr = ElfW(Addr);
using Verneed = ElfW(Verneed);
using Vernaux = ElfW(Vernaux);
using Verdef = ElfW(Verdef);
using Verdaux = ElfW(Verdaux);
using Relr = ElfW(Addr);
using HashWord = Elf_Symndx;  // an entry of a DT_HASH table (8 bytes on s390x)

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

// Relocations with addends (RELA) everywhere but on 32-bit x86 and ARM, whose
// loader applies REL tables only; the loader ignores the other kind.
#if defined(__i386__) || defined(__arm__)
using Reloc = ElfW(Rel);
constexpr int64_t RELOC_TABLE = DT_REL, RELOC_SIZE = DT_RELSZ, RELOC_ENTRY = DT_RELENT, RELOC_COUNT = DT_RELCOUNT;
#else
using Reloc = ElfW(Rela);
constexpr int64_t RELOC_TABLE = DT_RELA, RELOC_SIZE = DT_RELASZ, RELOC_ENTRY = DT_RELAENT, RELOC_COUNT = DT_RELACOUNT;
#endif

// The loader writes into the dynamic section (it adds the load address to
// pointers) unless the machine keeps it read-only.
#if defined(__riscv) || defined(__mips__)
constexpr bool DYNAMIC_WRITTEN = false;
#else
constexpr bool DYNAMIC_WRITTEN = true;
#endif

std::string n(uint64_t value) { return std::to_string(value); }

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
            return "ELF machine " + n(machine);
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
            return "an ELF file of type " + n(type);
    }
}

using Problem = std::optional<std::string>;

// A table, segment or header that should lie at [offset, offset + size) of the image.
struct Range {
    uint64_t offset;
    uint64_t size;
};

// nullopt when the range lies inside `fileSize` bytes; otherwise the cut-short reason for `what`.
Problem outside(Range range, uint64_t fileSize, const std::string& what) {
    if (range.offset <= fileSize && range.size <= fileSize - range.offset) return std::nullopt;
    if (range.size > UINT64_MAX - range.offset)
        return "it is cut short: its " + what + " lies past the end of the " + n(fileSize) + "-byte file";
    return "it is cut short: its " + what + " ends at byte " + n(range.offset + range.size) + " of a " + n(fileSize) +
           "-byte file";
}

// Whether [at, at + size) lies inside [start, start + length); no sum overflows.
bool within(uint64_t at, uint64_t size, uint64_t start, uint64_t length) {
    return at >= start && at - start <= length && size <= length - (at - start);
}

// count * entry bytes, or UINT64_MAX when that overflows (no range holds it then).
uint64_t bytesOf(uint64_t count, uint64_t entry) {
    uint64_t bytes;
    return __builtin_mul_overflow(count, entry, &bytes) ? UINT64_MAX : bytes;
}

uint64_t relocationSymbol(uint64_t info) { return sizeof(Addr) == 8 ? info >> 32 : info >> 8; }
uint32_t relocationType(uint64_t info) {
    return static_cast<uint32_t>(sizeof(Addr) == 8 ? info & 0xffffffffu : info & 0xffu);
}

// Bytes a relocation of this type writes at its offset.
uint64_t relocationWidth(uint32_t type) {
#if defined(__x86_64__)
    switch (type) {
        case R_X86_64_NONE:
            return 0;
        case R_X86_64_PC32:
        case R_X86_64_32:
        case R_X86_64_32S:
        case R_X86_64_SIZE32:
            return 4;
        case R_X86_64_TLSDESC:
            return 16;
        default:
            return 8;
    }
#elif defined(__aarch64__)
    switch (type) {
        case R_AARCH64_NONE:
            return 0;
        case R_AARCH64_ABS32:
        case R_AARCH64_PREL32:
            return 4;
        case R_AARCH64_TLSDESC:
            return 16;
        default:
            return 8;
    }
#else
    return type == 0 ? 0 : sizeof(Addr);
#endif
}

// Relative relocations (the loader asserts that those counted as relative
// are), copy relocations (which belong in programs) and resolver calls, where
// this machine names them.
#if defined(__x86_64__)
constexpr uint32_t RELATIVE_RELOCATION = R_X86_64_RELATIVE, COPY_RELOCATION = R_X86_64_COPY,
                   RESOLVER_RELOCATION = R_X86_64_IRELATIVE;
#elif defined(__aarch64__)
constexpr uint32_t RELATIVE_RELOCATION = R_AARCH64_RELATIVE, COPY_RELOCATION = R_AARCH64_COPY,
                   RESOLVER_RELOCATION = R_AARCH64_IRELATIVE;
#else
constexpr uint32_t RELATIVE_RELOCATION = UINT32_MAX, COPY_RELOCATION = UINT32_MAX, RESOLVER_RELOCATION = UINT32_MAX;
#endif

// The image with its loadable segments (in address order once checked): what
// the loader maps where, and where an address of the loaded file lies in the
// image.
class Layout {
public:
    Layout(std::span<const std::byte> image, std::vector<Phdr> loads) : image_(image), loads_(std::move(loads)) {}

    template <typename T>
    T read(uint64_t offset) const {  // the caller has checked the range
        T value;
        std::memcpy(&value, image_.data() + offset, sizeof value);
        return value;
    }

    // The terminated string at an image offset the caller has checked.
    std::string_view string(uint64_t offset) const { return reinterpret_cast<const char*>(image_.data() + offset); }

    // The image offset of the `size` bytes at `address`, when they lie in the
    // file bytes of one loadable segment.
    std::optional<uint64_t> fileOffset(uint64_t address, uint64_t size) const {
        for (const auto& load : loads_)
            if (within(address, size, load.p_vaddr, load.p_filesz)) return load.p_offset + (address - load.p_vaddr);
        return std::nullopt;
    }

    // The loadable segment whose memory holds the `size` bytes at `address`, or null.
    const Phdr* segmentHolding(uint64_t address, uint64_t size) const {
        for (const auto& load : loads_)
            if (within(address, size, load.p_vaddr, load.p_memsz)) return &load;
        return nullptr;
    }

    bool inCode(uint64_t address, uint64_t size) const {
        const Phdr* load = segmentHolding(address, size);
        return load && (load->p_flags & PF_X);
    }
    // The loadable segment holding the `size` bytes at `address` when the
    // loader may write them there, or null.
    const Phdr* writableSegment(uint64_t address, uint64_t size, bool textRelocations) const {
        const Phdr* load = segmentHolding(address, size);
        return load && (textRelocations || (load->p_flags & PF_W)) ? load : nullptr;
    }
    bool writable(uint64_t address, uint64_t size, bool textRelocations) const {
        return writableSegment(address, size, textRelocations) != nullptr;
    }

    // Whether `address` lies in the loaded image, from the lowest loadable
    // address to the end of the highest segment (a pointer just past the
    // image's last object is sound).
    bool inImage(uint64_t address) const {
        return !loads_.empty() && address >= loads_.front().p_vaddr &&
               address - loads_.front().p_vaddr <=
                   loads_.back().p_vaddr + loads_.back().p_memsz - loads_.front().p_vaddr;
    }

    // The word the loaded file holds at `address` before relocation: its file
    // bytes, zeros past them. The memory of `load` holds the word (the caller
    // has checked).
    Addr loadedWord(const Phdr& load, uint64_t address) const {
        const uint64_t at = address - load.p_vaddr;
        if (at + sizeof(Addr) <= load.p_filesz) return read<Addr>(load.p_offset + at);
        unsigned char bytes[sizeof(Addr)] = {};
        for (uint64_t i = 0; i < sizeof(Addr); ++i)
            if (at + i < load.p_filesz) bytes[i] = static_cast<unsigned char>(image_[load.p_offset + at + i]);
        Addr word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    Addr loadedWord(uint64_t address) const {
        const Phdr* load = segmentHolding(address, sizeof(Addr));
        return load ? loadedWord(*load, address) : 0;
    }

private:
    std::span<const std::byte> image_;
    std::vector<Phdr> loads_;
};

// The addend of a relocation: in the entry (RELA), or the word already at
// the place it writes (REL), which the caller has checked lies in the loaded
// memory.
uint64_t addendOf(const Layout&, const ElfW(Rela) & entry) { return entry.r_addend; }
[[maybe_unused]] uint64_t addendOf(const Layout& layout, const ElfW(Rel) & entry) {
    return layout.loadedWord(entry.r_offset);
}

// The refusal of a relative relocation (`what` names it) that makes the word
// at `address` point outside the loaded image: the loader adds the load
// address and the code then follows a wild pointer.
std::string pointsOutside(const std::string& what, uint64_t address) {
    return what + " makes the word at address " + n(address) + " point outside the loaded image";
}

Problem headerProblem(std::span<const std::byte> image) {
    const uint64_t size = image.size();
    if (size == 0) return "it is empty";
    if (std::memcmp(image.data(), ELFMAG, std::min<uint64_t>(size, SELFMAG)) != 0)
        return "it is not an ELF shared object (it does not start with the ELF signature)";
    if (size < EI_NIDENT) return outside({0, sizeof(Ehdr)}, size, "ELF header");

    const auto ident = [&](int i) { return static_cast<unsigned char>(image[i]); };
    if (ident(EI_CLASS) != OUR_CLASS) {
        if (ident(EI_CLASS) == ELFCLASS32 || ident(EI_CLASS) == ELFCLASS64)
            return std::string("it is built for another machine: it is a ") +
                   (ident(EI_CLASS) == ELFCLASS32 ? "32" : "64") + "-bit ELF file, this host loads " +
                   (OUR_CLASS == ELFCLASS32 ? "32" : "64") + "-bit ones";
        return "it is not a valid ELF file: unknown ELF class " + n(ident(EI_CLASS));
    }
    if (ident(EI_DATA) != OUR_DATA) {
        if (ident(EI_DATA) == ELFDATA2LSB || ident(EI_DATA) == ELFDATA2MSB)
            return std::string("it is built for another machine: it is ") +
                   (ident(EI_DATA) == ELFDATA2LSB ? "little" : "big") + "-endian, this host is " +
                   (OUR_DATA == ELFDATA2LSB ? "little" : "big") + "-endian";
        return "it is not a valid ELF file: unknown ELF byte order " + n(ident(EI_DATA));
    }
    if (ident(EI_VERSION) != EV_CURRENT)
        return "it is not a valid ELF file: unknown ELF version " + n(ident(EI_VERSION));
    if (size < sizeof(Ehdr)) return outside({0, sizeof(Ehdr)}, size, "ELF header");

    Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (header.e_type != ET_DYN) return "it is not an ELF shared object: it is " + typeName(header.e_type);
    if (header.e_machine != OUR_MACHINE)
        return "it is built for another machine: " + machineName(header.e_machine) + ", this host is " +
               machineName(OUR_MACHINE);
    if (header.e_version != EV_CURRENT) return "it is not a valid ELF file: unknown ELF version " + n(header.e_version);
    if (header.e_ehsize != sizeof(Ehdr))
        return "it is not a valid ELF file: its ELF header size is " + n(header.e_ehsize) + ", not " + n(sizeof(Ehdr));
    if (header.e_phentsize != sizeof(Phdr))
        return "it is not a valid ELF file: its program header size is " + n(header.e_phentsize) + ", not " +
               n(sizeof(Phdr));
    return std::nullopt;
}

// The program header table, and every range the headers give checked against
// the file's size. Counts too large for the ELF header live in the first
// section header.
Problem tableProblem(std::span<const std::byte> image, const Ehdr& header, std::vector<Phdr>& segments,
                     uint64_t& sections) {
    const uint64_t size = image.size();
    uint64_t phnum = header.e_phnum;
    uint64_t shnum = header.e_shnum;
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Shdr))
            return "it is not a valid ELF file: its section header size is " + n(header.e_shentsize) + ", not " +
                   n(sizeof(Shdr));
        if (phnum == PN_XNUM || shnum == 0) {
            if (auto problem = outside({header.e_shoff, sizeof(Shdr)}, size, "section header table")) return problem;
            Shdr first;
            std::memcpy(&first, image.data() + header.e_shoff, sizeof first);
            if (phnum == PN_XNUM) phnum = first.sh_info;
            if (shnum == 0) shnum = first.sh_size;
        }
    }

    if (phnum == 0) return "it is not a loadable shared object: it has no program headers";
    if (auto problem = outside({header.e_phoff, phnum * sizeof(Phdr)}, size, "program header table")) return problem;
    segments.resize(phnum);
    std::memcpy(segments.data(), image.data() + header.e_phoff, phnum * sizeof(Phdr));
    bool loadable = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const auto& segment = segments[i];
        loadable = loadable || segment.p_type == PT_LOAD;
        // Every segment with file bytes, and every loadable one (the loader maps the page at its offset).
        if (segment.p_filesz == 0 && segment.p_type != PT_LOAD) continue;
        if (auto problem = outside({segment.p_offset, segment.p_filesz}, size, "segment " + n(i))) return problem;
    }
    if (!loadable) return "it is not a loadable shared object: it has no loadable segment";
    if (header.e_shoff != 0)
        if (auto problem = outside({header.e_shoff, bytesOf(shnum, sizeof(Shdr))}, size, "section header table"))
            return problem;
    sections = header.e_shoff != 0 ? shnum : 0;
    return std::nullopt;
}

// The loadable segments: each consistent, in address order, none overlapping
// another. The loader maps them as one span from the first to the last and
// needs each one's file offset and address to agree within a page.
Problem loadsProblem(const std::vector<Phdr>& segments, std::vector<Phdr>& loads) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    uint64_t previous = 0;
    for (uint64_t i = 0; i < segments.size(); ++i) {
        const auto& load = segments[i];
        if (load.p_type != PT_LOAD) continue;
        const std::string name = "segment " + n(i);
        if (load.p_filesz > load.p_memsz)
            return name + " holds " + n(load.p_filesz) + " file bytes in " + n(load.p_memsz) + " bytes of memory";
        if (load.p_memsz > UINT64_MAX - load.p_vaddr) return name + " ends past the end of the address space";
        if (load.p_align > 1 && (load.p_align & (load.p_align - 1)) != 0)
            return name + "'s alignment " + n(load.p_align) + " is not a power of two";
        const uint64_t align = std::max<uint64_t>(load.p_align, page);
        if ((load.p_vaddr - load.p_offset) % align != 0)
            return name + "'s address and file offset disagree within its " + n(align) + "-byte alignment";
        if (!loads.empty()) {
            const auto& last = loads.back();
            if (load.p_vaddr < last.p_vaddr)
                return "the loadable segments are out of address order: " + name + " lies below segment " + n(previous);
            if (load.p_vaddr - last.p_vaddr < last.p_memsz) return name + " overlaps segment " + n(previous);
        }
        loads.push_back(load);
        previous = i;
    }
    return std::nullopt;
}

// Whether the pages the loader makes read-only after relocation belong to one
// loadable segment. The loader rounds both ends of the range down to whole
// pages, so the range may run on to the end of its segment's last page, as
// LLD pads it.
bool relroInPlace(const Layout& layout, const Phdr& relro) {
    const Phdr* load = layout.segmentHolding(relro.p_vaddr, 0);
    if (!load || relro.p_memsz > UINT64_MAX - relro.p_vaddr) return false;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t loadEnd = load->p_vaddr + load->p_memsz;  // checked not to wrap
    // In page numbers: the page where the range ends against the segment's end page.
    return (relro.p_vaddr + relro.p_memsz) / page <= loadEnd / page + (loadEnd % page != 0);
}

// Where one of the other segments the loader reads must lie.
Problem segmentPlaceProblem(const Layout& layout, const Phdr& segment) {
    const auto powerOfTwo = [](uint64_t align) { return align <= 1 || (align & (align - 1)) == 0; };
    switch (segment.p_type) {
        case PT_DYNAMIC:
            if (segment.p_vaddr % alignof(Dyn) != 0)
                return "the dynamic segment is not aligned to " + n(alignof(Dyn)) + " bytes";
            if (!layout.fileOffset(segment.p_vaddr, segment.p_filesz))
                return "the dynamic segment lies outside the file bytes of the loadable segments";
            if (DYNAMIC_WRITTEN && !layout.writable(segment.p_vaddr, segment.p_filesz, false))
                return "the dynamic segment lies in a loadable segment that is not writable";
            return std::nullopt;
        case PT_TLS:
            if (segment.p_filesz > segment.p_memsz) return "the thread-local segment holds more file bytes than memory";
            if (!powerOfTwo(segment.p_align))
                return "the thread-local segment's alignment " + n(segment.p_align) + " is not a power of two";
            if (!layout.fileOffset(segment.p_vaddr, segment.p_filesz))
                return "the thread-local segment lies outside the file bytes of the loadable segments";
            return std::nullopt;
        case PT_GNU_RELRO:
            if (!relroInPlace(layout, segment))
                return "the segment made read-only after relocation lies outside the loadable segments";
            return std::nullopt;
        case PT_GNU_EH_FRAME:
            if (!layout.fileOffset(segment.p_vaddr, segment.p_memsz))
                return "the unwind table segment lies outside the file bytes of the loadable segments";
            return std::nullopt;
        case PT_GNU_PROPERTY:
            if (!layout.fileOffset(segment.p_vaddr, segment.p_memsz))
                return "the property note segment lies outside the file bytes of the loadable segments";
            return std::nullopt;
        case PT_INTERP:
            if (segment.p_filesz == 0 || layout.read<char>(segment.p_offset + segment.p_filesz - 1) != '\0')
                return "the interpreter segment does not hold a terminated file name";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The segments besides the loadable ones: one dynamic segment, at most one
// each of the interpreter, program header and thread-local ones, and each
// where the loader (or an unwinder walking the loaded objects) reads it.
Problem segmentsProblem(const Ehdr& header, const std::vector<Phdr>& segments, const Layout& layout) {
    const struct Single {
        uint32_t type;
        const char* what;
    } singles[] = {
        {PT_DYNAMIC, "dynamic"}, {PT_INTERP, "interpreter"}, {PT_PHDR, "program header"}, {PT_TLS, "thread-local"}};
    for (const auto& single : singles) {
        const auto count = std::count_if(segments.begin(), segments.end(),
                                         [&](const Phdr& segment) { return segment.p_type == single.type; });
        if (count > 1) return "it has " + n(count) + " " + single.what + " segments";
    }
    for (const auto& segment : segments) {
        // The loader takes this address as the program header table of the loaded file.
        if (segment.p_type == PT_PHDR &&
            layout.fileOffset(segment.p_vaddr, segments.size() * sizeof(Phdr)) != header.e_phoff)
            return "the program header segment does not give the address of the program header table";
        if (auto problem = segmentPlaceProblem(layout, segment)) return problem;
    }
    return std::nullopt;
}

// The dynamic section's entries up to its end marker; the loader looks up the
// last of each tag.
struct Dynamic {
    std::vector<Dyn> entries;

    std::optional<uint64_t> value(int64_t tag) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->d_tag == tag) return it->d_un.d_val;
        return std::nullopt;
    }
};

// A slot of a start-up or shutdown function list: the loader calls the
// address a relocation writes there.
struct FunctionSlot {
    enum class Source { NONE, RELATIVE, SYMBOL, OTHER } source = Source::NONE;
    uint64_t value = 0;  // RELATIVE: the address relative to the load address; SYMBOL: the addend
    uint64_t symbol = 0;
};

struct FunctionList {
    const char* what;
    uint64_t address;
    std::vector<FunctionSlot> slots;
};

// What the checks of the dynamic section share.
struct DynamicContext {
    const Layout& layout;
    const Dynamic& dynamic;
    uint64_t stringsAt = 0;  // image offset of the string table
    uint64_t stringsSize = 0;
    uint64_t symbolCount = 0;      // symbols a lookup through the hash tables may reach
    bool textRelocations = false;  // relocations may write into segments that are not writable
    // The highest symbol a relocation names (plus one), and which relocation:
    // the symbol table must hold it too, although no table says so.
    uint64_t relocationSymbols = 0;
    uint64_t relocationEntry = 0;
    const char* relocationTable = nullptr;
    std::vector<FunctionList> functionLists{};
};

// The function list slot a relocation writes, or null.
FunctionSlot* functionSlot(DynamicContext& context, uint64_t address) {
    for (auto& list : context.functionLists)
        if (within(address, sizeof(Addr), list.address, list.slots.size() * sizeof(Addr)) &&
            (address - list.address) % sizeof(Addr) == 0)
            return &list.slots[(address - list.address) / sizeof(Addr)];
    return nullptr;
}

Problem readDynamic(const Layout& layout, const Phdr& segment, Dynamic& dynamic) {
    const uint64_t at = *layout.fileOffset(segment.p_vaddr, segment.p_filesz);
    for (uint64_t i = 0; i < segment.p_filesz / sizeof(Dyn); ++i) {
        const auto entry = layout.read<Dyn>(at + i * sizeof(Dyn));
        if (entry.d_tag == DT_NULL) {
            if (dynamic.entries.empty()) return "it is empty";
            return std::nullopt;
        }
        dynamic.entries.push_back(entry);
    }
    return "it has no end marker within its segment";
}

// A table the dynamic section points to: where, how large and of what entry size.
struct TableTags {
    int64_t address;
    int64_t size;
    int64_t entrySize;  // DT_NULL: no entry size tag
    uint64_t entryBytes;
    const char* what;
    bool functions;  // a list of functions the loader calls
};

constexpr TableTags TABLES[] = {
    {RELOC_TABLE, RELOC_SIZE, RELOC_ENTRY, sizeof(Reloc), "relocation table", false},
    {DT_JMPREL, DT_PLTRELSZ, DT_NULL, sizeof(Reloc), "PLT relocation table", false},
    {DT_RELR, DT_RELRSZ, DT_RELRENT, sizeof(Relr), "packed relocation table", false},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_NULL, sizeof(Addr), "start-up function list", true},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, DT_NULL, sizeof(Addr), "shutdown function list", true},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, DT_NULL, sizeof(Addr), "pre-start-up function list", true},
};

// Tags the loader reads without checking that their partners are there.
Problem tagsProblem(const Dynamic& dynamic) {
    if (!dynamic.value(DT_STRTAB)) return "it names no string table";
    if (!dynamic.value(DT_STRSZ)) return "it gives no size for its string table";
    if (!dynamic.value(DT_SYMTAB)) return "it names no symbol table";
    if (!dynamic.value(DT_GNU_HASH) && !dynamic.value(DT_HASH)) return "it names no symbol hash table";
    if (const auto entry = dynamic.value(DT_SYMENT); entry && *entry != sizeof(Sym))
        return "its symbol entry size is " + n(*entry) + ", not " + n(sizeof(Sym));
    for (const auto& table : TABLES) {
        const std::string what = table.what;
        // A size without its table is what is left when the table's tag was lost.
        if (!dynamic.value(table.address)) {
            if (dynamic.value(table.size)) return "it gives a size but no address for its " + what;
            continue;
        }
        const auto size = dynamic.value(table.size);
        if (!size) return "it gives no size for its " + what;
        if (*size % table.entryBytes != 0)
            return "its " + what + "'s size " + n(*size) + " is not a whole number of " + n(table.entryBytes) +
                   "-byte entries";
        if (table.entrySize == DT_NULL) continue;
        const auto entry = dynamic.value(table.entrySize);
        if (!entry) return "it gives no entry size for its " + what;
        if (*entry != table.entryBytes)
            return "its " + what + "'s entry size is " + n(*entry) + ", not " + n(table.entryBytes);
    }
    if (dynamic.value(RELOC_COUNT) && !dynamic.value(RELOC_TABLE))
        return "it counts relative relocations but names no relocation table";
    // With versions listed, the loader reads the version of each symbol.
    if ((dynamic.value(DT_VERNEED) || dynamic.value(DT_VERDEF)) && !dynamic.value(DT_VERSYM))
        return "it lists versions but not the versions of its symbols";
    // The loader applies the PLT relocations when the kind tag is there, and only then.
    const auto kind = dynamic.value(DT_PLTREL);
    if (kind.has_value() != dynamic.value(DT_JMPREL).has_value())
        return kind ? "it gives a kind but no address for its PLT relocation table"
                    : "it gives no kind for its PLT relocation table";
    if (kind && *kind != static_cast<uint64_t>(RELOC_TABLE))
        return "its PLT relocations are of kind " + n(*kind) + ", not " + n(RELOC_TABLE);
    return std::nullopt;
}

// The string table ends in a NUL, so every name that starts inside it ends inside it.
Problem stringsProblem(DynamicContext& context) {
    const auto& dynamic = context.dynamic;
    const uint64_t size = *dynamic.value(DT_STRSZ);
    const auto at = context.layout.fileOffset(*dynamic.value(DT_STRTAB), size);
    if (!at) return "its string table lies outside the file bytes of the loadable segments";
    if (size == 0 || context.layout.read<char>(*at + size - 1) != '\0')
        return "its string table does not end with a terminated string";
    context.stringsAt = *at;
    context.stringsSize = size;
    for (const auto& entry : dynamic.entries) {
        const char* what = entry.d_tag == DT_NEEDED                                  ? "needed library"
                           : entry.d_tag == DT_SONAME                                ? "own name"
                           : entry.d_tag == DT_RPATH                                 ? "library search path"
                           : entry.d_tag == DT_RUNPATH                               ? "library search path"
                           : entry.d_tag == DT_AUXILIARY || entry.d_tag == DT_FILTER ? "filter library"
                                                                                     : nullptr;
        if (what && entry.d_un.d_val >= size) return std::string("the name of its ") + what + " lies past its strings";
    }
    return std::nullopt;
}

// The GNU hash table: a header, a filter of whole words, buckets, and chains
// that run from the first hashed symbol to a word with its low bit set. The
// loader takes the bucket word modulo the bucket count and the filter index
// modulo the filter size (a power of two). Sets the symbol count it implies.
Problem gnuHashProblem(DynamicContext& context, uint64_t address) {
    const auto& layout = context.layout;
    const std::string outsideBytes = "its GNU hash table lies outside the file bytes of the loadable segments";
    if (address % alignof(Addr) != 0) return "its GNU hash table is not aligned to " + n(alignof(Addr)) + " bytes";
    const auto header = layout.fileOffset(address, 16);
    if (!header) return outsideBytes;
    const uint32_t buckets = layout.read<uint32_t>(*header);
    const uint32_t firstHashed = layout.read<uint32_t>(*header + 4);
    const uint32_t filterWords = layout.read<uint32_t>(*header + 8);
    if (buckets == 0) return "its GNU hash table has no buckets";
    if (filterWords == 0 || (filterWords & (filterWords - 1)) != 0)
        return "its GNU hash table's filter size " + n(filterWords) + " is not a power of two";
    const uint64_t bucketsAt = address + 16 + uint64_t{filterWords} * sizeof(Addr);
    const uint64_t chainsAt = bucketsAt + uint64_t{buckets} * 4;
    if (chainsAt < address) return outsideBytes;
    const auto table = layout.fileOffset(address, chainsAt - address);
    if (!table) return outsideBytes;
    uint32_t highest = 0;
    for (uint64_t i = 0; i < buckets; ++i) {
        const uint32_t first = layout.read<uint32_t>(*table + (bucketsAt - address) + i * 4);
        if (first != 0 && first < firstHashed)
            return "its GNU hash table's bucket " + n(i) + " starts below its first hashed symbol";
        highest = std::max(highest, first);
    }
    context.symbolCount = firstHashed;
    if (highest == 0) return std::nullopt;
    // A chain runs to the first end mark at or after its start: the highest bucket's runs furthest.
    for (uint64_t symbol = highest;; ++symbol) {
        const auto word = layout.fileOffset(chainsAt + (symbol - firstHashed) * 4, 4);
        if (!word) return "its GNU hash table's chains run past the file bytes of the loadable segments";
        if (layout.read<uint32_t>(*word) & 1) {
            context.symbolCount = symbol + 1;
            return std::nullopt;
        }
    }
}

// The symbol table must hold `count` symbols for the lookups to stay inside it.
Problem symbolTableProblem(const DynamicContext& context, uint64_t count) {
    const uint64_t address = *context.dynamic.value(DT_SYMTAB);
    if (address % alignof(Sym) != 0) return "its symbol table is not aligned to " + n(alignof(Sym)) + " bytes";
    if (!context.layout.fileOffset(address, bytesOf(count, sizeof(Sym))))
        return "its symbol table (" + n(count) + " symbols) lies outside the file bytes of the loadable segments";
    return std::nullopt;
}

// The older hash table: bucket and chain counts, buckets, then one chain
// entry per symbol. A lookup follows a chain until index 0, so every index
// lies below the chain count and no chain meets itself or another.
Problem sysvHashProblem(DynamicContext& context, uint64_t address) {
    const auto& layout = context.layout;
    const std::string outsideBytes = "its hash table lies outside the file bytes of the loadable segments";
    if (address % sizeof(HashWord) != 0) return "its hash table is not aligned to " + n(sizeof(HashWord)) + " bytes";
    const auto header = layout.fileOffset(address, 2 * sizeof(HashWord));
    if (!header) return outsideBytes;
    const uint64_t buckets = layout.read<HashWord>(*header);
    const uint64_t chains = layout.read<HashWord>(*header + sizeof(HashWord));
    if (buckets == 0) return "its hash table has no buckets";
    uint64_t words;
    if (__builtin_add_overflow(buckets, chains, &words) || __builtin_add_overflow(words, 2, &words)) words = UINT64_MAX;
    const auto table = layout.fileOffset(address, bytesOf(words, sizeof(HashWord)));
    if (!table) return outsideBytes;
    if (auto problem = symbolTableProblem(context, chains)) return problem;
    const auto entry = [&](uint64_t i) { return uint64_t{layout.read<HashWord>(*table + (2 + i) * sizeof(HashWord))}; };
    std::vector<bool> reached(chains);
    for (uint64_t bucket = 0; bucket < buckets; ++bucket) {
        for (uint64_t symbol = entry(bucket); symbol != 0; symbol = entry(buckets + symbol)) {
            if (symbol >= chains) return "its hash table names symbol " + n(symbol) + " of " + n(chains);
            if (reached[symbol]) return "its hash table's chains run into each other";
            reached[symbol] = true;
        }
    }
    context.symbolCount = std::max(context.symbolCount, chains);
    return std::nullopt;
}

// The symbols that lookups and relocations reach: each one's name lies in the
// string table, a defined function in code and a defined object in the loaded
// memory (the host calls MP_GetFactory through its symbol).
Problem symbolsProblem(DynamicContext& context) {
    if (context.relocationSymbols > context.symbolCount) {
        if (symbolTableProblem(context, context.relocationSymbols))
            return "entry " + n(context.relocationEntry) + " of its " + context.relocationTable + " names symbol " +
                   n(context.relocationSymbols - 1) + ", outside the file bytes of the loadable segments";
        context.symbolCount = context.relocationSymbols;
    }
    if (auto problem = symbolTableProblem(context, context.symbolCount)) return problem;
    const auto& layout = context.layout;
    const uint64_t at = *layout.fileOffset(*context.dynamic.value(DT_SYMTAB), context.symbolCount * sizeof(Sym));
    for (uint64_t i = 0; i < context.symbolCount; ++i) {
        const auto symbol = layout.read<Sym>(at + i * sizeof(Sym));
        if (symbol.st_name >= context.stringsSize) return "the name of its symbol " + n(i) + " lies past its strings";
        if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE) continue;
        const unsigned type = symbol.st_info & 0xf;
        if ((type == STT_FUNC || type == STT_GNU_IFUNC) && !layout.inCode(symbol.st_value, symbol.st_size))
            return "its function symbol " + n(i) + " lies outside its code";
        if (type == STT_OBJECT && !layout.segmentHolding(symbol.st_value, symbol.st_size))
            return "its data symbol " + n(i) + " lies outside the loadable segments";
    }
    return std::nullopt;
}

// The version records hang off each other by byte offsets; the loader
// follows them until an offset of 0 and sizes its version array by the
// highest index they name. Index space is 15 bits, which bounds the walk.
constexpr uint64_t MAX_VERSION_RECORDS = 1 << 16;

bool neededLibrary(const DynamicContext& context, std::string_view name) {
    return std::any_of(context.dynamic.entries.begin(), context.dynamic.entries.end(), [&](const Dyn& entry) {
        return entry.d_tag == DT_NEEDED && context.layout.string(context.stringsAt + entry.d_un.d_val) == name;
    });
}

template <typename Record>
std::optional<Record> versionRecord(const Layout& layout, uint64_t address) {
    if (address % 4 != 0) return std::nullopt;
    const auto at = layout.fileOffset(address, sizeof(Record));
    if (!at) return std::nullopt;
    return layout.read<Record>(*at);
}

Problem neededVersionsProblem(const DynamicContext& context, uint64_t address, uint64_t& records, uint32_t& highest) {
    const std::string misplaced = "its needed versions lie outside the file bytes of the loadable segments";
    for (;;) {
        const auto need = versionRecord<Verneed>(context.layout, address);
        if (!need || ++records > MAX_VERSION_RECORDS) return misplaced;
        if (need->vn_file >= context.stringsSize) return "the library name of a needed version lies past its strings";
        // The loader asserts (killing the process) that the library is one it loaded for this file.
        if (!neededLibrary(context, context.layout.string(context.stringsAt + need->vn_file)))
            return "it needs versions of a library it does not name as needed";
        for (uint64_t at = address + need->vn_aux;;) {
            const auto aux = versionRecord<Vernaux>(context.layout, at);
            if (!aux || ++records > MAX_VERSION_RECORDS) return misplaced;
            if (aux->vna_name >= context.stringsSize) return "the name of a needed version lies past its strings";
            highest = std::max<uint32_t>(highest, aux->vna_other & 0x7fff);
            if (aux->vna_next == 0) break;
            at += aux->vna_next;
        }
        if (need->vn_next == 0) return std::nullopt;
        address += need->vn_next;
    }
}

Problem definedVersionsProblem(const DynamicContext& context, uint64_t address, uint64_t& records, uint32_t& highest) {
    const std::string misplaced = "its defined versions lie outside the file bytes of the loadable segments";
    for (;;) {
        const auto definition = versionRecord<Verdef>(context.layout, address);
        if (!definition || ++records > MAX_VERSION_RECORDS) return misplaced;
        highest = std::max<uint32_t>(highest, definition->vd_ndx & 0x7fff);
        const auto aux = versionRecord<Verdaux>(context.layout, address + definition->vd_aux);
        if (!aux) return misplaced;
        if (aux->vda_name >= context.stringsSize) return "the name of a defined version lies past its strings";
        if (definition->vd_next == 0) return std::nullopt;
        address += definition->vd_next;
    }
}

// The version of each symbol indexes the loader's version array.
Problem versionsProblem(const DynamicContext& context) {
    const auto& dynamic = context.dynamic;
    uint64_t records = 0;
    uint32_t highest = 0;
    if (const auto need = dynamic.value(DT_VERNEED))
        if (auto problem = neededVersionsProblem(context, *need, records, highest)) return problem;
    if (const auto definition = dynamic.value(DT_VERDEF))
        if (auto problem = definedVersionsProblem(context, *definition, records, highest)) return problem;
    const auto versions = dynamic.value(DT_VERSYM);
    if (!versions) return std::nullopt;
    if (*versions % 2 != 0) return "its symbol versions are not aligned to 2 bytes";
    const auto at = context.layout.fileOffset(*versions, bytesOf(context.symbolCount, 2));
    if (!at) return "its symbol versions lie outside the file bytes of the loadable segments";
    for (uint64_t i = 0; i < context.symbolCount; ++i) {
        const uint32_t version = context.layout.read<uint16_t>(*at + i * 2) & 0x7fff;
        if (version > highest)
            return "its symbol " + n(i) + " has version " + n(version) + ", beyond the " + n(highest) +
                   " versions it lists";
    }
    return std::nullopt;
}

// One relocation table: each entry writes inside a writable segment, a
// relative one points inside the loaded image, a resolver it calls lies in
// code, and the symbol it names counts for the
// symbol table. The loader applies the first `relative` entries of the main
// table as relative ones and asserts (killing the process) that they are.
Problem relocationTableProblem(DynamicContext& context, uint64_t address, uint64_t size, uint64_t relative,
                               const char* what) {
    const auto& layout = context.layout;
    if (address % alignof(Reloc) != 0)
        return std::string("its ") + what + " is not aligned to " + n(alignof(Reloc)) + " bytes";
    const auto at = layout.fileOffset(address, size);
    if (!at) return std::string("its ") + what + " lies outside the file bytes of the loadable segments";
    for (uint64_t i = 0; i < size / sizeof(Reloc); ++i) {
        const auto entry = layout.read<Reloc>(*at + i * sizeof(Reloc));
        const uint64_t symbol = relocationSymbol(entry.r_info);
        const uint32_t type = relocationType(entry.r_info);
        const auto name = [&] { return "entry " + n(i) + " of its " + what; };
        if (symbol >= context.relocationSymbols) {
            context.relocationSymbols = symbol + 1;
            context.relocationEntry = i;
            context.relocationTable = what;
        }
        if (i < relative && RELATIVE_RELOCATION != UINT32_MAX && type != RELATIVE_RELOCATION)
            return name() + " is counted as relative but is of type " + n(type);
        if (i >= relative && type == COPY_RELOCATION) return name() + " is a copy relocation, which only programs have";
        const uint64_t width = i < relative ? sizeof(Addr) : relocationWidth(type);
        if (width != 0 && !layout.writable(entry.r_offset, width, context.textRelocations))
            return name() + " writes outside the writable segments";
        if (i >= relative && type == RESOLVER_RELOCATION && !layout.inCode(addendOf(layout, entry), 1))
            return name() + " calls a resolver outside its code";
        const bool isRelative = i < relative || type == RELATIVE_RELOCATION;
        if (isRelative && !layout.inImage(addendOf(layout, entry))) return pointsOutside(name(), entry.r_offset);
        if (FunctionSlot* slot = functionSlot(context, entry.r_offset)) {
            const uint64_t addend = addendOf(layout, entry);
            if (isRelative)
                *slot = {FunctionSlot::Source::RELATIVE, addend, 0};
            else
                *slot = {symbol != 0 ? FunctionSlot::Source::SYMBOL : FunctionSlot::Source::OTHER, addend, symbol};
        }
    }
    return std::nullopt;
}

// Packed relative relocations: an even word is an address to relocate, an
// odd word a bitmap of the 63 words after the last one relocated. Each
// relocated word lies in a writable segment and points inside the loaded
// image.
Problem packedRelocationsProblem(DynamicContext& context, uint64_t address, uint64_t size) {
    const auto& layout = context.layout;
    const std::string what = "its packed relocation table";
    if (address % alignof(Relr) != 0) return what + " is not aligned to " + n(alignof(Relr)) + " bytes";
    const auto at = layout.fileOffset(address, size);
    if (!at) return what + " lies outside the file bytes of the loadable segments";
    // A relocated word holds an address relative to the load address.
    const auto relocate = [&](uint64_t i, uint64_t target) -> Problem {
        const auto entry = [&] { return "entry " + n(i) + " of " + what; };
        const Phdr* load = layout.writableSegment(target, sizeof(Addr), context.textRelocations);
        if (!load) return entry() + " writes outside the writable segments";
        const uint64_t pointer = layout.loadedWord(*load, target);
        if (!layout.inImage(pointer)) return pointsOutside(entry(), target);
        if (FunctionSlot* slot = functionSlot(context, target)) *slot = {FunctionSlot::Source::RELATIVE, pointer, 0};
        return std::nullopt;
    };
    std::optional<uint64_t> next;
    for (uint64_t i = 0; i < size / sizeof(Relr); ++i) {
        const uint64_t word = layout.read<Relr>(*at + i * sizeof(Relr));
        if ((word & 1) == 0) {
            if (auto problem = relocate(i, word)) return problem;
            next = word + sizeof(Addr);
            continue;
        }
        if (!next) return what + " starts with a bitmap";
        for (unsigned bit = 1; bit < 8 * sizeof(Relr); ++bit)
            if ((word >> bit) & 1)
                if (auto problem = relocate(i, *next + (bit - 1) * sizeof(Addr))) return problem;
        *next += (8 * sizeof(Relr) - 1) * sizeof(Addr);
    }
    return std::nullopt;
}

Problem relocationsProblem(DynamicContext& context) {
    const auto& dynamic = context.dynamic;
    if (const auto table = dynamic.value(RELOC_TABLE)) {
        const uint64_t size = *dynamic.value(RELOC_SIZE);
        const uint64_t relative = dynamic.value(RELOC_COUNT).value_or(0);
        if (auto problem = relocationTableProblem(context, *table, size, relative, "relocation table")) return problem;
    }
    if (const auto table = dynamic.value(DT_JMPREL))
        if (auto problem =
                relocationTableProblem(context, *table, *dynamic.value(DT_PLTRELSZ), 0, "PLT relocation table"))
            return problem;
    if (const auto table = dynamic.value(DT_RELR))
        if (auto problem = packedRelocationsProblem(context, *table, *dynamic.value(DT_RELRSZ))) return problem;
    return std::nullopt;
}

// The start-up and shutdown functions the loader calls, and the lists it
// reads them from, which lie in the file.
Problem functionListsProblem(DynamicContext& context) {
    const auto& dynamic = context.dynamic;
    for (const auto& [tag, what] : {std::pair{DT_INIT, "start-up function"}, {DT_FINI, "shutdown function"}})
        if (const auto function = dynamic.value(tag); function && !context.layout.inCode(*function, 1))
            return std::string("its ") + what + " lies outside its code";
    for (const auto& table : TABLES) {
        if (!table.functions) continue;
        const auto address = dynamic.value(table.address);
        if (!address) continue;
        if (*address % alignof(Addr) != 0)
            return std::string("its ") + table.what + " is not aligned to " + n(alignof(Addr)) + " bytes";
        const uint64_t size = *dynamic.value(table.size);
        if (!context.layout.fileOffset(*address, size))
            return std::string("its ") + table.what + " lies outside the file bytes of the loadable segments";
        context.functionLists.push_back({table.what, *address, std::vector<FunctionSlot>(size / sizeof(Addr))});
    }
    return std::nullopt;
}

// Every slot of the function lists is relocated (its bytes in the file are
// not an address the loaded file can use) to a function in code, where the
// relocation says which.
Problem functionTargetsProblem(const DynamicContext& context) {
    if (RELATIVE_RELOCATION == UINT32_MAX) return std::nullopt;  // a machine whose relocation kinds are not read here
    const auto& layout = context.layout;
    const uint64_t symbols = *layout.fileOffset(*context.dynamic.value(DT_SYMTAB), context.symbolCount * sizeof(Sym));
    for (const auto& list : context.functionLists) {
        for (uint64_t i = 0; i < list.slots.size(); ++i) {
            const auto& slot = list.slots[i];
            const std::string name = std::string("entry ") + n(i) + " of its " + list.what;
            if (slot.source == FunctionSlot::Source::NONE) return name + " is not relocated";
            uint64_t target = slot.value;
            if (slot.source == FunctionSlot::Source::SYMBOL) {
                const auto symbol = layout.read<Sym>(symbols + slot.symbol * sizeof(Sym));
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE) continue;  // another file's
                target = symbol.st_value + slot.value;
            } else if (slot.source == FunctionSlot::Source::OTHER) {
                continue;
            }
            if (!layout.inCode(target, 1)) return name + " lies outside its code";
        }
    }
    return std::nullopt;
}

// A position-independent program is an ELF shared object too; the loader
// refuses to load one into a process.
bool isProgram(const Dynamic& dynamic) { return dynamic.value(DT_FLAGS_1).value_or(0) & DF_1_PIE; }

Problem dynamicProblem(const Layout& layout, const Dynamic& dynamic) {
    if (auto problem = tagsProblem(dynamic)) return problem;
    DynamicContext context{.layout = layout, .dynamic = dynamic};
    const uint64_t flags = dynamic.value(DT_FLAGS).value_or(0);
    context.textRelocations = dynamic.value(DT_TEXTREL).has_value() || (flags & DF_TEXTREL);
    if (auto problem = stringsProblem(context)) return problem;
    if (const auto table = dynamic.value(DT_GNU_HASH))
        if (auto problem = gnuHashProblem(context, *table)) return problem;
    if (const auto table = dynamic.value(DT_HASH))
        if (auto problem = sysvHashProblem(context, *table)) return problem;
    if (auto problem = functionListsProblem(context)) return problem;
    if (auto problem = relocationsProblem(context)) return problem;
    if (auto problem = symbolsProblem(context)) return problem;
    if (auto problem = versionsProblem(context)) return problem;
    return functionTargetsProblem(context);
}

// The linker writes the section headers last, so a copy that ends in zeros
// (an interrupted download into a preallocated file) has an empty last one.
// The loader does not read them, but what it would load may be zeros too.
Problem sectionsProblem(std::span<const std::byte> image, const Ehdr& header, uint64_t sections) {
    if (sections < 2) return std::nullopt;
    Shdr last;
    std::memcpy(&last, image.data() + header.e_shoff + (sections - 1) * sizeof(Shdr), sizeof last);
    if (last.sh_type == SHT_NULL) return "its section headers are damaged (the last one is empty)";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> elfLoadProblem(std::span<const std::byte> image) {
    if (auto problem = headerProblem(image)) return problem;
    Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    std::vector<Phdr> segments;
    uint64_t sections = 0;
    if (auto problem = tableProblem(image, header, segments, sections)) return problem;

    std::vector<Phdr> loads;
    if (auto problem = loadsProblem(segments, loads)) return "its program headers are damaged (" + *problem + ")";
    const Layout layout(image, std::move(loads));
    if (auto problem = segmentsProblem(header, segments, layout))
        return "its program headers are damaged (" + *problem + ")";
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const Phdr& segment) { return segment.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end()) return "it is not a loadable shared object: it has no dynamic segment";
    Dynamic entries;
    auto problem = readDynamic(layout, *dynamic, entries);
    if (!problem && isProgram(entries))
        return "it is not an ELF shared object: it is a program (a position-independent executable)";
    if (!problem) problem = dynamicProblem(layout, entries);
    if (problem) return "its dynamic section is damaged (" + *problem + ")";
    return sectionsProblem(image, header, sections);
}

namespace {

// Reads the file's `size` bytes from the start into `image`; nullopt, or the
// reason. A short read means the file shrank while it was read.
Problem readWhole(int fd, FileImage& image, uint64_t size) {
    // Not zero-filled first: pread writes every byte, and zeroing megabytes
    // costs as much as reading them.
    image.data = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(size));
    image.size = static_cast<size_t>(size);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, image.data.get() + done, static_cast<size_t>(size - done), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::string("it cannot be read: ") + std::strerror(errno);
        if (got == 0) return "it changed while it was checked (it became shorter)";
        done += static_cast<uint64_t>(got);
    }
    return std::nullopt;
}

bool sameContent(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

}  // namespace

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::optional<std::string> openModuleFile(const std::filesystem::path& file, FileDescriptor& fd, struct stat& status) {
    // O_NONBLOCK: a FIFO put in place of the file must not stall the open.
    fd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return "it does not exist";
        return std::string("it cannot be opened: ") + std::strerror(error);
    }
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        fd.reset();
        return std::string("it cannot be read: ") + std::strerror(error);
    }
    if (!S_ISREG(status.st_mode)) {
        fd.reset();
        return S_ISDIR(status.st_mode) ? "it is a folder, not a module file" : "it is not a regular file";
    }
    return std::nullopt;
}

namespace {

uint64_t mixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x100000001b3u;
    return hash ^ (hash >> 29);
}

}  // namespace

void ContentHash::add(std::span<const std::byte> bytes) {
    // Mixed in a local held in a register: the bytes may alias the member,
    // which would otherwise be stored and loaded again for every word.
    uint64_t hash = hash_;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = mixWord(hash, word);
    }
    if (at < bytes.size()) {
        uint64_t tail = 0;
        std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
        hash = mixWord(hash, tail);
    }
    hash_ = hash;
    size_ += bytes.size();
}

uint64_t ContentHash::value() const {
    const uint64_t hash = (hash_ ^ size_) * 0x100000001b3u;
    return hash ^ (hash >> 29);
}

namespace {

Problem sizeProblem(const struct stat& status) {
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size <= MAX_MODULE_FILE_BYTES) return std::nullopt;
    return "it is too large to be a module file (" + n(size) + " bytes, more than " + n(MAX_MODULE_FILE_BYTES) + ")";
}

// A file rewritten while it was read may hold a mixture: nothing of it counts.
Problem changeProblem(int fd, const struct stat& status) {
    struct stat after {};
    if (::fstat(fd, &after) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (!sameContent(status, after)) return "it changed while it was checked";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readModuleFile(int fd, const struct stat& status, FileImage& image) {
    if (auto problem = sizeProblem(status)) return problem;
    if (auto problem = readWhole(fd, image, static_cast<uint64_t>(status.st_size))) return problem;
    return changeProblem(fd, status);
}

std::optional<std::string> hashModuleFile(int fd, const struct stat& status, uint64_t& hash) {
    if (auto problem = sizeProblem(status)) return problem;
    // A whole number of words, small enough to stay in the cache and to come
    // from the allocator's free lists rather than fresh pages.
    constexpr size_t PIECE = 64 << 10;
    const auto piece = std::make_unique_for_overwrite<std::byte[]>(PIECE);
    const auto size = static_cast<uint64_t>(status.st_size);
    ContentHash content;
    for (uint64_t done = 0; done < size;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(PIECE, size - done));
        size_t got = 0;
        while (got < wanted) {
            const ssize_t read = ::pread(fd, piece.get() + got, wanted - got, static_cast<off_t>(done + got));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) return std::string("it cannot be read: ") + std::strerror(errno);
            if (read == 0) return "it changed while it was checked (it became shorter)";
            got += static_cast<size_t>(read);
        }
        content.add({piece.get(), got});
        done += got;
    }
    hash = content.value();
    return changeProblem(fd, status);
}

std::optional<std::string> openedFileProblem(int fd, const struct stat& status) {
    FileImage image;
    if (auto problem = readModuleFile(fd, status, image)) return problem;
    return elfLoadProblem(image.bytes());
}

std::optional<std::string> moduleFileProblem(const std::filesystem::path& file) {
    FileDescriptor fd;
    struct stat status {};
    if (auto problem = openModuleFile(file, fd, status)) return problem;
    return openedFileProblem(fd.get(), status);
}

}  // namespace kvhost
