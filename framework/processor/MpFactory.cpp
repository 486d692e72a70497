/*
 * Exports the module file's factory. Modules register creator functions under a (part, id) pair.
 * MP_GetFactory gives the host the single MpFactory, created on first use. createModule and
 * createModule2 look up the creator and build the object; createModule also attaches the host. An
 * exit handler registered during static initialization deletes the factory.
 */
#include "framework/processor/MpFactory.h"

#include <cstdlib>
#include <string>

#include "framework/processor/MpVersion.h"
#include "framework/processor/Ref.h"

namespace {

// Created by the first factoryInstance call, freed and reset to null by destroyFactory.
MpFactory* theFactory = nullptr;

// Registers the unload routine; runs when the module file is loaded.
const int unloadRegistered = std::atexit(destroyFactory);

}  // namespace

MpFactory* factoryInstance() {
    if (theFactory == nullptr) theFactory = new MpFactory();
    return theFactory;
}

void destroyFactory() {
    delete theFactory;
    theFactory = nullptr;
}

int32_t registerModule(int32_t part, const char16_t* moduleId, CreateModuleFn createFn) {
    return factoryInstance()->addCreator(moduleId, part, createFn);
}

extern "C" __attribute__((visibility("default"))) int32_t MP_GetFactory(void** out) {
    (void)unloadRegistered;
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    try {
        // QueryInterface adds a reference, so the host receives a counted one; a failed allocation
        // gives MP_FAIL.
        return factoryInstance()->QueryInterface(&mp::IID_MP_UNKNOWN, out);
    } catch (...) {
        return mp::MP_FAIL;  // no memory for the factory
    }
}

std::u16string buildText() {
#if defined(__clang__)
    const std::string name = "Clang";
    // Example: major 15, minor 0, patch 7 gives 150007.
    const int version = __clang_major__ * 10000 + __clang_minor__ * 100 + __clang_patchlevel__;
#elif defined(__GNUC__)
    const std::string name = "GCC";
    const int version = __GNUC__ * 10000 + __GNUC_MINOR__ * 100 + __GNUC_PATCHLEVEL__;
#else
    const std::string name = "Unknown";
    const int version = 0;
#endif
    const std::string text = name + " Compiler V" + std::to_string(version) + " (Release)";
    // Each char is widened to one char16_t, which holds because the text is ASCII.
    return std::u16string(text.begin(), text.end());  // ASCII only
}

int32_t MpFactory::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    // A null out is a failure, a null iid merely unsupported.
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (*iid == mp::IID_MP_FACTORY || *iid == mp::IID_MP_FACTORY2 || *iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IMpFactory2*>(this);
        AddRef();
        return mp::MP_OK;
    }
    return mp::MP_NOSUPPORT;
}

int32_t MpFactory::addCreator(const char16_t* moduleId, int32_t part, CreateModuleFn createFn) {
    // A null id is ignored, yet the call still reports MP_OK.
    if (moduleId != nullptr) creators.emplace(std::make_pair(part, std::u16string(moduleId)), createFn);
    return mp::MP_OK;
}

CreateModuleFn MpFactory::findCreator(const char16_t* moduleId, int32_t part) const {
    if (moduleId == nullptr) return nullptr;
    const auto it = creators.find(std::make_pair(part, std::u16string(moduleId)));
    return it == creators.end() ? nullptr : it->second;
}

int32_t MpFactory::createModule(const char16_t* moduleId, int32_t part, mp::IMpUnknown* host, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    mp::Ref<mp::IMpUnknown> object;
    try {
        const CreateModuleFn create = findCreator(moduleId, part);
        if (create == nullptr) return mp::MP_NOSUPPORT;
        // The holder owns the new object from here, so an exception during attachment releases it.
        object.reset(create());
        if (object) {
            // Only objects that implement legacy initialization are attached; FactoryAttachment's
            // own attach is preferred over attachHost.
            if (auto* legacy = dynamic_cast<mp::IMpLegacyInitialization*>(object.get())) {
                if (auto* own = dynamic_cast<FactoryAttachment*>(object.get()))
                    own->attachFromFactory(host);
                else
                    legacy->attachHost(host);
            }
        }
    } catch (...) {
        // The creation or the attachment threw: the caller gets nothing, and an
        // object that was created is released (by its holder) rather than leaked.
        return mp::MP_FAIL;
    }
    *out = object.detach();  // the caller owns this reference
    return mp::MP_OK;
}

int32_t MpFactory::createModule2(const char16_t* moduleId, int32_t part, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    try {
        const CreateModuleFn create = findCreator(moduleId, part);
        // Unlike createModule, no host is attached; the created pointer goes to the caller as it
        // is.
        if (create == nullptr) return mp::MP_NOSUPPORT;
        *out = create();
    } catch (...) {
        *out = nullptr;
        return mp::MP_FAIL;
    }
    return mp::MP_OK;
}

int32_t MpFactory::getBuildInfo(int32_t* sdkVersion, int32_t maxChars, char16_t* text) {
    if (sdkVersion != nullptr) *sdkVersion = SDK_VERSION;
    if (text == nullptr || maxChars <= 0) return mp::MP_OK;
    try {
        const std::u16string build = buildText();
        // One char is kept for the terminator: maxChars 10 with a 25-char text copies 9 chars and
        // writes the terminator at index 9.
        const size_t n =
            build.size() < static_cast<size_t>(maxChars - 1) ? build.size() : static_cast<size_t>(maxChars - 1);
        build.copy(text, n);
        text[n] = u'\0';
    } catch (...) {
        // Any exception leaves an empty string.
        text[0] = u'\0';
    }
    return mp::MP_OK;
}
