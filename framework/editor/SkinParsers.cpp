#include "framework/editor/SkinParsers.h"

#include <cstring>
#include <limits>
#include <string>

namespace mp_gui {

namespace {

constexpr int64_t INT32_LOW = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_HIGH = std::numeric_limits<int32_t>::max();

// White space of the "C" locale, tested on the byte's unsigned value so that
// bytes 0x80 and above are ordinary characters whatever the host's locale.
bool isSpaceByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

unsigned char lowerByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The first byte of a token, lower-cased (0 for an empty token).
unsigned char firstLower(const std::string& token) {
    return token.empty() ? 0 : lowerByte(static_cast<unsigned char>(token[0]));
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A 32-bit signed integer from the start of text in the given base (10 or
// 16): leading white space and one sign allowed, reading stops at the first
// other character, no digits give 0, values beyond the range saturate.
int32_t parseInt32(const char* text, int base) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (isSpaceByte(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate the magnitude, held at one past the int32 range so that it
    // never overflows and both signs saturate.
    const int64_t limit = INT32_HIGH + 1;
    int64_t magnitude = 0;
    for (;; ++p) {
        const int digit = hexDigit(*p);
        if (digit < 0 || digit >= base) break;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) magnitude = limit;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_HIGH) return static_cast<int32_t>(INT32_HIGH);
    if (value < INT32_LOW) return static_cast<int32_t>(INT32_LOW);
    return static_cast<int32_t>(value);
}

int32_t numberOf(const std::string& token) { return parseInt32(token.c_str(), 10); }

float floatOf(const std::string& token) { return static_cast<float>(numberOf(token)); }

// A float back to int32: truncated toward zero, saturated at the range ends
// (2^31 itself, the float nearest the int32 maximum, is out of range), NaN 0.
int32_t saturatingInt(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483648.0f) return static_cast<int32_t>(INT32_HIGH);
    if (value < -2147483648.0f) return static_cast<int32_t>(INT32_LOW);
    return static_cast<int32_t>(value);
}

// Frame sizes and range values pass through single precision on the way in.
int32_t viaFloat(const std::string& token) { return saturatingInt(floatOf(token)); }

// The colour rule: "#" and base 16, else decimal; the value's low and high
// halves swap places (RRGGBB becomes BBGGRR) and alpha is made opaque.
uint32_t colourOf(const std::string& token) {
    const int32_t value = token.c_str()[0] == '#' ? parseInt32(token.c_str() + 1, 16) : numberOf(token);
    const uint32_t v = static_cast<uint32_t>(value);
    return (v << 16) | (v >> 16) | (v & 0xFF00u) | 0xFF000000u;
}

// Appends the tokens of the bytes from p up to end or the first NUL byte,
// whichever comes first; false as soon as tokens would pass maxTokens.
bool splitRange(const unsigned char* p, const unsigned char* end, std::vector<std::string>& tokens, size_t maxTokens) {
    const auto at = [end](const unsigned char* q) -> unsigned char { return q < end ? *q : 0; };
    const auto add = [&tokens, maxTokens](const unsigned char* start, const unsigned char* stop) {
        if (tokens.size() >= maxTokens) return false;
        tokens.emplace_back(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start));
        return true;
    };
    // After a closing quote or a token that ended at a blank: the blanks that
    // follow and at most one comma among them.
    const auto skipSeparator = [&p, &at] {
        while (at(p) == ' ') ++p;
        if (at(p) == ',') ++p;
    };
    for (;;) {
        while (isSpaceByte(at(p))) ++p;
        if (at(p) == 0) return true;
        if (*p == '"' || *p == '\'') {
            const unsigned char quote = *p++;
            const unsigned char* start = p;
            while (at(p) != 0 && *p != quote) ++p;
            if (!add(start, p)) return false;
            if (at(p) == quote) {
                ++p;
                skipSeparator();
            }
            continue;
        }
        const unsigned char* start = p++;
        while (at(p) != 0 && !isSpaceByte(*p) && *p != ',' && *p != '"' && *p != '\'') ++p;
        if (!add(start, p)) return false;
        if (at(p) == ',')
            ++p;
        else if (at(p) == ' ')
            skipSeparator();
    }
}

// Calls onLine with the tokens of each line of text. Lines end at a line
// feed, a carriage return directly before it is dropped, and the text after
// the last line feed is a line too. A NUL byte ends its line's tokens. Lines
// are split in place; false, having stopped, when the text makes more than
// MAX_SKIN_TOKENS tokens.
template <typename OnLine>
bool forEachLine(const std::string& text, OnLine onLine) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<std::string> tokens;
    size_t budget = MAX_SKIN_TOKENS;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        size_t stop = last ? text.size() : end;
        if (!last && stop > start && text[stop - 1] == '\r') --stop;
        tokens.clear();
        if (!splitRange(bytes + start, bytes + stop, tokens, budget)) return false;
        budget -= tokens.size();
        onLine(tokens);
        if (last) return true;
        start = end + 1;
    }
}

