// Creation functions and the one-line static registration of a module.
//
//   namespace { const int registered = registerProcessor<Adsr>(u"KV ADSR4"); }
#pragma once

#include <type_traits>

#include "framework/processor/MpFactory.h"
#include "framework/processor/MpPluginBase.h"

// Creation function of a processor module: modules on MpBase2 hand out their
// IMpPlugin2 side, modules on the older MpBase their primary (IMpPlugin) side.
template <typename Module>
mp::IMpUnknown* createProcessor() {
    auto* module = new Module();
    if constexpr (std::is_base_of_v<MpBase2, Module>)
        return static_cast<mp::IMpPlugin2*>(module);
    else
        return static_cast<mp::IMpPlugin*>(module);
}

template <typename Module>
int registerProcessor(const char16_t* moduleId) {
    return registerModule(mp::PART_PROCESSOR, moduleId, &createProcessor<Module>);
}
