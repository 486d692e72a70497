// Module files the dynamic loader must never see: cut short at every kind of
// place, patched to another machine or file type, damaged where the loader
// reads (program headers, the dynamic section and its tables), or not files
// at all; and files whose damage only a trial load shows. Each is refused with
// one line naming the file and the reason, and nothing crashes.
//
// KV_CUT_POINTS=<n> sweeps n cut points of each deliverable instead of 64.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sanitizer/asan_interface.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "RelinkedModuleFiles.h"
#include "host/ElfCheck.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/ModuleProbe.h"
#include "tests/host/DamagedModuleFiles.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kvtest::Bytes;
using kvtest::readAt;
using kvtest::writeAt;

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Rela = ElfW(Rela);

Bytes readFile(const fs::path& file) { return kvtest::readBytes(file); }

class Scratch {
public:
    Scratch() { fs::create_directories(dir_); }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

    // Writes `bytes` to dir()/name and returns the path.
    fs::path write(const std::string& name, std::span<const std::byte> bytes) const {
        const fs::path file = dir_ / name;
        kvtest::writeBytes(file, bytes);
        return file;
    }

private:
    fs::path dir_ = fs::temp_directory_path() / ("kvx-module-check-" + std::to_string(::getpid()));
};

// The HostError message of loading `file`, or a failure when it loads.
std::string loadError(const fs::path& file) {
    try {
        ModuleFile loaded(file);
        ADD_FAILURE() << "loaded " << file;
        return {};
    } catch (const HostError& e) {
        return e.what();
    }
}

// The one-line refusal of loading `file`.
std::string refusal(const fs::path& file, const std::string& reason) {
    return "cannot load \"" + file.string() + "\": " + reason;
}

// `bytes` refused both as an image (an exact-size copy, so that a sanitizer
// sees any read past the end) and as a file loaded by ModuleFile, with the
// one-line message `cannot load "<path>": <reason>`.
void expectRefused(const Scratch& scratch, std::span<const std::byte> bytes, const std::string& reason,
                   const std::string& label) {
    SCOPED_TRACE(label);
    const Bytes exact(bytes.begin(), bytes.end());
    EXPECT_EQ(elfLoadProblem(exact).value_or("(passes)"), reason);
    const fs::path file = scratch.write("Refused.kvx", bytes);
    EXPECT_EQ(loadError(file), refusal(file, reason));
}

std::string cutShort(const std::string& what, uint64_t end, uint64_t size) {
    return "it is cut short: its " + what + " ends at byte " + std::to_string(end) + " of a " + std::to_string(size) +
           "-byte file";
}

// The module files linked by other linkers. The tests over them must not pass
// having checked nothing, so callers fail on an empty list with this message.
std::vector<fs::path> relinkedModuleFiles() {
    std::vector<fs::path> files;
    for (const char* const* entry = RELINKED_MODULE_FILES; *entry; ++entry) files.push_back(*entry);
    return files;
}
const char* const NO_RELINKED_FILES =
    "no module files linked by other linkers were built: this machine lacks lld, gold and GNU ld's packed "
    "relative relocations (bash .ci/install-packages.sh installs them; configure again afterwards)";

}  // namespace

TEST(ModuleFileCheck, EveryKindOfCutIsRefusedWithWhereTheFileEnds) {
    const Bytes image = readFile(FAKE_A_KVX);
    ASSERT_GT(image.size(), sizeof(Ehdr));
    const auto header = readAt<Ehdr>(image, 0);
    const uint64_t size = image.size();
    const uint64_t phEnd = header.e_phoff + header.e_phnum * sizeof(Phdr);
    const uint64_t shEnd = header.e_shoff + header.e_shnum * sizeof(Shdr);
    ASSERT_EQ(shEnd, size) << "the linker puts the section headers last";
    // The executable segment: every segment before it in the table ends before it starts.
    int code = -1;
    Phdr text{};
    for (int i = 0; i < header.e_phnum && code < 0; ++i) {
        text = readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr));
        if (text.p_type == PT_LOAD && (text.p_flags & PF_X)) code = i;
    }
    ASSERT_GE(code, 0);
    const uint64_t textEnd = text.p_offset + text.p_filesz;
    uint64_t loadedEnd = 0;  // the end of the last loaded file byte; the unloaded sections follow
    for (int i = 0; i < header.e_phnum; ++i) {
        const auto segment = readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr));
        if (segment.p_type == PT_LOAD) loadedEnd = std::max<uint64_t>(loadedEnd, segment.p_offset + segment.p_filesz);
    }
    ASSERT_LT(loadedEnd, header.e_shoff);

    const struct Case {
        const char* label;
        uint64_t cut;
        std::string reason;
    } cases[] = {
        {"empty", 0, "it is empty"},
        {"inside the ELF signature", 3, cutShort("ELF header", sizeof(Ehdr), 3)},
        {"inside the ELF header", 40, cutShort("ELF header", sizeof(Ehdr), 40)},
        {"inside the program headers", phEnd - sizeof(Phdr) - 5, cutShort("program header table", phEnd, phEnd - 61)},
        {"at the start of the code", text.p_offset,
         cutShort("segment " + std::to_string(code), textEnd, text.p_offset)},
        {"inside the code", textEnd - 1, cutShort("segment " + std::to_string(code), textEnd, textEnd - 1)},
        {"after the loaded segments", loadedEnd + 1, cutShort("section header table", shEnd, loadedEnd + 1)},
        {"inside the section headers", header.e_shoff + 100,
         cutShort("section header table", shEnd, header.e_shoff + 100)},
        {"one byte short", size - 1, cutShort("section header table", shEnd, size - 1)},
    };
    Scratch scratch;
    for (const auto& c : cases)
        expectRefused(scratch, std::span(image).first(c.cut), c.reason, c.label + (" at " + std::to_string(c.cut)));

    // The whole file, and the whole file with bytes after it, load from any folder.
    ModuleFile whole(scratch.write("Whole.kvx", image));
    Bytes longer = image;
    longer.resize(image.size() + 100, std::byte{0x5a});
    ModuleFile padded(scratch.write("Padded.kvx", longer));
    EXPECT_EQ(padded.buildInfo().text, u"Fake build Fake A");
}