void applyFontKey(FontCategory& category, const std::vector<std::string>& tokens) {
    const std::string& key = tokens[0];
    const std::string& value = tokens[1];
    if (key == "font-family") {
        category.families.insert(category.families.end(), tokens.begin() + 1, tokens.end());
    } else if (key == "font-size") {
        category.fontSize = numberOf(value);
        category.pixelHeight = category.fontSize;
    } else if (key == "vst3-vertical-offset") {
        category.verticalOffset = numberOf(value);
    } else if (key == "legacy-vertical-offset") {
        category.legacy = numberOf(value) != 0;
    } else if (key == "GDI_pixelHeight") {
        category.pixelHeight = numberOf(value);
    } else if (key == "GDI_pixelWidth") {
        category.pixelWidth = numberOf(value);
    } else if (key == "font-color") {
        category.fontColour = colourOf(value);
    } else if (key == "background-color") {
        category.backgroundColour = colourOf(value);
    } else if (key == "font-weight") {
        const unsigned char first = firstLower(value);
        if (first == 'b') {
            category.flags |= FONT_FLAG_BOLD;
        } else if (first == 'l') {
            category.flags |= FONT_FLAG_LIGHT;
        } else {
            const int32_t weight = numberOf(value);
            if (weight != 0 && weight < 301) category.flags |= FONT_FLAG_LIGHT;
            if (weight > 550) category.flags |= FONT_FLAG_BOLD;
        }
    } else if (key == "text-align") {
        const unsigned char first = firstLower(value);
        if (first == 'r') category.flags |= FONT_FLAG_RIGHT;
        if (first == 'c') category.flags |= FONT_FLAG_CENTRE;
    } else if (key == "text-decoration") {
        if (firstLower(value) == 'u') category.flags |= FONT_FLAG_UNDERLINE;
    }
}

// "type": the control kind a bitmap draws; an unknown name leaves it.
void applyImageType(ImageMeta& meta, const std::string& name) {
    if (name == "slider")
        meta.type = 0;
    else if (name == "knob" || name == "animated")
        meta.type = 1;
    else if (name == "button")
        meta.type = 2;
    else if (name == "bargraph")
        meta.type = 3;
}

// "orientation", "tiled" and "mouse_response" share one field, set from the
// value's first byte (and the second for 'r'); any other value leaves it.
void applyOrientation(ImageMeta& meta, const std::string& value) {
    const char* c = value.c_str();
    switch (c[0]) {
        case 'f':
        case 'h':
            meta.orientation = 1;
            break;
        case 't':
        case 'v':
            meta.orientation = 0;
            break;
        case 'c':
            meta.orientation = 2;
            break;
        case 's':
            meta.orientation = 4;
            break;
        case 'r':
            meta.orientation = c[1] == 'e' ? 5 : 3;
            break;
        default:
            break;
    }
}

