// What the processor-only signal tools share beyond the module kit
// (framework/processor/ModuleKit.h): the voltage convention of counts. The kit
// names are also visible in signal_tool for the modules that still use them
// from there.
#pragma once

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpVersion.h"

namespace signal_tool {

using namespace kit;

// Counts and indices go out on audio pins as n * 0.1 (1.0 = 10 V, one volt per step).
constexpr float COUNT_SCALE = 0.1f;

}  // namespace signal_tool
