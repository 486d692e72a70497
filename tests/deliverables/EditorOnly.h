// Modules described without processor pins whose module file offers only an
// editor part: a host runs them on the user-interface side alone, so the
// processor-side checks of the deliverables leave them out.
#pragma once

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"

namespace kvtest {

inline bool isEditorOnly(mp::IMpFactory* factory, const kvhost::ModuleDescription& description) {
    if (!description.pins.empty()) return false;
    const auto offers = [&](int32_t part) {
        void* made = nullptr;
        if (factory->createModule(description.id.c_str(), part, nullptr, &made) != mp::MP_OK) return false;
        static_cast<mp::IMpUnknown*>(made)->Release();
        return true;
    };
    return !offers(mp::PART_PROCESSOR) && offers(mp::PART_EDITOR);
}

}  // namespace kvtest
