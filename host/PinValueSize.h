// A pin value's size crosses the binary interface as a signed 32-bit count:
// the host layer refuses a larger value before copying it, never cuts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace kvhost {

inline bool fitsPinValue(size_t bytes) { return bytes <= static_cast<size_t>(std::numeric_limits<int32_t>::max()); }

}  // namespace kvhost
