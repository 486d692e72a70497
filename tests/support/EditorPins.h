// Editor pins by their described names, for tests that keep named editor pin
// constants (link kv_editor_host, which reads the descriptions' GUI pins).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/HostError.h"
#include "host/editor/EditorInstance.h"
#include "tests/support/TestPaths.h"

namespace kvtest {

// The index of the editor pin `name` of moduleId in the deliverable's
// description; throws HostError naming the pin when there is none.
inline int32_t describedEditorPin(std::string_view deliverable, std::string_view moduleId, std::string_view name) {
    const auto modules = kvhost::loadEditorPins(descriptionFile(deliverable));
    const auto it = modules.find(std::string(moduleId));
    if (it == modules.end()) throw kvhost::HostError("module " + std::string(moduleId) + " has no editor pins");
    return kvhost::findEditorPin(it->second, name).id;
}

}  // namespace kvtest
