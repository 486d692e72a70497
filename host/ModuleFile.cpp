#include "host/ModuleFile.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/ElfCheck.h"
#include "host/HostError.h"
#include "host/LoadedFileIdentity.h"
#include "host/ModuleProbe.h"

namespace kvhost {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one.
size_t sequenceLength(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    for (size_t k = 1; k < length; ++k)
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
    return length;
}

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of a UTF-8 sequence written as an escape, so that a name or a
// message from a damaged file prints as one harmless line; `quoting` also
// escapes quotes and backslashes.
std::string escapeControls(std::string_view text, bool quoting) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    const auto escapeByte = [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += HEX[byte >> 4];
        out += HEX[byte & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = sequenceLength(text, i);
        if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {  // U+0080..U+009F
            escapeByte(text[i]);
            escapeByte(text[i + 1]);
        } else if (length > 1) {
            out.append(text.substr(i, length));
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (quoting && (byte == '"' || byte == '\\')) {
            out += '\\';
            out += text[i];
        } else if (byte < 0x20 || byte >= 0x7f) {
            escapeByte(text[i]);
        } else {
            out += text[i];
        }
        i += std::max<size_t>(length, 1);
    }
    return out;
}

// The one-line refusal: the file's name quoted, then why.
HostError refusal(const std::filesystem::path& file, const std::string& reason) {
    return HostError("cannot load \"" + escapeControls(file.string(), true) + "\": " + escapeControls(reason, false));
}

}  // namespace

namespace {

std::atomic<void (*)(const std::filesystem::path&)> beforeLoadHook{nullptr};

// Loads `name`, which must be the file open on `fd`: the path is what the
// loader is given, so that the module's $ORIGIN and dladdr name its own
// folder and file, and what the loader mapped under it is held against the
// checked descriptor before anything else of the file is used. A file renamed
// over the path since its check is refused (before the load, where that shows
// it already); so is one whose size or modification time differ from those
// `status` had at the check (it was written in place meanwhile). The handle,
// or null with the refusal in `error`.
void* loadChecked(const std::filesystem::path& name, int fd, const struct stat& status, std::string& error) {
    if (auto hook = beforeLoadHook.load()) hook(name);
    if (!namesOpenFile(name.c_str(), fd)) {
        error = REPLACED_FILE_REASON;
        return nullptr;
    }
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "unknown error";
        if (error.starts_with(name.string() + ": ")) error.erase(0, name.string().size() + 2);
        error = "the dynamic loader refuses it: " + error;
        return nullptr;
    }
    auto problem = loadedFileProblem(handle, fd);
    if (!problem && changedSince(fd, status)) problem = CHANGED_FILE_REASON;
    if (problem) {
        ::dlclose(handle);
        error = *problem;
        return nullptr;
    }
    return handle;
}

}  // namespace

void setModuleFileLoadHook(void (*hook)(const std::filesystem::path& name)) { beforeLoadHook = hook; }

ModuleFile::ModuleFile(const std::filesystem::path& file) : path_(file) {
    // The dynamic loader trusts the file's headers and the tables they point
    // to, and dies on a file cut short or damaged: refuse what the check finds,
    // then load the file once in the probe, which may die in our place. Both
    // the probe and this process load the path and hold what they loaded
    // against the descriptor opened for the check, so a file put in its place
    // meanwhile is refused.
    FileDescriptor fd;
    struct stat status {};
    if (auto problem = openModuleFile(file, fd, status)) throw refusal(file, *problem);
    const std::filesystem::path name = moduleLoadName(file);
    if (auto problem = moduleFileVerdict(name, fd.get(), status)) throw refusal(file, *problem);
    std::string why;
    handle_ = loadChecked(name, fd.get(), status, why);
    if (!handle_) throw refusal(file, why);
    try {
        bindFactory();
    } catch (...) {
        ::dlclose(handle_);
        throw;
    }
}

void ModuleFile::bindFactory() {
    using GetFactoryFn = int32_t (*)(void**);
    dlerror();
    auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle_, "MP_GetFactory"));
    if (!getFactory) throw refusal(path_, "it does not export MP_GetFactory");

    entryPoint_ = reinterpret_cast<void*>(getFactory);
    void* unknown = nullptr;
    const int32_t result = getFactory(&unknown);
    if (result != mp::MP_OK || !unknown)
        throw refusal(path_, "its MP_GetFactory failed with " + std::to_string(result));
    {
        // The root goes before an unload below.
        const mp::Ref<mp::IMpUnknown> root(static_cast<mp::IMpUnknown*>(unknown));
        factory2_ = mp::queryInterface<mp::IMpFactory2>(root.get(), mp::IID_MP_FACTORY2);
        if (factory2_)
            factory_ = mp::Ref<mp::IMpFactory>::retain(factory2_.get());
        else
            factory_ = mp::queryInterface<mp::IMpFactory>(root.get(), mp::IID_MP_FACTORY);
    }
    if (!factory_) throw refusal(path_, "its factory offers no factory interface");
}

ModuleFile::~ModuleFile() {
    // The factory references go while the code behind them is still loaded.
    factory2_.reset();
    factory_.reset();
    if (handle_) ::dlclose(handle_);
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
