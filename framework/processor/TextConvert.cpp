/*
 * Converts text between UTF-16 and UTF-8 by decoding each input into code points and re-encoding
 * them with the two local append helpers. Malformed input becomes U+FFFD instead of stopping the
 * conversion, so bad text still yields a string. utf16ToUtf8 joins a high surrogate with the low
 * surrogate that follows it, and utf8ToUtf16 checks the lead byte, the number of continuation
 * bytes and the code point's range before encoding.
 */
#include "framework/processor/TextConvert.h"

#include <cstdint>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Expects cp no higher than 0x10FFFF and picks 1 to 4 bytes by range; for example U+00E9 gives
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Code points above 0xFFFF become a surrogate pair; for example U+1F600 minus 0x10000 is 0xF600,
// which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string utf16ToUtf8(std::u16string_view text, bool* wellFormed) {
    if (wellFormed) *wellFormed = true;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A pair is taken only when a high surrogate is directly followed by a low one; a high
        // surrogate at the end or before another unit, and any lone low surrogate, fall to the
        // next branch.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            char32_t low = text[++i];
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, REPLACEMENT);
            if (wellFormed) *wellFormed = false;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// Decodes RFC 3629 UTF-8. Overlong forms, surrogate code points, values above
// U+10FFFF and truncated sequences each give one U+FFFD for the bytes consumed.
std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length;
        char32_t cp;
        char32_t minimum;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out += static_cast<char16_t>(REPLACEMENT);
            ++i;
            continue;
        }
        int taken = 1;
        // Stops at the first byte that is not a continuation byte and leaves it unconsumed, so it
        // starts the next sequence; for example E2 82 41 gives one U+FFFD for the first two bytes,
        // then 'A'.
        while (taken < length && i + taken < text.size() &&
               isContinuation(static_cast<unsigned char>(text[i + taken]))) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        i += taken;
        // For example C0 80 decodes to 0, below minimum 0x80 (overlong); ED A0 80 gives the
        // surrogate 0xD800; F4 90 80 80 gives 0x110000. Each of these becomes one U+FFFD.
        if (taken < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            out += static_cast<char16_t>(REPLACEMENT);
        else
            appendUtf16(out, cp);
    }
    return out;
}
