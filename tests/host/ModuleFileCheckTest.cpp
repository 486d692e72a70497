// Module files the dynamic loader must never see: cut short at every kind of
// place, patched to another machine or file type, or not files at all. Each is
// refused with one line naming the file and the reason, and nothing crashes.
//
// KV_CUT_POINTS=<n> sweeps n cut points of each deliverable instead of 64.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "host/ElfCheck.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::byte>;
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
    Bytes bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

class Scratch {
public:
    Scratch() { fs::create_directories(dir_); }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

    // Writes `bytes` to dir()/name and returns the path.
    fs::path write(const std::string& name, std::span<const std::byte> bytes) const {
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

// `bytes` refused both as an image (an exact-size copy, so that a sanitizer
// sees any read past the end) and as a file loaded by ModuleFile, with the
// one-line message "module file <path> <reason>".
void expectRefused(const Scratch& scratch, std::span<const std::byte> bytes, const std::string& reason,
                   const std::string& label) {
    SCOPED_TRACE(label);
    const Bytes exact(bytes.begin(), bytes.end());
    EXPECT_EQ(elfLoadProblem(exact).value_or("(passes)"), reason);
    const fs::path file = scratch.write("Refused.kvx", bytes);
    EXPECT_EQ(loadError(file), "module file " + file.string() + " " + reason);
}

template <typename T>
T readAt(const Bytes& image, uint64_t offset) {
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

template <typename T>
void writeAt(Bytes& image, uint64_t offset, const T& value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

std::string cutShort(const std::string& what, uint64_t end, uint64_t size) {
    return "is cut short: its " + what + " ends at byte " + std::to_string(end) + " of a " + std::to_string(size) +
           "-byte file";
}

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
        {"empty", 0, "is empty"},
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
         "is not an ELF shared object (it does not start with the ELF signature)"},
        {"32-bit", [](Bytes& b) { b[EI_CLASS] = std::byte{ELFCLASS32}; },
         "is built for another machine: it is a 32-bit ELF file, this host loads 64-bit ones"},
        {"big-endian", [](Bytes& b) { b[EI_DATA] = std::byte{ELFDATA2MSB}; },
         "is built for another machine: it is big-endian, this host is little-endian"},
        {"unknown class", [](Bytes& b) { b[EI_CLASS] = std::byte{7}; }, "is not a valid ELF file: unknown ELF class 7"},
        {"other machine", [&](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_machine), otherMachine); },
         std::string("is built for another machine: ") + otherName + ", this host is " + ourName},
        {"executable", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_type), ET_EXEC); },
         "is not an ELF shared object: it is an executable"},
        {"object file", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_type), ET_REL); },
         "is not an ELF shared object: it is a relocatable object file"},
        {"header size", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_ehsize), 52); },
         "is not a valid ELF file: its ELF header size is 52, not 64"},
        {"program header size", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_phentsize), 32); },
         "is not a valid ELF file: its program header size is 32, not 56"},
        {"no program headers", [](Bytes& b) { writeAt<uint16_t>(b, offsetof(Ehdr, e_phnum), 0); },
         "is not a loadable shared object: it has no program headers"},
        {"program headers far out", [](Bytes& b) { writeAt<uint64_t>(b, offsetof(Ehdr, e_phoff), UINT64_MAX - 8); },
         "is cut short: its program header table lies past the end of the " + std::to_string(image.size()) +
             "-byte file"},
        {"section headers far out", [](Bytes& b) { writeAt<uint64_t>(b, offsetof(Ehdr, e_shoff), UINT64_MAX - 8); },
         "is cut short: its section header table lies past the end of the " + std::to_string(image.size()) +
             "-byte file"},
        {"segment offset wraps",
         [&](Bytes& b) { writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_offset), UINT64_MAX - 4); },
         "is cut short: its segment " + std::to_string(firstLoad) + " lies past the end of the " +
             std::to_string(image.size()) + "-byte file"},
        {"segment end wraps to 0",
         [&](Bytes& b) {
             writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_offset), uint64_t{1} << 63);
             writeAt<uint64_t>(b, loadAt + offsetof(Phdr, p_filesz), uint64_t{1} << 63);
         },
         "is cut short: its segment " + std::to_string(firstLoad) + " lies past the end of the " +
             std::to_string(image.size()) + "-byte file"},
        {"no loadable segment",
         [&](Bytes& b) {
             for (int i = 0; i < header.e_phnum; ++i) {
                 const uint64_t at = header.e_phoff + i * sizeof(Phdr) + offsetof(Phdr, p_type);
                 if (readAt<uint32_t>(b, at) == PT_LOAD) writeAt<uint32_t>(b, at, PT_NULL);
             }
         },
         "is not a loadable shared object: it has no loadable segment"},
    };
    Scratch scratch;
    for (const auto& c : cases) {
        Bytes patched = image;
        c.patch(patched);
        expectRefused(scratch, patched, c.reason, c.label);
    }

    const fs::path text = scratch.write("Text.kvx", readFile(FAKE_DESCRIPTION_A));
    EXPECT_EQ(loadError(text), "module file " + text.string() +
                                   " is not an ELF shared object (it does not start "
                                   "with the ELF signature)");
}

