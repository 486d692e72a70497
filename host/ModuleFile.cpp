#include "host/ModuleFile.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

#include "host/ElfCheck.h"
#include "host/HostError.h"

namespace kvhost {

ModuleFile::ModuleFile(const std::filesystem::path& file) : path_(file) {
    // The dynamic loader trusts the file's headers and dies of SIGBUS on a file
    // cut short: refuse what it could not load safely first.
    if (const auto problem = moduleFileProblem(file)) throw HostError("module file " + file.string() + " " + *problem);

    // A path without a slash would make dlopen search the library path.
    const std::string loadPath = file.has_parent_path() ? file.string() : "./" + file.string();
    handle_ = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw HostError("cannot load module file " + file.string() + ": " + (why ? why : "unknown error"));
    }

    using GetFactoryFn = int32_t (*)(void**);
    dlerror();
    auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle_, "MP_GetFactory"));
    if (!getFactory) {
        dlclose(handle_);
        throw HostError("module file " + file.string() + " does not export MP_GetFactory");
    }

    entryPoint_ = reinterpret_cast<void*>(getFactory);
    void* unknown = nullptr;
    const int32_t result = getFactory(&unknown);
    if (result != mp::MP_OK || !unknown) {
        dlclose(handle_);
        throw HostError("MP_GetFactory of " + file.string() + " failed with " + std::to_string(result));
    }
    {
        // The root goes before a dlclose below.
        const mp::Ref<mp::IMpUnknown> root(static_cast<mp::IMpUnknown*>(unknown));
        factory2_ = mp::queryInterface<mp::IMpFactory2>(root.get(), mp::IID_MP_FACTORY2);
        if (factory2_)
            factory_ = mp::Ref<mp::IMpFactory>::retain(factory2_.get());
        else
            factory_ = mp::queryInterface<mp::IMpFactory>(root.get(), mp::IID_MP_FACTORY);
    }
    if (!factory_) {
        dlclose(handle_);
        throw HostError("the factory of " + file.string() + " offers no factory interface");
    }
}

ModuleFile::~ModuleFile() {
    // The factory references go while the code behind them is still loaded.
    factory2_.reset();
    factory_.reset();
    if (handle_) dlclose(handle_);
}

BuildInfo ModuleFile::buildInfo() const {
    BuildInfo info;
    char16_t text[256] = {};
    factory_->getBuildInfo(&info.sdkVersion, 256, text);
    text[255] = 0;
    info.text = text;
    return info;
}

namespace {

constexpr char NOTE_OWNER[] = "GMPXML";
constexpr uint32_t NOTE_RESOURCE_ID = 1;
constexpr uint32_t NOTE_LANGUAGE = 1033;

struct NoteSearch {
    uintptr_t entryPoint;
    std::optional<std::string> document;
};

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks the notes of one PT_NOTE segment, every size checked against the segment.
void scanNotes(const uint8_t* p, size_t size, NoteSearch& search) {
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, p + at, sizeof header);
        const size_t nameAt = at + sizeof header;
        const size_t descAt = nameAt + align4(header.n_namesz);
        if (header.n_namesz > size || header.n_descsz > size || descAt > size || header.n_descsz > size - descAt)
            return;
        const bool owner =
            header.n_namesz == sizeof NOTE_OWNER && std::memcmp(p + nameAt, NOTE_OWNER, sizeof NOTE_OWNER) == 0;
        if (owner && header.n_type == NOTE_RESOURCE_ID && header.n_descsz >= 4) {
            uint32_t language;
            std::memcpy(&language, p + descAt, 4);
            if (language == NOTE_LANGUAGE) {
                search.document.emplace(reinterpret_cast<const char*>(p + descAt + 4), header.n_descsz - 4);
                return;
            }
        }
        at = descAt + align4(header.n_descsz);
    }
}

// Whether [address, address + size) lies in the part of one loadable segment
// that was mapped from the file, so reading it touches only mapped bytes.
bool insideLoadedFileBytes(const dl_phdr_info* info, ElfW(Addr) address, uint64_t size) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address - ph.p_vaddr <= ph.p_filesz &&
            size <= ph.p_filesz - (address - ph.p_vaddr))
            return true;
    }
    return false;
}

int visitObject(dl_phdr_info* info, size_t, void* context) {
    auto& search = *static_cast<NoteSearch*>(context);
    bool ours = false;
    for (int i = 0; i < info->dlpi_phnum && !ours; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        ours = ph.p_type == PT_LOAD && search.entryPoint >= start && search.entryPoint < start + ph.p_memsz;
    }
    if (!ours) return 0;
    for (int i = 0; i < info->dlpi_phnum && !search.document; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_NOTE && insideLoadedFileBytes(info, ph.p_vaddr, ph.p_filesz))
            scanNotes(reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr), ph.p_filesz, search);
    }
    return 1;  // found the file: stop
}

}  // namespace

std::optional<std::string> ModuleFile::embeddedDescription() const {
    NoteSearch search{reinterpret_cast<uintptr_t>(entryPoint_), std::nullopt};
    dl_iterate_phdr(visitObject, &search);
    return search.document;
}

bool ModuleFile::offersPart(std::u16string_view moduleId, int32_t part) const {
    const std::u16string id(moduleId);
    void* made = nullptr;
    const int32_t r = factory2_ ? factory2_->createModule2(id.c_str(), part, &made)
                                : factory_->createModule(id.c_str(), part, nullptr, &made);
    if (r != mp::MP_OK || made == nullptr) return false;
    static_cast<mp::IMpUnknown*>(made)->Release();
    return true;
}

}  // namespace kvhost
