// Creation functions and the one-line static registration of a module.
//
//   namespace { const int registered = registerProcessor<Adsr>(u"KV ADSR4"); }
#pragma once

#include <type_traits>

#include "framework/processor/MpFactory.h"
#include "framework/processor/MpPluginBase.h"

// A module whose registered pins do not take each index 0 .. count-1 exactly
// once is a programming fault: it is written to standard error, stops a debug
// build here, and otherwise the module is released and its creation throws,
// which the factory answers with -1, so no host runs it.
void refuseFaultyPins(MpPluginBase* module, int32_t count);

// Creation function of a processor module: modules on MpBase2 hand out their
// IMpPlugin2 side, modules on the older MpBase their primary (IMpPlugin) side.
// A module whose pin enum ends in PIN_COUNT has its registration checked.
template <typename Module>
mp::IMpUnknown* createProcessor() {
    auto* module = new Module();
    if constexpr (requires { Module::PIN_COUNT; }) refuseFaultyPins(module, Module::PIN_COUNT);
    if constexpr (std::is_base_of_v<MpBase2, Module>)
        return static_cast<mp::IMpPlugin2*>(module);
    else
        return static_cast<mp::IMpPlugin*>(module);
}

template <typename Module>
int registerProcessor(const char16_t* moduleId) {
    return registerModule(mp::PART_PROCESSOR, moduleId, &createProcessor<Module>);
}