TEST(ModuleFileCheck, PatchedHeadersAreRefusedForWhatTheyClaim) {
    const Bytes image = readFile(FAKE_A_KVX);
    const auto header = readAt<Ehdr>(image, 0);
    const uint16_t otherMachine = header.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
    const char* otherName = otherMachine == EM_AARCH64 ? "AArch64" : "x86-64";
    const char* ourName = otherMachine == EM_AARCH64 ? "x86-64" : "AArch64";
    ASSERT_TRUE(header.e_machine == EM_X86_64 || header.e_machine == EM_AARCH64) << "name this machine below";
    const auto firstLoad = [&] {
        for (int i = 0; i < header.e_phnum; ++i)
            if (readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr)).p_type == PT_LOAD) return i;
        return -1;
    }();
    ASSERT_GE(firstLoad, 0);
    const uint64_t loadAt = header.e_phoff + firstLoad * sizeof(Phdr);

    const struct Case {
        const char* label;
        std::function<void(Bytes&)> patch;
        std::string reason;
    } cases[] = {
        {"not ELF", [](Bytes& b) { b[1] = std::byte{'X'}; },
         "it is not an ELF shared object (it does not start with the ELF signature)"},
        {"32-bit", [](Bytes& b) { b[EI_CLASS] = std::byte{ELFCLASS32}; },
         "it is built for another machine: it is a 32-bit ELF file, this host loads 64-bit ones"},
        {"big-endian", [](Bytes& b) { b[EI_DATA] = std::byte{ELFDATA2MSB}; },
         "it is built for another machine: it is big-endian, this host is little-endian"},
        {"unknown class", [](Bytes& b) { b[EI_CLASS] = std::byte{7}; },
         "it is not a valid ELF file: unknown ELF class 7"},
        {"other machine", [&](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_machine), otherMachine); },
         std::string("it is built for another machine: ") + otherName + ", this host is " + ourName},
        {"executable", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_type), ET_EXEC); },
         "it is not an ELF shared object: it is an executable"},
        {"object file", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_type), ET_REL); },
         "it is not an ELF shared object: it is a relocatable object file"},
        {"header size", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_ehsize), 52); },
         "it is not a valid ELF file: its ELF header size is 52, not 64"},
        {"program header size", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_phentsize), 32); },
         "it is not a valid ELF file: its program header size is 32, not 56"},
        {"no program headers", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_phnum), 0); },
         "it is not a loadable shared object: it has no program headers"},
        {"program headers far out", [](Bytes& b) { writeAt<uint64_t>(b, offsetof(Ehdr, e_phoff), UINT64_MAX - 8); },
         "it is cut short: its program header table lies past the end of the " + std::to_string(image.size()) +
             "-byte file"},
        {"section headers far out", [](Bytes& b) { writeAt<uint64_t>(b, offsetof(Ehdr, e_shoff), UINT64_MAX - 8); },
         "it is cut short: its section header table lies past the end of the " + std::to_string(image.size()) +
             "-byte file"},
        {"segment offset wraps",
         [&](Bytes& b) { writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_offset), UINT64_MAX - 4); },
         "it is cut short: its segment " + std::to_string(firstLoad) + " lies past the end of the " +
             std::to_string(image.size()) + "-byte file"},
        {"segment end wraps to 0",
         [&](Bytes& b) {
             writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_offset), uint64_t{1} << 63);
             writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_filesz), uint64_t{1} << 63);
         },
         "it is cut short: its segment " + std::to_string(firstLoad) + " lies past the end of the " +
             std::to_string(image.size()) + "-byte file"},
        {"no loadable segment",
         [&](Bytes& b) {
             for (int i = 0; i < header.e_phnum; ++i) {
                 const uint64_t at = header.e_phoff + i * sizeof(Phdr) + offsetof(Phdr, p_type);
                 if (readAt<uint32_t>(b, at) == PT_LOAD) writeAt<uint32_t>(b, at, PT_NULL);
             }
         },
         "it is not a loadable shared object: it has no loadable segment"},
    };
    Scratch scratch;
    for (const auto& c : cases) {
        Bytes patched = image;
        c.patch(patched);
        expectRefused(scratch, patched, c.reason, c.label);
    }

    const fs::path text = scratch.write("Text.kvx", readFile(FAKE_DESCRIPTION_A));
    EXPECT_EQ(loadError(text),
              refusal(text, "it is not an ELF shared object (it does not start with the ELF signature)"));
}

