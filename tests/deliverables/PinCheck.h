// Checks a module's pins against its host-side description: every described
// pin is registered by the module under the same index with the same name,
// direction and datatype (audio rate included), and every registered pin is
// described. Editor parts are held to the description's editor pins (name,
// index and datatype) the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"
#include "host/editor/EditorInstance.h"

namespace kvtest {

// Creates description.id from factory through the host layer, prepares it
// with the host's pin list (so pins made per listed copy exist), and returns
// one line per mismatch; empty when the module matches its description. A
// module the factory refuses gives one line with the reason the module file
// wrote to standard error (a pin registered twice or an index left out).
std::vector<std::string> pinMismatches(mp::IMpFactory* factory, const kvhost::ModuleDescription& description);

// The same for the editor part of moduleId against its described editor pins.
std::vector<std::string> editorPinMismatches(mp::IMpFactory* factory, std::u16string_view moduleId,
                                             const std::vector<kvhost::EditorPinDescription>& described);

}  // namespace kvtest
