#include "host/ModuleFile.h"

#include <dlfcn.h>

#include <system_error>

#include "host/HostError.h"

namespace kvhost {

ModuleFile::ModuleFile(const std::filesystem::path& file) : path_(file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw HostError("module file " + file.string() + " does not exist or is not a file");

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

    void* unknown = nullptr;
    const int32_t result = getFactory(&unknown);
    if (result != mp::MP_OK || !unknown) {
        dlclose(handle_);
        throw HostError("MP_GetFactory of " + file.string() + " failed with " + std::to_string(result));
    }
    auto* root = static_cast<mp::IMpUnknown*>(unknown);
    void* side = nullptr;
    if (root->QueryInterface(&mp::IID_MP_FACTORY2, &side) == mp::MP_OK && side) {
        factory2_ = static_cast<mp::IMpFactory2*>(side);
        factory_ = factory2_;
        factory_->AddRef();
    } else if (root->QueryInterface(&mp::IID_MP_FACTORY, &side) == mp::MP_OK && side) {
        factory_ = static_cast<mp::IMpFactory*>(side);
    }
    root->Release();
    if (!factory_) {
        dlclose(handle_);
        throw HostError("the factory of " + file.string() + " offers no factory interface");
    }
}

ModuleFile::~ModuleFile() {
    if (factory2_) factory2_->Release();
    if (factory_) factory_->Release();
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

}  // namespace kvhost