TEST(ModuleFileCheck, WhatIsNotARegularFileIsRefused) {
    Scratch scratch;
    const fs::path folder = scratch.dir() / "Folder.kvx";
    fs::create_directories(folder);
    const fs::path huge = scratch.dir() / "Huge.kvx";  // sparse: takes no room on disk
    std::ofstream(huge).flush();
    fs::resize_file(huge, MAX_MODULE_FILE_BYTES + 1);
    const struct Case {
        fs::path path;
        const char* reason;
    } cases[] = {
        {folder, "it is a folder, not a module file"},
        {"/dev/null", "it is not a regular file"},
        {scratch.dir() / "Missing.kvx", "it does not exist"},
        {scratch.dir() / "Missing" / "In.kvx", "it does not exist"},
        {huge, "it is too large to be a module file (268435457 bytes, more than 268435456)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moduleFileProblem(c.path).value_or("(passes)"), c.reason) << c.path;
        EXPECT_EQ(loadError(c.path), refusal(c.path, c.reason));
    }
}

// The note reader stays inside the file bytes of the loaded segments: a note
// segment claiming more, or placed where nothing was loaded, is not read.
TEST(ModuleFileCheck, EmbeddedDescriptionReadsOnlyLoadedFileBytes) {
    const Bytes image = readFile(kvtest::kvxFile("RetriggerModeChooser"));
    const auto header = readAt<Ehdr>(image, 0);
    uint64_t noteAt = 0, loadFileSize = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        const uint64_t at = header.e_phoff + i * sizeof(Phdr);
        const auto segment = readAt<Phdr>(image, at);
        if (segment.p_type == PT_NOTE && segment.p_filesz > 100) noteAt = at;  // the description, not the build ID
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) loadFileSize = segment.p_filesz;
    }
    ASSERT_NE(noteAt, 0u);
    ASSERT_GT(loadFileSize, 0u);

    Scratch scratch;
    {
        ModuleFile copy(scratch.write("Copy.kvx", image));
        ASSERT_TRUE(copy.embeddedDescription().has_value());
    }
    const struct Case {
        const char* label;
        uint64_t field;
        uint64_t value;
    } cases[] = {
        {"past its loaded segment", offsetof(Phdr, p_filesz), loadFileSize},
        {"where nothing is loaded", offsetof(Phdr, p_vaddr), uint64_t{1} << 40},
    };
    for (const auto& c : cases) {
        Bytes patched = image;
        writeAt<uint64_t>(patched, noteAt + c.field, c.value);
        ModuleFile file(scratch.write(std::string("Note") + std::to_string(&c - cases) + ".kvx", patched));
        EXPECT_FALSE(file.embeddedDescription().has_value()) << c.label;
    }
}

namespace {

// The check of the first `size` bytes of `image`, with the bytes after them
// poisoned meanwhile: AddressSanitizer reports a read past the end as it would
// in an exact-size copy, and nothing is copied.
std::optional<std::string> prefixProblem(Bytes& image, uint64_t size) {
    ASAN_POISON_MEMORY_REGION(image.data() + size, image.size() - size);
    auto problem = elfLoadProblem(std::span(image).first(size));
    ASAN_UNPOISON_MEMORY_REGION(image.data() + size, image.size() - size);
    return problem;
}

}  // namespace

// Cuts of the five deliverables spread over their whole length, and at the
// ends of their segments and tables: every one is refused as cut short. The
// host layer runs the same check on what it reads from the file, so the cuts
// at the ends, and every eighth of the others, are also loaded as files
// (writing, reading and hashing a file of a few MB for each cut is most of
// the cost, under the sanitizers above all).
TEST(ModuleFileCheck, DeliverablesCutAnywhereAreRefused) {
    const char* env = std::getenv("KV_CUT_POINTS");
    const uint64_t spread = env ? std::strtoull(env, nullptr, 10) : 64;
    Scratch scratch;
    for (const char* deliverable :
         {"ADSR", "RetriggerModeChooser", "DspToolModules", "PipeFxModules", "SamplerModules"}) {
        Bytes image = readFile(kvtest::kvxFile(deliverable));
        ASSERT_GT(image.size(), 4096u) << deliverable;
        const auto header = readAt<Ehdr>(image, 0);
        std::set<uint64_t> cuts, loaded;
        for (uint64_t k = 0; k < spread; ++k) (k % 8 == 0 ? loaded : cuts).insert(image.size() * k / spread);
        for (int i = 0; i < header.e_phnum; ++i) {
            const auto segment = readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr));
            if (segment.p_filesz > 0) loaded.insert(segment.p_offset + segment.p_filesz - 1);
        }
        loaded.insert(image.size() - 1);
        cuts.insert(loaded.begin(), loaded.end());
        for (const uint64_t cut : cuts) {
            SCOPED_TRACE(std::string(deliverable) + " cut at " + std::to_string(cut));
            const auto problem = prefixProblem(image, cut);
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(cut == 0 ? *problem == "it is empty" : problem->starts_with("it is cut short: its "))
                << *problem;
            if (!loaded.contains(cut)) continue;
            const fs::path file = scratch.write(std::string(deliverable) + ".kvx", std::span(image).first(cut));
            EXPECT_EQ(loadError(file), refusal(file, *problem));
        }
        ModuleFile whole(scratch.write(std::string(deliverable) + ".kvx", image));
        EXPECT_NE(whole.factory(), nullptr);
    }
}

