// libFuzzer target over the style-sheet reader. The input is the stream's
// text. Checks: parsing through a stream and from the text agree; a stream
// that claims one byte more than it holds gives no categories; there are no
// more categories than lines; every name is lower-case, every category has a
// family, only the flags a key can set are set, the fields no key sets keep
// their values and set colours are opaque; a refused text gives none; a line
// keeps the token bound, and one without quotes or commas splits into the
// same tokens as a plain split at white space.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/editor/SkinParsers.h"
#include "tests/framework/editor/fuzz/TextStream.h"

using namespace mp_gui;

namespace {

void check(bool ok, const char* what) { skinfuzz::check(ok, "style sheet", what); }

using skinfuzz::TextStream;

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool sameCategory(const FontCategory& a, const FontCategory& b) {
    return a.name == b.name && a.families == b.families && a.flags == b.flags && a.fontSize == b.fontSize &&
           a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.fontColour == b.fontColour &&
           a.backgroundColour == b.backgroundColour && a.verticalOffset == b.verticalOffset && a.legacy == b.legacy;
}

void checkTokens(const std::string& line) {
    std::vector<std::string> tokens;
    const bool whole = splitStyleTokens(line.c_str(), tokens);
    const size_t length = std::strlen(line.c_str());
    size_t total = 0;
    for (const std::string& t : tokens) total += t.size();
    check(total <= length && tokens.size() <= length, "tokens longer than their line");
    check(tokens.size() <= MAX_SKIN_TOKENS && (whole || tokens.size() == MAX_SKIN_TOKENS), "the token bound not kept");
    if (!whole || line.find_first_of(",\"'") != std::string::npos) return;
    std::vector<std::string> plain;
    const char* p = line.c_str();
    for (;;) {
        while (isBlank(static_cast<unsigned char>(*p))) ++p;
        if (*p == 0) break;
        const char* start = p;
        while (*p != 0 && !isBlank(static_cast<unsigned char>(*p))) ++p;
        plain.emplace_back(start, p);
    }
    check(tokens == plain, "tokens of a plain line differ from a split at white space");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    TextStream stream(text, static_cast<int64_t>(size));
    const std::vector<FontCategory> categories = parseFontStyles(&stream);
    std::string problem;
    const std::vector<FontCategory> fromText = parseFontStyles(text, &problem);
    check(problem.empty() || fromText.empty(), "a refused text gave categories");
    check(categories.size() == fromText.size(), "stream and text give different category counts");
    for (size_t i = 0; i < categories.size(); ++i)
        check(sameCategory(categories[i], fromText[i]), "stream and text give different categories");

    TextStream lying(text, static_cast<int64_t>(size) + 1);
    check(parseFontStyles(&lying).empty(), "a short read gave categories");

    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    check(categories.size() <= lines, "more categories than lines");

    constexpr int32_t settable =
        FONT_FLAG_CENTRE | FONT_FLAG_RIGHT | FONT_FLAG_UNDERLINE | FONT_FLAG_BOLD | FONT_FLAG_LIGHT;
    for (const FontCategory& c : categories) {
        for (char ch : c.name) check(ch < 'A' || ch > 'Z', "category name not lower-case");
        check(!c.families.empty(), "category without a family");
        check((c.flags & ~settable) == 0, "a flag no key sets");
        check(c.sizeOverride == -1.0f && !c.capScale && c.textOptionA == 0 && c.textOptionB == 1,
              "a field no key sets changed");
        check((c.fontColour >> 24) == 0xFF, "font colour not opaque");
        check(c.backgroundColour == 0 || (c.backgroundColour >> 24) == 0xFF, "background colour not opaque");
    }

    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        checkTokens(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
