// The module factory: one per module file, a registry from (part, module ID) to
// a creation function, filled by static initialisers when the file loads.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "framework/processor/MpInterfaces.h"

// Allocates one module and returns an interface pointer whose single reference
// belongs to the receiver.
using CreateModuleFn = mp::IMpUnknown* (*)();

// What createModule asks of the objects the registration helpers create,
// beside their binary interfaces (never handed to a host): the legacy host
// attachment as the module's own code makes it. The attachHost the host
// reaches turns an exception into -1; this one lets it pass, so that the
// factory can refuse the object.
class FactoryAttachment {
public:
    virtual int32_t attachFromFactory(mp::IMpUnknown* host) = 0;

protected:
    ~FactoryAttachment() = default;
};

class MpFactory : public mp::IMpFactory2 {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    // The factory belongs to its module file: it does not count references.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t createModule(const char16_t* moduleId, int32_t part, mp::IMpUnknown* host, void** out) override;
    int32_t getBuildInfo(int32_t* sdkVersion, int32_t maxChars, char16_t* text) override;
    int32_t createModule2(const char16_t* moduleId, int32_t part, void** out) override;
    virtual ~MpFactory() = default;

    // Enters (part, moduleId) -> createFn unless the key is present (the first
    // registration wins). Always 0.
    int32_t addCreator(const char16_t* moduleId, int32_t part, CreateModuleFn createFn);

    std::map<std::pair<int32_t, std::u16string>, CreateModuleFn> creators;

private:
    // The creator for the key, or null (also for a null module ID).
    CreateModuleFn findCreator(const char16_t* moduleId, int32_t part) const;
};

// The file's factory, created on first use.
MpFactory* factoryInstance();
// Deletes the factory; runs at unload.
void destroyFactory();
// factoryInstance()->addCreator(moduleId, part, createFn).
int32_t registerModule(int32_t part, const char16_t* moduleId, CreateModuleFn createFn);

// The build text: compiler name, " Compiler V", its version number, " (Release)".
std::u16string buildText();
