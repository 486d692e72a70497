/*
 * Converts a UTF-16 name to UTF-8, refusing any name that holds a NUL or that the converter
 * reports as not well formed.
 */
#include "modules/sampling/editor/FileSystemName.h"

#include "framework/processor/TextConvert.h"

namespace sampling {

bool fileSystemName(std::u16string_view name, std::string& out) {
    out.clear();
    if (name.find(u'\0') != std::u16string_view::npos) return false;
    bool wellFormed = true;
    std::string utf8 = utf16ToUtf8(name, &wellFormed);
    if (!wellFormed) return false;
    // Assigned only after both checks pass, so a refused name leaves out empty.
    out = std::move(utf8);
    return true;
}

}  // namespace sampling
