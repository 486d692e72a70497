// UTF-8 <-> UTF-16 conversion for text that crosses the binary boundary: the
// framework's converters (malformed input becomes U+FFFD, nothing throws).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/processor/TextConvert.h"

namespace kvhost {

inline std::u16string utf8ToUtf16(std::string_view text) { return ::utf8ToUtf16(text); }

// *ok (when given) tells whether the input held no unpaired surrogate.
inline std::string utf16ToUtf8(std::u16string_view text, bool* ok = nullptr) { return ::utf16ToUtf8(text, ok); }

// The code point of the UTF-8 sequence at name[i] and its length, or a length
// of 0 when the bytes there are not UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
inline std::pair<uint32_t, size_t> utf8At(std::string_view name, size_t i) {
    const auto byte = [&name](size_t k) { return static_cast<unsigned char>(name[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07u, least = 0x10000;
    else
        return {0, 0};
    if (name.size() - i < length) return {0, 0};
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return {0, 0};
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
}

}  // namespace kvhost
