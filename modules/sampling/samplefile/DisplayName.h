// File names and messages as they are printed on a terminal, by kvhost and by
// the sample loaders and savers alike: every character a terminal acts on
// instead of showing, and every byte that is not UTF-8, is escaped, so that a
// message stays one line and shows what a name really holds. Header only, so
// that module files and the host share one definition without linking each
// other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace display_text {

// The code point of the UTF-8 sequence at text[i] and its length, or a length
// of 0 when the bytes there are not UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
inline std::pair<uint32_t, size_t> utf8At(std::string_view text, size_t i) {
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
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
    if (text.size() - i < length) return {0, 0};
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return {0, 0};
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
}

// Characters a terminal acts on instead of showing: C0 and C1 controls, DEL,
// and the bidirectional controls that reorder the rest of a line (embeddings,
// overrides, isolates and the directional marks).
inline bool actsOnTerminal(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0x200E || code == 0x200F || code == 0x061C;
}

// The escape of one character: \n, \t, \r, \xNN below U+0080, \uNNNN above;
// of a byte that is not UTF-8 (isByte): \xNN.
inline void appendEscape(std::string& out, uint32_t code, bool isByte = false) {
    static constexpr char HEX[] = "0123456789abcdef";
    if (code == '\n') return void(out += "\\n");
    if (code == '\t') return void(out += "\\t");
    if (code == '\r') return void(out += "\\r");
    const bool twoDigits = isByte || code < 0x80;
    out += twoDigits ? "\\x" : "\\u";
    for (int d = twoDigits ? 1 : 3; d >= 0; --d) out += HEX[(code >> (4 * d)) & 0xFu];
}

// Each character a terminal acts on escaped, each byte that is not UTF-8
// written \xNN; quotes and backslashes escaped too when quoting.
inline std::string escapedText(std::string_view text, bool quoting) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto [code, length] = utf8At(text, i);
        if (length == 0) {  // not UTF-8: the byte itself
            appendEscape(out, static_cast<unsigned char>(text[i]), true);
            ++i;
            continue;
        }
        if (quoting && (code == '"' || code == '\\'))
            out += '\\', out += static_cast<char>(code);
        else if (actsOnTerminal(code))
            appendEscape(out, code);
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

inline bool showsAsIs(std::string_view name) {
    for (size_t i = 0; i < name.size();) {
        const auto [code, length] = utf8At(name, i);
        if (length == 0 || actsOnTerminal(code)) return false;
        i += length;
    }
    return name.empty() || name.front() != '"';
}

// A name as messages print it: unchanged when it is UTF-8 holding no
// character a terminal acts on and does not start with a quote; otherwise in
// double quotes with those characters, quotes and backslashes escaped (\n,
// \t, \x1b, \u0085, \u202e, \", \\) and each byte that is not UTF-8 as \xNN.
inline std::string displayName(std::string_view name) {
    if (showsAsIs(name)) return std::string(name);
    std::string out = "\"";
    out += escapedText(name, true);
    return out += '"';
}

// A text with the characters displayName escapes escaped the same way, but
// neither quoted nor with its quotes and backslashes escaped: a whole message.
inline std::string terminalText(std::string_view text) { return escapedText(text, false); }

}  // namespace display_text
