// File names from text pins (UTF-16) for the file system, which takes UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sampling {

// The UTF-8 form of name into out. False (out emptied) for a name holding a
// NUL or an unpaired surrogate: such a name is refused, since the file system
// would see a shorter or a different name.
bool fileSystemName(std::u16string_view name, std::string& out);

}  // namespace sampling
