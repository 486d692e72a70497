// What the processor-only signal tools share beyond the module kit
// (framework/processor/ModuleKit.h): the voltage convention of counts.
#pragma once

namespace signal_tool {

// Counts and indices go out on audio pins as n * 0.1 (1.0 = 10 V, one volt per step).
constexpr float COUNT_SCALE = 0.1f;

}  // namespace signal_tool