namespace {

// The image offset of a loaded address, through the loadable segment holding it.
uint64_t offsetOf(const Bytes& image, uint64_t address) {
    if (const auto offset = kvtest::imageOffset(image, address)) return *offset;
    ADD_FAILURE() << "address " << address << " is not in the file";
    return 0;
}

// The image offset of the first dynamic entry with `tag`.
uint64_t dynamicEntry(const Bytes& image, int64_t tag) {
    const auto dynamic = kvtest::firstSegment(image, PT_DYNAMIC);
    for (uint64_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn))
        if (readAt<Dyn>(image, at).d_tag == tag) return at;
    ADD_FAILURE() << "no dynamic entry " << tag;
    return dynamic.p_offset;
}

uint64_t dynamicValue(const Bytes& image, int64_t tag) {
    return readAt<Dyn>(image, dynamicEntry(image, tag)).d_un.d_val;
}
void setDynamic(Bytes& image, int64_t tag, uint64_t value) {
    writeAt(image, dynamicEntry(image, tag) + offsetof(Dyn, d_un), value);
}
// Turns the entry into one the loader ignores in a shared object.
void dropDynamic(Bytes& image, int64_t tag) { writeAt<int64_t>(image, dynamicEntry(image, tag), DT_DEBUG); }

// A damaged copy: refused with `reason`, or loading when it is nullopt.
struct Damage {
    std::string label;
    std::function<void(Bytes&)> patch;
    std::optional<std::string> reason;
};

void expectEach(const Bytes& image, const std::vector<Damage>& damages) {
    Scratch scratch;
    for (const auto& damage : damages) {
        Bytes patched = image;
        damage.patch(patched);
        if (damage.reason) {
            expectRefused(scratch, patched, *damage.reason, damage.label);
            continue;
        }
        SCOPED_TRACE(damage.label);
        EXPECT_EQ(elfLoadProblem(patched).value_or("(passes)"), "(passes)");
        ModuleFile loaded(scratch.write("Sound.kvx", patched));
        EXPECT_NE(loaded.factory(), nullptr);
    }
}

}  // namespace