void applyImageKey(ImageMeta& meta, const std::vector<std::string>& tokens) {
    if (tokens.size() < 2) return;
    const std::string& key = tokens[0];
    const size_t values = tokens.size() - 1;
    const std::string& t1 = tokens[1];
    if (key == "type") {
        applyImageType(meta, t1);
    } else if (key == "frame_size") {
        if (values < 2) return;
        meta.frameWidth = viaFloat(t1);
        meta.frameHeight = viaFloat(tokens[2]);
    } else if (key == "padding") {
        if (values < 4) return;
        meta.padding[0] = floatOf(tokens[3]);
        meta.padding[1] = floatOf(tokens[4]);
        meta.padding[2] = floatOf(tokens[1]);
        meta.padding[3] = floatOf(tokens[2]);
    } else if (key == "handle_rect") {
        if (values < 4) return;
        for (int i = 0; i < 4; ++i) meta.handleRect[i] = floatOf(tokens[i + 1]);
    } else if (key == "handle_range" || key == "segment") {
        if (values < 2) return;
        meta.rangeFirst = viaFloat(t1);
        meta.rangeSecond = viaFloat(tokens[2]);
    } else if (key == "orientation" || key == "tiled" || key == "mouse_response") {
        applyOrientation(meta, t1);
    } else if (key == "line_end_length" || key == "segment_count") {
        meta.lineEndLength = floatOf(t1);
    } else if (key == "transparent_pixel") {
        if (values < 2) return;
        meta.transparentPixelX = numberOf(t1);
        meta.transparentPixelY = numberOf(tokens[2]);
    }
}

}  // namespace

std::string readSkinText(mp::IResourceStream* stream) {
    if (stream == nullptr) return {};
    int64_t size = -1;
    if (stream->byteSize(&size) != 0 || size < 0 || size > MAX_SKIN_TEXT_BYTES) return {};
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && stream->read(text.data(), size, 0) != 0) return {};
    return text;
}

bool splitStyleTokens(const char* line, std::vector<std::string>& tokens, size_t maxTokens) {
    if (line == nullptr) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    return splitRange(p, p + std::strlen(line), tokens, maxTokens);
}

std::vector<FontCategory> parseFontStyles(const std::string& text, std::string* problem) {
    if (problem != nullptr) problem->clear();
    std::vector<FontCategory> categories;
    const bool whole = forEachLine(text, [&categories](const std::vector<std::string>& tokens) {
        if (tokens.empty()) return;
        if (tokens[0] == "FONT_CATEGORY") {
            if (tokens.size() < 2) return;
            FontCategory category;
            category.name = tokens[1];
            for (char& c : category.name) c = static_cast<char>(lowerByte(static_cast<unsigned char>(c)));
            categories.push_back(std::move(category));
            return;
        }
        if (categories.empty() || tokens.size() < 2) return;
        applyFontKey(categories.back(), tokens);
    });
    if (!whole) {
        if (problem != nullptr)
            *problem = "makes more than " + std::to_string(MAX_SKIN_TOKENS) +
                       " tokens (words, quoted names and the commas between them), more than a style sheet may";
        return {};
    }
    for (FontCategory& category : categories) {
        if (category.families.empty()) category.families.emplace_back("Verdana");
    }
    return categories;
}

std::vector<FontCategory> parseFontStyles(mp::IResourceStream* stream) { return parseFontStyles(readSkinText(stream)); }

void parseImageMeta(ImageMeta& meta, const std::string& text) {
    meta = ImageMeta{};
    if (!forEachLine(text, [&meta](const std::vector<std::string>& tokens) { applyImageKey(meta, tokens); }))
        meta = ImageMeta{};
}

void parseImageMeta(ImageMeta& meta, mp::IResourceStream* stream) { parseImageMeta(meta, readSkinText(stream)); }

}  // namespace mp_gui
