// Conversions between UTF-16 (text pins) and UTF-8. They never throw on bad
// input: an unpaired surrogate or a malformed UTF-8 sequence becomes U+FFFD.
// Surrogate pairs convert to and from four-byte UTF-8.
#pragma once

#include <string>
#include <string_view>

// *wellFormed (when given) tells whether the input held no unpaired surrogate.
std::string utf16ToUtf8(std::u16string_view text, bool* wellFormed = nullptr);
std::u16string utf8ToUtf16(std::string_view text);