// Program headers that would make the loader map, read or protect the wrong
// place are refused for what they get wrong; sound rearrangements load.
TEST(ModuleFileCheck, DamagedProgramHeadersAreNamed) {
    const Bytes image = readFile(kvtest::kvxFile("ADSR"));
    const auto header = readAt<Ehdr>(image, 0);
    const auto segments = kvtest::programHeaders(image);
    const auto indexOf = [&](uint32_t type, uint32_t flags = 0) {
        for (size_t i = 0; i < segments.size(); ++i)
            if (segments[i].p_type == type && (segments[i].p_flags & flags) == flags) return i;
        ADD_FAILURE() << "no segment of type " << type;
        return size_t{0};
    };
    const auto at = [&](size_t index, size_t field) { return header.e_phoff + index * sizeof(Phdr) + field; };
    const size_t first = indexOf(PT_LOAD), text = indexOf(PT_LOAD, PF_X), data = indexOf(PT_LOAD, PF_W);
    const size_t dynamic = indexOf(PT_DYNAMIC), stack = indexOf(PT_GNU_STACK);
    ASSERT_EQ(first, 0u);
    ASSERT_EQ(segments[text + 1].p_type, static_cast<uint32_t>(PT_LOAD));
    const uint64_t page = std::max<uint64_t>(segments[text].p_align, ::sysconf(_SC_PAGESIZE));
    const auto n = [](uint64_t value) { return std::to_string(value); };
    const auto damaged = [](const std::string& what) { return "its program headers are damaged (" + what + ")"; };
    const auto set = [&](size_t index, size_t field, uint64_t value) {
        return [=](Bytes& b) { writeAt<uint64_t>(b, at(index, field), value); };
    };
    // The stack segment turned into another kind.
    const auto stackAs = [&](uint32_t type, uint64_t offset, uint64_t vaddr, uint64_t size) {
        return [=](Bytes& b) {
            Phdr segment = segments[stack];
            segment.p_type = type;
            segment.p_offset = offset;
            segment.p_vaddr = vaddr;
            segment.p_filesz = segment.p_memsz = size;
            writeAt(b, at(stack, 0), segment);
        };
    };
    const uint64_t tableSize = segments.size() * sizeof(Phdr);
    const size_t relro = indexOf(PT_GNU_RELRO);
    ASSERT_EQ(segments[relro].p_vaddr, segments[data].p_vaddr) << "RELRO starts the writable segment";
    const uint64_t dataEnd = segments[data].p_vaddr + segments[data].p_memsz;
    const uint64_t relroToPageEnd = (dataEnd + page - 1) / page * page - segments[relro].p_vaddr;
    ASSERT_GT(relroToPageEnd, segments[relro].p_memsz);
    const uint64_t far = uint64_t{1} << 40;

    expectEach(
        image,
        {
            {"dynamic segment in a read-only one", set(dynamic, offsetof(Phdr, p_vaddr), 0x40),
             damaged("the dynamic segment lies in a loadable segment that is not writable")},
            {"dynamic segment past the file bytes",
             set(dynamic, offsetof(Phdr, p_vaddr), (segments[data].p_vaddr + segments[data].p_filesz + 7) & ~7ull),
             damaged("the dynamic segment lies outside the file bytes of the loadable segments")},
            {"no dynamic segment", [&](Bytes& b) { writeAt<uint32_t>(b, at(dynamic, 0), PT_NULL); },
             "it is not a loadable shared object: it has no dynamic segment"},
            {"two dynamic segments", [&](Bytes& b) { writeAt(b, at(stack, 0), segments[dynamic]); },
             damaged("it has 2 dynamic segments")},
            {"more file bytes than memory", set(data, offsetof(Phdr, p_memsz), segments[data].p_filesz - 1),
             damaged("segment " + n(data) + " holds " + n(segments[data].p_filesz) + " file bytes in " +
                     n(segments[data].p_filesz - 1) + " bytes of memory")},
            {"alignment not a power of two", set(first, offsetof(Phdr, p_align), 3000),
             damaged("segment 0's alignment 3000 is not a power of two")},
            {"address off its file offset", set(text, offsetof(Phdr, p_vaddr), segments[text].p_vaddr + 16),
             damaged("segment " + n(text) + "'s address and file offset disagree within its " + n(page) +
                     "-byte alignment")},
            {"overlapping segments", set(text, offsetof(Phdr, p_vaddr), segments[text].p_offset - 2 * page),
             damaged("segment " + n(text) + " overlaps segment 0")},
            {"segments out of address order",
             [&](Bytes& b) {
                 writeAt(b, at(text, 0), segments[text + 1]);
                 writeAt(b, at(text + 1, 0), segments[text]);
             },
             damaged("the loadable segments are out of address order: segment " + n(text + 1) + " lies below segment " +
                     n(text))},
            {"RELRO segment elsewhere", set(indexOf(PT_GNU_RELRO), offsetof(Phdr, p_vaddr), far),
             damaged("the segment made read-only after relocation lies outside the loadable segments")},
            // The loader rounds the read-only range down to whole pages, so the range may run on
            // to the end of its segment's last page (LLD pads it so), but no further.
            {"RELRO a page past its segment's last page", set(relro, offsetof(Phdr, p_memsz), relroToPageEnd + page),
             damaged("the segment made read-only after relocation lies outside the loadable segments")},
            {"unwind table elsewhere", set(indexOf(PT_GNU_EH_FRAME), offsetof(Phdr, p_vaddr), far),
             damaged("the unwind table segment lies outside the file bytes of the loadable segments")},
            {"interpreter name not terminated", stackAs(PT_INTERP, 0, 0, 4),
             damaged("the interpreter segment does not hold a terminated file name")},
            {"program header segment elsewhere", stackAs(PT_PHDR, 0, 0, tableSize),
             damaged("the program header segment does not give the address of the program header table")},
            {"program header segment in place", stackAs(PT_PHDR, header.e_phoff, header.e_phoff, tableSize),
             std::nullopt},
            {"last section header emptied",
             [&](Bytes& b) { std::fill_n(b.end() - sizeof(Shdr), sizeof(Shdr), std::byte{0}); },
             "its section headers are damaged (the last one is empty)"},
        });
}

