// Checks a module's pins against its host-side description: every described
// pin is registered by the module under the same index with the same
// direction and datatype, and every registered pin is described.
#pragma once

#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"

namespace kvtest {

// Creates description.id from factory through the host layer, prepares it
// with the host's pin list (so pins made per listed copy exist), and returns
// one line per mismatch; empty when the module matches its description.
std::vector<std::string> pinMismatches(mp::IMpFactory* factory, const kvhost::ModuleDescription& description);

}  // namespace kvtest
