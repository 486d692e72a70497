// Damaged copies of a built module file, as an interrupted download into a
// preallocated file, a bad copy or a bad disk leave them, each with what
// loading it must give: a refusal with a reason that starts with given words,
// or a sound load.
#pragma once

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kvtest {

using Bytes = std::vector<std::byte>;

inline Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Bytes bytes(std::filesystem::file_size(file));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void writeBytes(const std::filesystem::path& file, std::span<const std::byte> bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

inline std::vector<ElfW(Phdr)> programHeaders(const Bytes& image) {
    const auto header = readAt<ElfW(Ehdr)>(image, 0);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    std::memcpy(segments.data(), image.data() + header.e_phoff, segments.size() * sizeof(ElfW(Phdr)));
    return segments;
}

inline ElfW(Phdr) firstSegment(const Bytes& image, uint32_t type, uint32_t flags = 0) {
    for (const auto& segment : programHeaders(image))
        if (segment.p_type == type && (segment.p_flags & flags) == flags) return segment;
    return {};
}

// The value of the first dynamic entry with `tag`, if there is one.
inline std::optional<uint64_t> dynamicTag(const Bytes& image, int64_t tag) {
    const auto dynamic = firstSegment(image, PT_DYNAMIC);
    for (uint64_t at = dynamic.p_offset; at + sizeof(ElfW(Dyn)) <= dynamic.p_offset + dynamic.p_filesz;
         at += sizeof(ElfW(Dyn)))
        if (readAt<ElfW(Dyn)>(image, at).d_tag == tag) return readAt<ElfW(Dyn)>(image, at).d_un.d_val;
    return std::nullopt;
}

// The image offset of a loaded address, through the loadable segment (of
// `segments`, the program headers) whose file bytes hold it.
inline std::optional<uint64_t> imageOffset(const std::vector<ElfW(Phdr)>& segments, uint64_t address) {
    for (const auto& segment : segments)
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return segment.p_offset + (address - segment.p_vaddr);
    return std::nullopt;
}
inline std::optional<uint64_t> imageOffset(const Bytes& image, uint64_t address) {
    return imageOffset(programHeaders(image), address);
}

// A relative relocation: the image offset of the address (relative to the
// load address) it makes a pointer of, which is the addend of a relocation
// table entry or, for a packed one, the word it relocates; the table entry
// and the address of the word it makes that pointer.
struct RelativeRelocation {
    uint64_t pointerAt;
    bool packed;
    uint64_t entry;
    uint64_t address;

    // The check's refusal when the pointer lies outside the loaded image.
    std::string refusal() const {
        return "its dynamic section is damaged (entry " + std::to_string(entry) + " of its " +
               (packed ? "packed relocation table" : "relocation table") + " makes the word at address " +
               std::to_string(address) + " point outside the loaded image)";
    }
};

// The relative relocations of the main relocation table, then the packed
// ones, in the order the check reads them.
inline std::vector<RelativeRelocation> relativeRelocations(const Bytes& image) {
    const uint16_t machine = readAt<ElfW(Ehdr)>(image, 0).e_machine;
    const uint32_t relative = machine == EM_X86_64    ? R_X86_64_RELATIVE
                              : machine == EM_AARCH64 ? R_AARCH64_RELATIVE
                                                      : UINT32_MAX;
    const auto segments = programHeaders(image);
    std::vector<RelativeRelocation> found;
    if (const auto table = dynamicTag(image, DT_RELA)) {
        const uint64_t at = imageOffset(segments, *table).value();
        for (uint64_t i = 0; i < dynamicTag(image, DT_RELASZ).value() / sizeof(ElfW(Rela)); ++i) {
            const auto entry = readAt<ElfW(Rela)>(image, at + i * sizeof(ElfW(Rela)));
            if (ELF64_R_TYPE(entry.r_info) == relative)
                found.push_back(
                    {at + i * sizeof(ElfW(Rela)) + offsetof(ElfW(Rela), r_addend), false, i, entry.r_offset});
        }
    }
    if (const auto table = dynamicTag(image, DT_RELR)) {
        const uint64_t at = imageOffset(segments, *table).value();
        const auto add = [&](uint64_t i, uint64_t address) {
            found.push_back({imageOffset(segments, address).value(), true, i, address});
        };
        uint64_t next = 0;
        for (uint64_t i = 0; i < dynamicTag(image, DT_RELRSZ).value() / sizeof(ElfW(Addr)); ++i) {
            const uint64_t word = readAt<ElfW(Addr)>(image, at + i * sizeof(ElfW(Addr)));
            if ((word & 1) == 0) {
                add(i, word);
                next = word + sizeof(ElfW(Addr));
                continue;
            }
            for (unsigned bit = 1; bit < 8 * sizeof(ElfW(Addr)); ++bit)
                if ((word >> bit) & 1) add(i, next + (bit - 1) * sizeof(ElfW(Addr)));
            next += (8 * sizeof(ElfW(Addr)) - 1) * sizeof(ElfW(Addr));
        }
    }
    return found;
}

// The offset within an address word of its most significant byte.
inline constexpr uint64_t TOP_BYTE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? sizeof(ElfW(Addr)) - 1 : 0;

struct DamagedCopy {
    std::string label;
    Bytes bytes;
    std::optional<std::string> reason;  // how the refusal's reason starts; nullopt: the copy loads
};

// A damage: what it is, how a copy of the whole image gets it, and what
// loading that copy gives (as DamagedCopy::reason).
struct CopyDamage {
    std::string label;
    std::function<void(Bytes&)> patch;
    std::optional<std::string> reason;
};

// The damages: the body after the first page zeroed; the dynamic segment
// zeroed; random bytes after the program headers (one copy per seed); the
// program headers shuffled (one per seed: a shuffle that keeps the loadable
// segments in order still loads) or with two other segments swapped (loads);
// half the file kept and the rest zeros; the file kept up to the middle of
// its dynamic section; the code zeroed, which only a trial load shows (unless
// the code shares its segment with the headers); and one byte changed at the
// top of the address the last relative relocation (a packed one where the
// file has them) makes a pointer of, which would send the code to a wild
// address. A refusal reason of "" stands for any.
inline std::vector<CopyDamage> copyDamages(const Bytes& image, const std::vector<unsigned>& seeds) {
    const std::string dynamicDamaged = "its dynamic section is damaged (";
    std::vector<CopyDamage> damages;
    const auto zeroedFrom = [](uint64_t kept) {
        return [kept](Bytes& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(kept), b.end(), std::byte{0}); };
    };
    const auto zeroed = [](const ElfW(Phdr) & segment) {
        return [segment](Bytes& b) { std::memset(b.data() + segment.p_offset, 0, segment.p_filesz); };
    };
    const auto dynamic = firstSegment(image, PT_DYNAMIC);
    damages.push_back({"body zeroed after the first page", zeroedFrom(4096), dynamicDamaged + "it is empty)"});
    damages.push_back({"dynamic segment zeroed", zeroed(dynamic), dynamicDamaged + "it is empty)"});
    // Zeros from the middle on: over the dynamic section, or only over what follows it.
    const uint64_t half = image.size() / 2;
    damages.push_back({"half kept", zeroedFrom(half),
                       half <= dynamic.p_offset                      ? dynamicDamaged + "it is empty)"
                       : half >= dynamic.p_offset + dynamic.p_filesz ? "its section headers are damaged ("
                                                                     : std::string()});
    damages.push_back({"kept to the middle of the dynamic section", zeroedFrom(dynamic.p_offset + dynamic.p_filesz / 2),
                       std::string()});
    // Code in the segment that starts with the headers and the tables (as gold links it) takes them along.
    const auto code = firstSegment(image, PT_LOAD, PF_X);
    damages.push_back({"code zeroed", zeroed(code), code.p_offset == 0 ? std::string() : "a trial load of it "});

    if (const auto relatives = relativeRelocations(image); !relatives.empty()) {
        const uint64_t top = relatives.back().pointerAt + TOP_BYTE;
        damages.push_back({"top byte of the last relative relocation changed",
                           [top](Bytes& b) { b[top] ^= std::byte{0x40}; }, relatives.back().refusal()});
    }

    const auto header = readAt<ElfW(Ehdr)>(image, 0);
    const uint64_t headersEnd = header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr));
    for (const unsigned seed : seeds) {
        const auto randomBytes = [seed, headersEnd](Bytes& b) {
            std::mt19937_64 random(seed);
            uint64_t i = headersEnd;
            for (; i + 8 <= b.size(); i += 8) {
                const uint64_t word = random();
                std::memcpy(b.data() + i, &word, 8);
            }
            const uint64_t word = random();
            std::memcpy(b.data() + i, &word, b.size() - i);
        };
        damages.push_back(
            {"random bytes after the headers, seed " + std::to_string(seed), randomBytes, dynamicDamaged});
    }

    const auto withHeaders = [&](const std::vector<ElfW(Phdr)>& segments) {
        return [segments, at = header.e_phoff](Bytes& b) {
            std::memcpy(b.data() + at, segments.data(), segments.size() * sizeof(ElfW(Phdr)));
        };
    };
    const auto loadOrder = [](const std::vector<ElfW(Phdr)>& segments) {
        std::vector<uint64_t> addresses;
        for (const auto& segment : segments)
            if (segment.p_type == PT_LOAD) addresses.push_back(segment.p_vaddr);
        return addresses;
    };
    const auto original = programHeaders(image);
    for (const unsigned seed : seeds) {
        auto shuffled = original;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
        const bool inOrder = loadOrder(shuffled) == loadOrder(original);
        damages.push_back({"program headers shuffled, seed " + std::to_string(seed), withHeaders(shuffled),
                           inOrder ? std::nullopt
                                   : std::optional<std::string>(
                                         "its program headers are damaged (the loadable segments are out of address "
                                         "order: ")});
    }
    auto swapped = original;
    const auto note = std::find_if(swapped.begin(), swapped.end(), [](auto& s) { return s.p_type == PT_NOTE; });
    const auto stack = std::find_if(swapped.begin(), swapped.end(), [](auto& s) { return s.p_type == PT_GNU_STACK; });
    if (note != swapped.end() && stack != swapped.end()) {
        std::iter_swap(note, stack);
        damages.push_back({"note and stack headers swapped", withHeaders(swapped), std::nullopt});
    }
    return damages;
}

// Calls `visit` with each damaged copy of `image` in turn, all made in one
// buffer of the image's size (a sanitizer's allocator maps fresh pages for
// every large buffer).
inline void forEachDamagedCopy(const Bytes& image, const std::vector<unsigned>& seeds,
                               const std::function<void(const DamagedCopy&)>& visit) {
    DamagedCopy copy;
    for (const auto& damage : copyDamages(image, seeds)) {
        copy.label = damage.label;
        copy.reason = damage.reason;
        copy.bytes.assign(image.begin(), image.end());
        damage.patch(copy.bytes);
        visit(copy);
    }
}

// The damaged copies of `image`, each in a buffer of its own.
inline std::vector<DamagedCopy> damagedCopies(const Bytes& image, const std::vector<unsigned>& seeds = {1, 2, 3}) {
    std::vector<DamagedCopy> copies;
    forEachDamagedCopy(image, seeds, [&](const DamagedCopy& copy) { copies.push_back(copy); });
    return copies;
}

}  // namespace kvtest