TEST(ModuleFileCheck, WhatIsNotARegularFileIsRefused) {
    Scratch scratch;
    const fs::path folder = scratch.dir() / "Folder.kvx";
    fs::create_directories(folder);
    const struct Case {
        fs::path path;
        const char* reason;
    } cases[] = {
        {folder, "is a folder, not a module file"},
        {"/dev/null", "is not a regular file"},
        {scratch.dir() / "Missing.kvx", "does not exist"},
        {scratch.dir() / "Missing" / "In.kvx", "does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moduleFileProblem(c.path).value_or("(passes)"), c.reason) << c.path;
        EXPECT_EQ(loadError(c.path), "module file " + c.path.string() + " " + c.reason);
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

// Cuts of the five deliverables spread over their whole length, and at the
// ends of their segments and tables: every one is refused as cut short.
TEST(ModuleFileCheck, DeliverablesCutAnywhereAreRefused) {
    const char* env = std::getenv("KV_CUT_POINTS");
    const uint64_t spread = env ? std::strtoull(env, nullptr, 10) : 64;
    Scratch scratch;
    for (const char* deliverable :
         {"ADSR", "RetriggerModeChooser", "DspToolModules", "PipeFxModules", "SamplerModules"}) {
        const Bytes image = readFile(kvtest::kvxFile(deliverable));
        ASSERT_GT(image.size(), 4096u) << deliverable;
        const auto header = readAt<Ehdr>(image, 0);
        std::set<uint64_t> cuts;
        for (uint64_t k = 0; k < spread; ++k) cuts.insert(image.size() * k / spread);
        for (int i = 0; i < header.e_phnum; ++i) {
            const auto segment = readAt<Phdr>(image, header.e_phoff + i * sizeof(Phdr));
            if (segment.p_filesz > 0) cuts.insert(segment.p_offset + segment.p_filesz - 1);
        }
        cuts.insert(image.size() - 1);
        for (const uint64_t cut : cuts) {
            SCOPED_TRACE(std::string(deliverable) + " cut at " + std::to_string(cut));
            const Bytes exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
            const auto problem = elfLoadProblem(exact);
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(cut == 0 ? *problem == "is empty" : problem->starts_with("is cut short: its ")) << *problem;
            const fs::path file = scratch.write(std::string(deliverable) + ".kvx", exact);
            EXPECT_EQ(loadError(file), "module file " + file.string() + " " + *problem);
        }
        ModuleFile whole(scratch.write(std::string(deliverable) + ".kvx", image));
        EXPECT_NE(whole.factory(), nullptr);
    }
}