// A dynamic section or a table it points to that would make the loader read
// or write wild addresses, assert, or call what is not code is refused for
// what it gets wrong.
TEST(ModuleFileCheck, DamagedDynamicTablesAreNamed) {
    const Bytes image = readFile(kvtest::kvxFile("ADSR"));
    const auto n = [](uint64_t value) { return std::to_string(value); };
    const auto damaged = [](const std::string& what) { return "its dynamic section is damaged (" + what + ")"; };
    const auto dynamic = kvtest::firstSegment(image, PT_DYNAMIC);
    const auto code = kvtest::firstSegment(image, PT_LOAD, PF_X);
    const uint64_t far = uint64_t{1} << 40;
    const uint64_t strings = offsetOf(image, dynamicValue(image, DT_STRTAB));
    const uint64_t stringsSize = dynamicValue(image, DT_STRSZ);
    const uint64_t gnuHash = offsetOf(image, dynamicValue(image, DT_GNU_HASH));
    const uint64_t relocations = offsetOf(image, dynamicValue(image, DT_RELA));
    const uint64_t relocationCount = dynamicValue(image, DT_RELASZ) / sizeof(Rela);
    ASSERT_GT(relocationCount, dynamicValue(image, DT_RELACOUNT)) << "symbolic relocations follow the relative ones";
    const auto relocation = [&](uint64_t i, size_t field) { return relocations + i * sizeof(Rela) + field; };
    ASSERT_EQ(readAt<Rela>(image, relocation(0, 0)).r_offset, dynamicValue(image, DT_INIT_ARRAY))
        << "the first relocation sets the first start-up function";

    // MP_GetFactory's symbol, and the highest version the needed versions list.
    const uint64_t symbols = offsetOf(image, dynamicValue(image, DT_SYMTAB));
    uint64_t factory = 0;
    for (uint64_t i = 1; symbols + (i + 1) * sizeof(Sym) <= strings; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(image.data()) + strings +
                            readAt<Sym>(image, symbols + i * sizeof(Sym)).st_name,
                        "MP_GetFactory") == 0)
            factory = i;
    ASSERT_NE(factory, 0u);
    const uint64_t needs = offsetOf(image, dynamicValue(image, DT_VERNEED));
    uint32_t highestVersion = 0;
    for (uint64_t need = needs;;) {
        const auto entry = readAt<ElfW(Verneed)>(image, need);
        for (uint64_t aux = need + entry.vn_aux;; aux += readAt<ElfW(Vernaux)>(image, aux).vna_next) {
            highestVersion = std::max<uint32_t>(highestVersion, readAt<ElfW(Vernaux)>(image, aux).vna_other & 0x7fff);
            if (readAt<ElfW(Vernaux)>(image, aux).vna_next == 0) break;
        }
        if (entry.vn_next == 0) break;
        need += entry.vn_next;
    }
    const uint32_t otherType = readAt<Ehdr>(image, 0).e_machine == EM_X86_64 ? R_X86_64_GLOB_DAT : R_AARCH64_GLOB_DAT;

    expectEach(
        image,
        {
            {"no end marker",
             [&](Bytes& b) {
                 for (uint64_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn))
                     if (readAt<int64_t>(b, at) == DT_NULL) writeAt<int64_t>(b, at, DT_DEBUG);
             },
             damaged("it has no end marker within its segment")},
            {"no symbol table", [](Bytes& b) { dropDynamic(b, DT_SYMTAB); }, damaged("it names no symbol table")},
            {"string table elsewhere", [&](Bytes& b) { setDynamic(b, DT_STRTAB, far); },
             damaged("its string table lies outside the file bytes of the loadable segments")},
            {"string table not terminated", [&](Bytes& b) { b[strings + stringsSize - 1] = std::byte{'x'}; },
             damaged("its string table does not end with a terminated string")},
            {"needed library named past the strings", [&](Bytes& b) { setDynamic(b, DT_NEEDED, stringsSize); },
             damaged("the name of its needed library lies past its strings")},
            {"hash table without buckets", [&](Bytes& b) { writeAt<uint32_t>(b, gnuHash, 0); },
             damaged("its GNU hash table has no buckets")},
            {"hash filter of 3 words", [&](Bytes& b) { writeAt<uint32_t>(b, gnuHash + 8, 3); },
             damaged("its GNU hash table's filter size 3 is not a power of two")},
            {"relocation entry size", [](Bytes& b) { setDynamic(b, DT_RELAENT, 16); },
             damaged("its relocation table's entry size is 16, not 24")},
            {"relocation table size lost", [](Bytes& b) { dropDynamic(b, DT_RELASZ); },
             damaged("it gives no size for its relocation table")},
            {"relocation table lost", [](Bytes& b) { dropDynamic(b, DT_RELA); },
             damaged("it gives a size but no address for its relocation table")},
            {"PLT relocation kind lost", [](Bytes& b) { dropDynamic(b, DT_PLTREL); },
             damaged("it gives no kind for its PLT relocation table")},
            {"relocation into code",
             [&](Bytes& b) { writeAt<uint64_t>(b, relocation(0, offsetof(Rela, r_offset)), code.p_vaddr); },
             damaged("entry 0 of its relocation table writes outside the writable segments")},
            {"relocation counted as relative but not",
             [&](Bytes& b) { writeAt<uint64_t>(b, relocation(0, offsetof(Rela, r_info)), otherType); },
             damaged("entry 0 of its relocation table is counted as relative but is of type " + n(otherType))},
            {"relocation naming a symbol past the table",
             [&](Bytes& b) {
                 const uint64_t last = relocation(relocationCount - 1, offsetof(Rela, r_info));
                 writeAt<uint64_t>(b, last, (uint64_t{0xfffff} << 32) | (readAt<uint64_t>(b, last) & 0xffffffff));
             },
             damaged("entry " + n(relocationCount - 1) +
                     " of its relocation table names symbol 1048575, outside the file bytes of the loadable segments")},
            {"start-up function not relocated",
             [&](Bytes& b) { writeAt<uint64_t>(b, relocation(0, offsetof(Rela, r_offset)), dynamic.p_vaddr - 8); },
             damaged("entry 0 of its start-up function list is not relocated")},
            {"start-up function outside code",
             [&](Bytes& b) { writeAt<int64_t>(b, relocation(0, offsetof(Rela, r_addend)), dynamic.p_vaddr); },
             damaged("entry 0 of its start-up function list lies outside its code")},
            {"start-up function list elsewhere", [&](Bytes& b) { setDynamic(b, DT_INIT_ARRAY, far); },
             damaged("its start-up function list lies outside the file bytes of the loadable segments")},
            {"start-up routine outside code", [&](Bytes& b) { setDynamic(b, DT_INIT, dynamic.p_vaddr); },
             damaged("its start-up function lies outside its code")},
            {"MP_GetFactory outside code",
             [&](Bytes& b) { writeAt<uint64_t>(b, symbols + factory * sizeof(Sym) + offsetof(Sym, st_value), far); },
             damaged("its function symbol " + n(factory) + " lies outside its code")},
            {"symbol versions lost", [](Bytes& b) { dropDynamic(b, DT_VERSYM); },
             damaged("it lists versions but not the versions of its symbols")},
            {"symbol version past those listed",
             [&](Bytes& b) { writeAt<uint16_t>(b, offsetOf(b, dynamicValue(b, DT_VERSYM)) + 2, 0x7fff); },
             damaged("its symbol 1 has version 32767, beyond the " + n(highestVersion) + " versions it lists")},
            {"versions of a library not needed",
             [&](Bytes& b) {
                 const auto need = readAt<ElfW(Verneed)>(b, needs);
                 const auto aux = readAt<ElfW(Vernaux)>(b, needs + need.vn_aux);
                 writeAt<uint32_t>(b, needs + offsetof(ElfW(Verneed), vn_file), aux.vna_name);
             },
             damaged("it needs versions of a library it does not name as needed")},
        });
}

