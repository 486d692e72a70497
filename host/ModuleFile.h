// One loaded module file (.kvx): the shared library, its factory and build info.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/processor/MpInterfaces.h"
#include "framework/processor/Ref.h"

namespace kvhost {

struct BuildInfo {
    int32_t sdkVersion = 0;
    std::u16string text;
};

// For tests: a routine ModuleFile calls after a file's check and before its
// load, with the name it loads it under (null: none).
void setModuleFileLoadHook(void (*hook)(const std::filesystem::path& name));

class ModuleFile {
public:
    // Opens the file once, checks its bytes (host/ElfCheck.h: what the dynamic
    // loader will read), has the probe load it (host/ModuleProbe.h; unless the
    // probe is switched off), then loads it by its absolute path (RTLD_NOW |
    // RTLD_LOCAL, so two files never share symbols; $ORIGIN and dladdr name
    // its folder and file), refuses it unless the loader mapped the file
    // opened for the check (host/LoadedFileIdentity.h), and binds its factory.
    // Two ModuleFiles of one file share the loaded code and its statics, as
    // two dlopen calls do; a file renamed over one that stays loaded is
    // refused, since the loader gives the loaded one for its name. Throws HostError with one line, `cannot load
    // "NAME": REASON` (control characters in both escaped): missing file, not
    // a regular file, too large, changed while checked, not a shared object of
    // this machine, cut short, damaged, refused by the loader or crashing or
    // hanging in the trial load, no probe to try it, replaced after its check,
    // no MP_GetFactory, or a factory that refuses.
    explicit ModuleFile(const std::filesystem::path& file);
    ~ModuleFile();  // releases the factory and unloads the file
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    mp::IMpFactory* factory() const { return factory_.get(); }
    mp::IMpFactory2* factory2() const { return factory2_.get(); }  // null when the factory lacks it

    BuildInfo buildInfo() const;
    // Whether the factory creates a module of this ID for the part
    // (mp::PART_PROCESSOR or mp::PART_EDITOR); the module made is released.
    bool offersPart(std::u16string_view moduleId, int32_t part) const;

    // The module description the file carries, if any: the UTF-8 document of
    // the ELF note with owner "GMPXML", type 1 (resource id 1) and language
    // 1033, found through the loaded file's program headers; only notes inside
    // the file bytes of a loaded segment are read.
    std::optional<std::string> embeddedDescription() const;

private:
    void bindFactory();  // throws the refusal; the caller unloads the file then

    std::filesystem::path path_;
    void* handle_ = nullptr;
    void* entryPoint_ = nullptr;  // MP_GetFactory: tells the loaded file apart from others
    mp::Ref<mp::IMpFactory> factory_;
    mp::Ref<mp::IMpFactory2> factory2_;
};

}  // namespace kvhost
