#include "host/LocateFile.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "framework/processor/MpInterfaces.h"
#include "host/Utf.h"

namespace kvhost {

namespace {
std::atomic<UnfitPathListener> unfitPathListener{nullptr};
}  // namespace

void setUnfitPathListener(UnfitPathListener listener) { unfitPathListener.store(listener); }

int32_t locateFileIn(const std::vector<std::filesystem::path>& folders, const char16_t* name, int32_t maxChars,
                     char16_t* out) {
    if (!out || maxChars <= 0) return mp::MP_FAIL;
    std::fill(out, out + maxChars, u'\0');
    const std::u16string_view nameView = name ? std::u16string_view(name) : std::u16string_view();
    if (nameView.empty()) return mp::MP_FAIL;

    // Names are UTF-16; the file system takes UTF-8. A name that does not
    // convert cleanly names no file.
    bool wellFormed = true;
    const std::string utf8 = utf16ToUtf8(nameView, &wellFormed);
    if (!wellFormed) return mp::MP_FAIL;

    std::u16string result(nameView);
    int32_t status = mp::MP_FAIL;
    std::error_code ec;
    const std::filesystem::path asGiven(utf8);
    if (!asGiven.is_absolute()) {
        for (const auto& folder : folders) {
            const auto candidate = folder / asGiven;
            if (std::filesystem::exists(candidate, ec)) {
                result = utf8ToUtf16(std::filesystem::absolute(candidate, ec).lexically_normal().string());
                status = mp::MP_OK;
                break;
            }
        }
    }
    if (status != mp::MP_OK && std::filesystem::exists(asGiven, ec)) {
        result = utf8ToUtf16(std::filesystem::absolute(asGiven, ec).lexically_normal().string());
        status = mp::MP_OK;
    }
    if (result.size() > static_cast<size_t>(maxChars - 1)) {
        if (const UnfitPathListener listener = unfitPathListener.load()) listener(nameView, result, maxChars);
        return mp::MP_FAIL;
    }
    std::copy(result.begin(), result.end(), out);  // the zeros after it terminate it
    return status;
}

}  // namespace kvhost