// A relative relocation makes a pointer of an address relative to the load
// address (a relocation table entry's addend, or for a packed relocation the
// word it relocates): that address lies in the loaded image, from its lowest
// address to its end included, or the code would follow a wild pointer.
TEST(ModuleFileCheck, RelativeRelocationsPointInsideTheImage) {
    std::vector<fs::path> files{kvtest::kvxFile("ADSR")};
    for (const auto& file : relinkedModuleFiles())
        if (file.stem() == "ADSR-relr") files.push_back(file);
    EXPECT_EQ(files.size(), 2u) << "no ADSR linked with packed relative relocations: " << NO_RELINKED_FILES;
    Scratch scratch;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes image = readFile(file);
        const auto relatives = kvtest::relativeRelocations(image);
        ASSERT_FALSE(relatives.empty());
        const auto& last = relatives.back();
        ASSERT_EQ(last.packed, file != files.front());
        uint64_t low = UINT64_MAX, high = 0;
        for (const auto& segment : kvtest::programHeaders(image))
            if (segment.p_type == PT_LOAD) {
                low = std::min<uint64_t>(low, segment.p_vaddr);
                high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
            }
        const uint64_t original = readAt<uint64_t>(image, last.pointerAt);
        const struct Case {
            const char* label;
            uint64_t address;
            bool refused;
        } cases[] = {
            {"at the image start", low, false},
            {"at the image end", high, false},
            {"one past the image end", high + 1, true},
            {"below the image start", low - 1, true},
            {"top byte changed", original ^ (uint64_t{0x40} << 56), true},
        };
        for (const auto& c : cases) {
            Bytes patched = image;
            writeAt(patched, last.pointerAt, c.address);
            if (c.refused) {
                expectRefused(scratch, patched, last.refusal(), c.label);
                continue;
            }
            EXPECT_EQ(elfLoadProblem(patched).value_or("(passes)"), "(passes)") << c.label;
        }
    }
    // Relative relocations past those the table counts as relative are bounded too.
    const Bytes image = readFile(kvtest::kvxFile("ADSR"));
    const auto relatives = kvtest::relativeRelocations(image);
    Bytes uncounted = image;
    dropDynamic(uncounted, DT_RELACOUNT);
    writeAt<uint64_t>(uncounted, relatives.back().pointerAt, uint64_t{1} << 40);
    expectRefused(scratch, uncounted, relatives.back().refusal(), "not counted as relative");
}

// Real linker output passes: every shared object this process loaded, and
// the module files.
TEST(ModuleFileCheck, EveryLoadedLibraryPasses) {
    ModuleFile adsr(kvtest::kvxFile("ADSR"));
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* list) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(list)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    ASSERT_GE(names.size(), 4u) << "libc, libstdc++, the loader and the module file at least";
    for (const auto& name : names) EXPECT_EQ(moduleFileProblem(name).value_or("(passes)"), "(passes)") << name;
}

// Damaged copies of the five deliverables, and of their builds by other
// linkers, are refused with one line that names the file, before the loader
// sees them where the bytes show it, and by the trial load where only loading
// shows it; sound rearrangements load.
TEST(ModuleFileCheck, DamagedDeliverablesAreRefused) {
    Scratch scratch;
    std::vector<fs::path> files;
    for (const char* deliverable :
         {"ADSR", "RetriggerModeChooser", "DspToolModules", "PipeFxModules", "SamplerModules"})
        files.push_back(kvtest::kvxFile(deliverable));
    // Accepting what other linkers make refuses no damage of theirs either (ADSR's builds stand for all).
    for (const auto& file : relinkedModuleFiles())
        if (file.stem().string().starts_with("ADSR-")) files.push_back(file);
    EXPECT_GT(files.size(), 5u) << NO_RELINKED_FILES;
    for (const auto& original : files) {
        const std::string deliverable = original.stem().string();
        kvtest::forEachDamagedCopy(readFile(original), {1, 2, 3}, [&](const kvtest::DamagedCopy& copy) {
            SCOPED_TRACE(deliverable + ": " + copy.label);
            const fs::path file = scratch.write(deliverable + ".kvx", copy.bytes);
            if (!copy.reason) {
                ModuleFile loaded(file);
                EXPECT_NE(loaded.factory(), nullptr);
                return;
            }
            const std::string error = loadError(file);
            EXPECT_TRUE(error.starts_with(refusal(file, *copy.reason))) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            // What the bytes show is found without loading.
            if (const auto problem = elfLoadProblem(copy.bytes)) {
                EXPECT_EQ(error, refusal(file, *problem));
            }
        });
    }
}

