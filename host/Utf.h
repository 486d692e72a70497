// UTF-8 <-> UTF-16 conversion for text that crosses the binary boundary: the
// framework's converters (malformed input becomes U+FFFD, nothing throws).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/processor/TextConvert.h"
#include "modules/sampling/samplefile/DisplayName.h"

namespace kvhost {

inline std::u16string utf8ToUtf16(std::string_view text) { return ::utf8ToUtf16(text); }

// *ok (when given) tells whether the input held no unpaired surrogate.
inline std::string utf16ToUtf8(std::u16string_view text, bool* ok = nullptr) { return ::utf16ToUtf8(text, ok); }

// The code point of the UTF-8 sequence at text[i] and its length, or a
// length of 0 when the bytes there are not UTF-8.
using display_text::utf8At;

}  // namespace kvhost
