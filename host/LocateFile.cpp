/*
 * Answers a module's request for a file by name. locateFileIn converts the UTF-16 name to UTF-8,
 * tries each search folder in turn for a relative name, then the name as given, and writes the
 * absolute, normalized path back as UTF-16 into the caller's zero-filled buffer. A path too long
 * for the buffer goes to the process-wide listener instead, and each found path is recorded once
 * in the caller's LocatedFiles.
 */
#include "host/LocateFile.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "framework/processor/MpInterfaces.h"
#include "host/Utf.h"

namespace kvhost {

namespace {
// Read on every unfit answer; being atomic, a store and a load from different threads do not race.
std::atomic<UnfitPathListener> unfitPathListener{nullptr};
}  // namespace

void setUnfitPathListener(UnfitPathListener listener) { unfitPathListener.store(listener); }

void LocatedFiles::add(const std::filesystem::path& path) {
    // A linear search keeps the order paths were first named and adds each one only once.
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
}

int32_t locateFileIn(const std::vector<std::filesystem::path>& folders, const char16_t* name, int32_t maxChars,
                     char16_t* out, LocatedFiles* located) {
    if (!out || maxChars <= 0) return mp::MP_FAIL;
    // Zero-filling first means every early return leaves an empty, terminated text.
    std::fill(out, out + maxChars, u'\0');
    const std::u16string_view nameView = name ? std::u16string_view(name) : std::u16string_view();
    if (nameView.empty()) return mp::MP_FAIL;

    // Names are UTF-16; the file system takes UTF-8. A name that does not
    // convert cleanly names no file.
    bool wellFormed = true;
    const std::string utf8 = utf16ToUtf8(nameView, &wellFormed);
    if (!wellFormed) return mp::MP_FAIL;

    std::error_code ec;
    const std::filesystem::path asGiven(utf8);
    std::filesystem::path found;
    // An absolute name skips the folders; a relative one not found in any folder falls through to
    // the current directory below.
    if (!asGiven.is_absolute()) {
        for (const auto& folder : folders)
            if (std::filesystem::exists(folder / asGiven, ec)) {
                found = std::filesystem::absolute(folder / asGiven, ec).lexically_normal();
                break;
            }
    }
    if (found.empty() && std::filesystem::exists(asGiven, ec))
        found = std::filesystem::absolute(asGiven, ec).lexically_normal();
    const std::u16string result = found.empty() ? std::u16string(nameView) : utf8ToUtf16(found.string());
    // One unit is kept for the terminator: with maxChars 10, a 9-unit path fits and a 10-unit one
    // fails.
    if (result.size() > static_cast<size_t>(maxChars - 1)) {
        if (const UnfitPathListener listener = unfitPathListener.load()) listener(nameView, result, maxChars);
        return mp::MP_FAIL;
    }
    std::copy(result.begin(), result.end(), out);  // the zeros after it terminate it
    if (found.empty()) return mp::MP_FAIL;
    try {
        if (located) located->add(found);
    } catch (...) {  // a file not kept track of is not given: the module reads nothing
        std::fill(out, out + maxChars, u'\0');
        return mp::MP_FAIL;
    }
    return mp::MP_OK;
}

}  // namespace kvhost