// Well-formed files whose loading aborts, fails or never ends: the trial load
// reports each, kills the hung child at the limit, and leaves no child behind.
TEST(ModuleFileCheck, TrialLoadReportsWhatOnlyLoadingShows) {
    const struct Case {
        const char* file;
        std::chrono::milliseconds limit;
        std::optional<std::string> reason;
    } cases[] = {
        {FAKE_A_KVX, TRIAL_LOAD_TIME_LIMIT, std::nullopt},
        {TRIAL_ABORTS_KVX, TRIAL_LOAD_TIME_LIMIT, "a trial load of it crashed (signal 6: Aborted)"},
        {TRIAL_UNRESOLVED_KVX, TRIAL_LOAD_TIME_LIMIT,
         "the dynamic loader refuses it: undefined symbol: kvxFunctionNobodyDefines"},
        {TRIAL_HANGS_KVX, 300ms, "a trial load of it did not finish within 300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(moduleFileProblem(c.file).value_or("(passes)"), "(passes)");
        FileDescriptor fd;
        struct stat status {};
        ASSERT_EQ(openModuleFile(c.file, fd, status), std::nullopt);
        EXPECT_EQ(trialLoadProblem(fd.get(), c.limit), c.reason);
        if (c.reason && c.limit == TRIAL_LOAD_TIME_LIMIT) {
            EXPECT_EQ(loadError(c.file), refusal(c.file, *c.reason));
        }
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A file that changes between the fstat that opened it and the end of the
// check is refused: the bytes read may be a mixture of two files.
TEST(ModuleFileCheck, FileChangedWhileCheckedIsRefused) {
    Scratch scratch;
    const Bytes image = readFile(kvtest::kvxFile("ADSR"));
    const struct Case {
        const char* label;
        std::function<void(const fs::path&)> change;
        std::string reason;
    } cases[] = {
        {"grown", [&](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::app) << "more"; },
         "it changed while it was checked"},
        {"cut", [&](const fs::path& f) { fs::resize_file(f, image.size() / 2); },
         "it changed while it was checked (it became shorter)"},
        {"rewritten in place",
         [&](const fs::path& f) {
             const auto written = fs::last_write_time(f);
             kvtest::writeBytes(f, image);
             fs::last_write_time(f, written + std::chrono::seconds(1));
         },
         "it changed while it was checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = scratch.write("Changing.kvx", image);
        FileDescriptor fd;
        struct stat status {};
        ASSERT_EQ(openModuleFile(file, fd, status), std::nullopt);
        c.change(file);
        EXPECT_EQ(openedFileProblem(fd.get(), status).value_or("(passes)"), c.reason);
    }
}

// Module files copied over the checked file again and again while it is
// checked: every check ends in a verdict (it passes, or a one-line refusal),
// never in a signal.
TEST(ModuleFileCheck, FileRewrittenDuringChecksNeverEndsTheProcess) {
    Scratch scratch;
    const fs::path file = scratch.write("Rewritten.kvx", readFile(kvtest::kvxFile("ADSR")));
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        for (int i = 0; !stop; ++i) {
            const fs::path source = kvtest::kvxFile(i % 2 ? "ADSR" : "RetriggerModeChooser");
            std::error_code error;  // a check may hold the file open; copying goes on
            fs::copy_file(source, file, fs::copy_options::overwrite_existing, error);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
        const auto problem = moduleFileProblem(file);
        if (problem) {
            ASSERT_EQ(problem->find('\n'), std::string::npos) << *problem;
        }
    }
    stop = true;
    copier.join();
}

// The deliverables linked again by other linkers (LLD, gold, with and without
// -z now, packed relative relocations, clang++) pass the check, the trial
// load and MP_GetFactory, and are the modules they were linked from.
TEST(ModuleFileCheck, FilesOfOtherLinkersLoad) {
    const auto files = relinkedModuleFiles();
    ASSERT_FALSE(files.empty()) << NO_RELINKED_FILES;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(elfLoadProblem(readFile(file)).value_or("(passes)"), "(passes)");
        FileDescriptor fd;
        struct stat status {};
        ASSERT_EQ(openModuleFile(file, fd, status), std::nullopt);
        EXPECT_EQ(trialLoadProblem(fd.get()), std::nullopt);
        const std::string deliverable = file.stem().string().substr(0, file.stem().string().find('-'));
        ModuleFile loaded(file);
        EXPECT_EQ(loaded.buildInfo().text, kvtest::moduleFile(deliverable).buildInfo().text);
        EXPECT_NE(loaded.factory(), kvtest::moduleFile(deliverable).factory());
    }
}
