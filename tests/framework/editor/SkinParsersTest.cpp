// The skin text readers: stream reading and its limits, line and token
// splitting, style-sheet categories and keys, bitmap descriptions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "framework/editor/SkinParsers.h"

using namespace mp_gui;

namespace {

// A resource stream over a text, reporting any size and failing on request.
class FakeStream : public mp::IResourceStream {
public:
    // Members are initialised in declaration order, text_ before size_, so text_.size() here
    // measures the moved-in string rather than the emptied argument. size_ starts as the true
    // length and only reportSize changes it.
    explicit FakeStream(std::string text) : text_(std::move(text)), size_(static_cast<int64_t>(text_.size())) {}

    // No interface is offered: out is cleared and a nonzero status returned.
    int32_t QueryInterface(const mp::InterfaceId*, void** out) override {
        *out = nullptr;
        return -2;
    }
    // Reference counts are not kept. Each stream lives on its test's stack, so Release never frees
    // it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

    // Each call records the requested count and flags before anything can fail, so a test can
    // check how many reads were tried even when they fail. Copying stops at the end of the text.
    // The status is 0 only when the whole count was there. Example: 15 bytes of text with a
    // reported size of 100 copies 15 bytes, moves position_ to 15 and returns -1.
    int32_t read(void* buffer, int64_t byteCount, int32_t flags) override {
        reads.push_back(byteCount);
        lastFlags = flags;
        if (failRead || buffer == nullptr) return -1;
        const int64_t n = byteCount < static_cast<int64_t>(text_.size() - position_)
                              ? byteCount
                              : static_cast<int64_t>(text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, static_cast<size_t>(n));
        position_ += static_cast<size_t>(n);
        return n == byteCount ? 0 : -1;
    }
    // Reports size_, which reportSize may set to any value regardless of the text, so the parser's
    // size checks can be driven directly.
    int32_t byteSize(int64_t* out) override {
        if (failSize) return -1;
        *out = size_;
        return 0;
    }

    // Lets a test claim a size that is negative, too large or longer than the text.
    void reportSize(int64_t size) { size_ = size; }

    // failRead fails every read, and failSize fails every size query.
    bool failRead = false;
    bool failSize = false;
    // One entry per read call, holding the byte count asked for.
    std::vector<int64_t> reads;
    // Starts at -1 so that a read made with flags 0 can be told apart from no read at all.
    int32_t lastFlags = -1;

private:
    std::string text_;
    size_t position_ = 0;
    int64_t size_;
};

// Starts from an empty vector, so the result holds only this line's tokens.
std::vector<std::string> tokensOf(const char* line) {
    std::vector<std::string> tokens;
    splitStyleTokens(line, tokens);
    return tokens;
}

using Tokens = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Reading

TEST(SkinText, ReadsTheWholeStreamInOneRead) {
    const std::string text = "FONT_CATEGORY a\nfont-size 9";
    FakeStream stream(text);
    // The whole text comes back from a single read of exactly its size, with flags 0.
    EXPECT_EQ(readSkinText(&stream), text);
    EXPECT_EQ(stream.reads, std::vector<int64_t>{static_cast<int64_t>(text.size())});
    EXPECT_EQ(stream.lastFlags, 0);
}

TEST(SkinText, RefusesBadSizesAndFailedReads) {
    // A null stream, a negative size, a size over MAX_SKIN_TEXT_BYTES and a failed size query all
    // give the empty string. The empty reads vectors show that no read was attempted.
    EXPECT_EQ(readSkinText(nullptr), "");

    FakeStream negative("abc");
    negative.reportSize(-1);
    EXPECT_EQ(readSkinText(&negative), "");
    EXPECT_TRUE(negative.reads.empty());

    FakeStream huge("abc");
    huge.reportSize(MAX_SKIN_TEXT_BYTES + 1);
    EXPECT_EQ(readSkinText(&huge), "");
    EXPECT_TRUE(huge.reads.empty());

    FakeStream noSize("abc");
    noSize.failSize = true;
    EXPECT_EQ(readSkinText(&noSize), "");
    EXPECT_TRUE(noSize.reads.empty());

    FakeStream failing("FONT_CATEGORY a");
    failing.failRead = true;
    EXPECT_EQ(readSkinText(&failing), "");
    // The stream still has failRead set, so the parser gets no text and returns no categories.
    EXPECT_TRUE(parseFontStyles(&failing).empty());

    // A stream that claims more than it has: the short read is a failure.
    FakeStream shortStream("FONT_CATEGORY a");
    // The stream claims 100 bytes but holds 15. The read copies those 15 and then reports failure,
    // so nothing is returned.
    shortStream.reportSize(100);
    EXPECT_EQ(readSkinText(&shortStream), "");
}

// A size equal to the cap is accepted: the limit excludes only sizes above it.
TEST(SkinText, ReadsASizeOfExactlyTheCap) {
    std::string text(static_cast<size_t>(MAX_SKIN_TEXT_BYTES), ' ');
    // The first 15 characters become the header, and the rest of the text stays spaces.
    text.replace(0, 15, "FONT_CATEGORY x");
    FakeStream stream(text);
    EXPECT_EQ(readSkinText(&stream).size(), static_cast<size_t>(MAX_SKIN_TEXT_BYTES));
    // The first read moved position_ to the end of the text. A fresh stream is needed, or the
    // parse would copy nothing and fail.
    stream = FakeStream(text);
    const auto categories = parseFontStyles(&stream);
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].name, "x");
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
    // Becomes the instantiated test's name through the naming lambda below.
    const char* name;
    const char* line;
    Tokens tokens;
};

// Parameterised fixture: each TokenCase runs as its own test.
class StyleTokens : public testing::TestWithParam<TokenCase> {};

// The line is streamed into the failure message so a failing case shows its input.
TEST_P(StyleTokens, Split) { EXPECT_EQ(tokensOf(GetParam().line), GetParam().tokens) << GetParam().line; }

// From the table: blanks and tabs separate tokens, and a comma right after a token is dropped with
// it. A second comma starts the next token, so "Arial,,Verdana" gives "Arial" and ",Verdana". A
// quote of either kind ends the current token and makes its contents one token, possibly empty,
// running to the end of the line if never closed. Bytes from 0x80 up are never separators.
INSTANTIATE_TEST_SUITE_P(
    Table, StyleTokens,
    testing::Values(
        TokenCase{"Empty", "", {}}, TokenCase{"OnlySpaces", " \t\v\f\r ", {}},
        TokenCase{"Blanks", "  font-size   12  ", {"font-size", "12"}},
        TokenCase{"CommaBlank", "font-family Arial, Verdana", {"font-family", "Arial", "Verdana"}},
        TokenCase{"TwoCommas", "font-family Arial,,Verdana", {"font-family", "Arial", ",Verdana"}},
        TokenCase{"TwoCommasBlank", "font-family Arial,, Verdana", {"font-family", "Arial", ",", "Verdana"}},
        TokenCase{"BlankCommaBlank", "a , b", {"a", "b"}}, TokenCase{"BlankCommaComma", "a ,,b", {"a", ",b"}},
        TokenCase{"QuotedFamily",
                  "font-family Arial, 'Times New Roman', Verdana",
                  {"font-family", "Arial", "Times New Roman", "Verdana"}},
        TokenCase{"DoubleQuotes", "\"a, b\" 'c\"d'", {"a, b", "c\"d"}},
        TokenCase{"EmptyQuotes", "'' \"\" x", {"", "", "x"}},
        TokenCase{"UnclosedQuote", "x 'open end", {"x", "open end"}},
        TokenCase{"QuoteEndsToken", "ab'cd'ef", {"ab", "cd", "ef"}},
        TokenCase{"QuoteThenComma", "'a' ,  ,b", {"a", ",b"}}, TokenCase{"LeadingComma", ", a", {",", "a"}},
        // A tab ends a token without taking a comma with it.
        TokenCase{"TabThenComma", "a\t,b", {"a", ",b"}}, TokenCase{"Tabs", "\tkey\t\tvalue\t", {"key", "value"}},
        TokenCase{"HighBytes", "\xA0\xFF caf\xC3\xA9 \x85", {"\xA0\xFF", "caf\xC3\xA9", "\x85"}}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// New tokens are appended after existing ones, and a null line adds nothing.
TEST(StyleTokensAppend, KeepsEarlierTokensAndAcceptsNull) {
    Tokens tokens{"old"};
    splitStyleTokens("new one", tokens);
    splitStyleTokens(nullptr, tokens);
    EXPECT_EQ(tokens, (Tokens{"old", "new", "one"}));
}

// ---------------------------------------------------------------------------
// Style sheets

TEST(FontStyles, CategoriesTakeTheirInitialValues) {
    // Header name tokens are lowered and each header opens a new category. A header without a name
    // opens none, so later keys keep going to the current category. Lines before the first header
    // are dropped.
    const auto categories = parseFontStyles(
        "font-size 40\n"  // before the first category: ignored
        "FONT_CATEGORY Normal\n"
        "font-family Tahoma\n"
        "FONT_CATEGORY\n"  // no name: the current category stays
        "font-size 20\n"
        "FONT_CATEGORY MiXeD_\xC4Z\n"
        "font-size\n"  // one token: ignored
        "unknown-key 5\n");
    // Two categories, because the nameless header added none.
    ASSERT_EQ(categories.size(), 2u);
    const FontCategory& normal = categories[0];
    EXPECT_EQ(normal.name, "normal");
    // The Tahoma line leaves no default family beside it, while later family lines append, as the
    // test below shows.
    EXPECT_EQ(normal.families, Tokens{"Tahoma"});
    // Written after the nameless header, the size still lands in normal, and pixelHeight follows
    // it.
    EXPECT_EQ(normal.fontSize, 20);
    EXPECT_EQ(normal.pixelHeight, 20);

    // No key touches mixed, so every field shows the category's initial value.
    const FontCategory& mixed = categories[1];
    EXPECT_EQ(mixed.name, "mixed_\xC4z");  // only A to Z are lowered
    EXPECT_EQ(mixed.families, Tokens{"Verdana"});
    EXPECT_EQ(mixed.flags, 0);
    EXPECT_EQ(mixed.fontSize, 12);
    EXPECT_EQ(mixed.sizeOverride, -1.0f);
    EXPECT_FALSE(mixed.capScale);
    EXPECT_EQ(mixed.pixelWidth, 8);
    EXPECT_EQ(mixed.pixelHeight, 12);
    EXPECT_EQ(mixed.fontColour, 0xFFFFFFFFu);
    EXPECT_EQ(mixed.backgroundColour, 0u);
    EXPECT_EQ(mixed.verticalOffset, 0);
    EXPECT_TRUE(mixed.legacy);
    EXPECT_EQ(mixed.textOptionB, 1);
    EXPECT_EQ(mixed.textOptionA, 0);
}

// Without a "FONT_CATEGORY" header matched exactly, no line creates a category, so the result is
// empty.
TEST(FontStyles, NoCategoriesWithoutAHeader) {
    EXPECT_TRUE(parseFontStyles("").empty());
    EXPECT_TRUE(parseFontStyles("font-family Arial\nfont-size 9\n").empty());
    EXPECT_TRUE(parseFontStyles("font_category x\n").empty());  // the header word is case-sensitive
}

// Keys match case-sensitively, so "Font-Size" is ignored. font-size writes both fontSize and
// pixelHeight, and the last writer wins. In a, GDI_pixelHeight 15 is overwritten by font-size 9.
// In b it comes after the size and stays 15.
TEST(FontStyles, KeysAreCaseSensitiveAndNumbersOverwrite) {
    const auto categories = parseFontStyles(
        "FONT_CATEGORY a\n"
        "Font-Size 30\n"
        "GDI_pixelHeight 15\n"
        "font-size 9\n"  // after GDI_pixelHeight: wins for pixelHeight
        "GDI_pixelWidth 7\n"
        "vst3-vertical-offset -3\n"
        "legacy-vertical-offset 0\n"
        "font-family A B\n"
        "font-family 'C D'\n"
        "FONT_CATEGORY b\n"
        "font-size 9\n"
        "GDI_pixelHeight 15\n"  // after font-size: kept
        "legacy-vertical-offset 2\n");
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].fontSize, 9);
    EXPECT_EQ(categories[0].pixelHeight, 9);
    EXPECT_EQ(categories[0].pixelWidth, 7);
    EXPECT_EQ(categories[0].verticalOffset, -3);
    // legacy-vertical-offset 0 clears legacy. The value 2 in category b leaves it true.
    EXPECT_FALSE(categories[0].legacy);
    // Family lines accumulate: "A B" adds two families and "'C D'" adds one.
    EXPECT_EQ(categories[0].families, (Tokens{"A", "B", "C D"}));
    EXPECT_EQ(categories[1].fontSize, 9);
    EXPECT_EQ(categories[1].pixelHeight, 15);
    EXPECT_TRUE(categories[1].legacy);
}

TEST(FontStyles, WindowsLineEndsAndALastLineWithoutFeed) {
    const std::string lf = "FONT_CATEGORY a\nfont-size 14\nfont-family X, 'Y Z'\nfont-color #00FF00";
    // crlf is lf with a carriage return inserted before every line feed.
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto plain = parseFontStyles(lf);
    const auto windows = parseFontStyles(crlf);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].fontSize, 14);
    EXPECT_EQ(windows[0].families, (Tokens{"X", "Y Z"}));
    EXPECT_EQ(windows[0].families, plain[0].families);
    // #00FF00 keeps green in the middle byte, and the top byte becomes 0xFF.
    EXPECT_EQ(windows[0].fontColour, 0xFF00FF00u);
    EXPECT_EQ(windows[0].fontColour, plain[0].fontColour);
    // A lone carriage return is white space inside a line, not a line end.
    const auto lone = parseFontStyles("FONT_CATEGORY a\rfont-size 14");
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].fontSize, 12);
}

struct NumberCase {
    const char* text;
    int32_t value;
};

// Numbers take an optional sign and then decimal digits, stopping at the first other character.
// With no digit the value is 0, so "+-3" and "0x1F" give 0. The result is clamped to the int32
// range instead of wrapping.
TEST(FontStyles, NumbersSaturateBothWays) {
    const NumberCase cases[] = {
        {"12", 12},
        {"+7", 7},
        {"-42", -42},
        {"0", 0},
        {"abc", 0},
        {"-", 0},
        {"+-3", 0},
        {"12px", 12},
        {"3.9", 3},
        {"0x1F", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"\"  -15\"", -15},  // leading blanks inside a quoted value
    };
    for (const NumberCase& c : cases) {
        // GDI_pixelWidth is used because it stores the parsed integer directly.
        const auto categories = parseFontStyles(std::string("FONT_CATEGORY n\nGDI_pixelWidth ") + c.text);
        ASSERT_EQ(categories.size(), 1u);
        EXPECT_EQ(categories[0].pixelWidth, c.value) << c.text;
    }
}

struct ColourCase {
    const char* text;
    uint32_t colour;
};

// The value is read as hexadecimal after "#", otherwise as decimal. Red and blue are then swapped
// and the top byte set to 0xFF. Example: #FF0000 is 0x00FF0000, and with red moved to the low byte
// it becomes 0xFF0000FF. Decimal 255 is blue and becomes 0xFFFF0000. Text that is not a number
// gives 0, which is opaque black.
TEST(FontStyles, ColoursSwapRedAndBlueAndAreOpaque) {
    const ColourCase cases[] = {
        {"#FF0000", 0xFF0000FFu},      // red lands in the low byte
        {"#ff8040", 0xFF4080FFu},      // hexadecimal digits in either case
        {"255", 0xFFFF0000u},          // decimal 255 is 0x0000FF: blue
        {"#11223344", 0xFF443322u},    // eight digits: the top byte mixes into green
        {"#100000000", 0xFFFFFFFFu},   // beyond int32: saturates to 0x7FFFFFFF
        {"#-100000000", 0xFF008000u},  // and to 0x80000000
        {"-1", 0xFFFFFFFFu},          {"#", 0xFF000000u}, {"red", 0xFF000000u},
    };
    for (const ColourCase& c : cases) {
        const auto categories =
            parseFontStyles(std::string("FONT_CATEGORY c\nfont-color ") + c.text + "\nbackground-color " + c.text);
        ASSERT_EQ(categories.size(), 1u);
        EXPECT_EQ(categories[0].fontColour, c.colour) << c.text;
        EXPECT_EQ(categories[0].backgroundColour, c.colour) << c.text;
    }
}

struct FlagCase {
    const char* lines;
    int32_t flags;
};

// Numeric weights of 300 or less set LIGHT and those above 550 set BOLD: 300 is light, 301 and 550
// are neither, 551 is bold. 0 and unmatched words set nothing, while -5 counts as light. Words
// match regardless of case, and the last case shows single letters suffice for text-align.
TEST(FontStyles, WeightAlignmentAndDecorationFlags) {
    const FlagCase cases[] = {
        {"font-weight 400", 0},
        {"font-weight 0", 0},
        {"font-weight 301", 0},
        {"font-weight 550", 0},
        {"font-weight 300", FONT_FLAG_LIGHT},
        {"font-weight -5", FONT_FLAG_LIGHT},
        {"font-weight 551", FONT_FLAG_BOLD},
        {"font-weight Bold", FONT_FLAG_BOLD},
        {"font-weight light", FONT_FLAG_LIGHT},
        {"font-weight normal", 0},
        {"font-weight \xC2\xB0", 0},
        {"text-align Right", FONT_FLAG_RIGHT},
        {"text-align center", FONT_FLAG_CENTRE},
        {"text-align left", 0},
        {"text-decoration Underline", FONT_FLAG_UNDERLINE},
        {"text-decoration none", 0},
        {"font-style italic", 0},  // no key sets italic
        // Flags only accumulate.
        {"font-weight bold\nfont-weight light\nfont-weight 400\ntext-align c\ntext-align r",
         FONT_FLAG_BOLD | FONT_FLAG_LIGHT | FONT_FLAG_CENTRE | FONT_FLAG_RIGHT},
    };
    for (const FlagCase& c : cases) {
        // Each case starts from a fresh category, so no flags carry over between cases.
        const auto categories = parseFontStyles(std::string("FONT_CATEGORY f\n") + c.lines);
        ASSERT_EQ(categories.size(), 1u);
        EXPECT_EQ(categories[0].flags, c.flags) << c.lines;
    }
}

TEST(FontStyles, HighBytesAreOrdinaryCharacters) {
    // Bytes 0x80 and above in names, keys and values: no white space, no crash.
    std::string text = "FONT_CATEGORY \xC3\x89T\xFF\xA0\n";
    // Each high byte becomes an unknown key line, which must be ignored without ending the
    // category or disturbing parsing.
    for (int b = 0x80; b <= 0xFF; ++b) text += std::string(1, static_cast<char>(b)) + " x\n";
    text += "font-family \xA0\x85 \xE2\x80\x83\n";
    const auto categories = parseFontStyles(text);
    ASSERT_EQ(categories.size(), 1u);
    // Only the ASCII "T" is lowered. The bytes of É, 0xFF and 0xA0 are kept.
    EXPECT_EQ(categories[0].name, "\xC3\x89t\xFF\xA0");
    EXPECT_EQ(categories[0].families, (Tokens{"\xA0\x85", "\xE2\x80\x83"}));
}

TEST(FontStyles, StreamAndTextAgree) {
    // CRLF and LF endings mixed within one text, read through a stream.
    const std::string text = "FONT_CATEGORY big\r\nfont-size 30\r\nFONT_CATEGORY small\nfont-family 'Deja Vu'";
    FakeStream stream(text);
    const auto fromStream = parseFontStyles(&stream);
    ASSERT_EQ(fromStream.size(), 2u);
    EXPECT_EQ(fromStream[0].name, "big");
    EXPECT_EQ(fromStream[0].fontSize, 30);
    EXPECT_EQ(fromStream[1].families, Tokens{"Deja Vu"});
    // The cast selects the stream overload. A null stream gives no categories.
    EXPECT_TRUE(parseFontStyles(static_cast<mp::IResourceStream*>(nullptr)).empty());
}

// ---------------------------------------------------------------------------
// Bitmap descriptions

ImageMeta metaOf(const std::string& text) {
    // Fields are set to odd values first, to show that parsing overwrites the whole description
    // with its initial values before reading keys.
    ImageMeta meta;
    meta.type = 99;  // parsing starts from the initial values whatever meta held
    meta.reserved[0] = 7;
    parseImageMeta(meta, text);
    return meta;
}

TEST(ImageDescription, InitialValues) {
    const ImageMeta meta = metaOf("");
    EXPECT_EQ(meta.type, 1);
    EXPECT_EQ(meta.frameWidth, 10);
    EXPECT_EQ(meta.frameHeight, 10);
    for (float p : meta.padding) EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(meta.rangeSecond, 50);
    EXPECT_EQ(meta.rangeFirst, 0);
    EXPECT_EQ(meta.orientation, -1);
    EXPECT_EQ(meta.lineEndLength, 5.0f);
    EXPECT_EQ(meta.transparentPixelX, -1);
    EXPECT_EQ(meta.transparentPixelY, -1);
    EXPECT_EQ(meta.handleRect[0], 0.0f);
    EXPECT_EQ(meta.handleRect[1], 0.0f);
    EXPECT_EQ(meta.handleRect[2], 10.0f);
    EXPECT_EQ(meta.handleRect[3], 10.0f);
    EXPECT_EQ(meta.reserved[0], 0);
    EXPECT_EQ(meta.reserved[1], 0);
}

// Type words match exactly and case-sensitively, after quotes are stripped. An unknown word leaves
// the type as it was, so "Slider" and "sliders" keep the initial 1.
TEST(ImageDescription, TypeWords) {
    const struct {
        const char* word;
        int32_t type;
    } cases[] = {{"slider", 0}, {"knob", 1},    {"animated", 1}, {"button", 2},  {"bargraph", 3},
                 {"Slider", 1}, {"sliders", 1}, {"BUTTON", 1},   {"'button'", 2}};
    for (const auto& c : cases) EXPECT_EQ(metaOf(std::string("type ") + c.word).type, c.type) << c.word;
    EXPECT_EQ(metaOf("type slider\ntype unknown").type, 0);  // another word leaves the earlier type
    EXPECT_EQ(metaOf("Type slider").type, 1);                // keys are case-sensitive
}

// Orientation words are case-sensitive. The tiled and mouse_response keys write the same field. A
// key with no value leaves -1.
TEST(ImageDescription, OrientationLetters) {
    const struct {
        const char* line;
        int32_t orientation;
    } cases[] = {
        {"orientation false", 1},     {"orientation true", 0},       {"orientation horizontal", 1},
        {"orientation vertical", 0},  {"orientation circular", 2},   {"orientation stepped", 4},
        {"orientation reverse", 5},   {"orientation rotary", 3},     {"orientation r", 3},
        {"orientation Vertical", -1}, {"orientation x", -1},         {"orientation ''", -1},
        {"tiled vertical", 0},        {"mouse_response reverse", 5}, {"orientation", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(metaOf(c.line).orientation, c.orientation) << c.line;
}

// "32," loses its comma in tokenising, so frame_size still reads two numbers. segment and
// handle_range both set the range. segment_count sets lineEndLength.
TEST(ImageDescription, KeysAndTheirValues) {
    const ImageMeta meta = metaOf(
        "frame_size 32, 48\r\n"
        "padding 1 2 3 4\r\n"
        "handle_rect 5 6 -7 8\n"
        "segment 3 9\n"
        "line_end_length 12\n"
        "transparent_pixel 4 -2\n");
    EXPECT_EQ(meta.frameWidth, 32);
    EXPECT_EQ(meta.frameHeight, 48);
    // Third and fourth values first, then the first and second.
    EXPECT_EQ(meta.padding[0], 3.0f);
    EXPECT_EQ(meta.padding[1], 4.0f);
    EXPECT_EQ(meta.padding[2], 1.0f);
    EXPECT_EQ(meta.padding[3], 2.0f);
    EXPECT_EQ(meta.handleRect[0], 5.0f);
    EXPECT_EQ(meta.handleRect[1], 6.0f);
    EXPECT_EQ(meta.handleRect[2], -7.0f);
    EXPECT_EQ(meta.handleRect[3], 8.0f);
    EXPECT_EQ(meta.rangeFirst, 3);
    EXPECT_EQ(meta.rangeSecond, 9);
    EXPECT_EQ(meta.lineEndLength, 12.0f);
    EXPECT_EQ(meta.transparentPixelX, 4);
    EXPECT_EQ(meta.transparentPixelY, -2);

    // The alternative key names write the same fields as segment and line_end_length.
    const ImageMeta other = metaOf("handle_range 1 2\nsegment_count 7");
    EXPECT_EQ(other.rangeFirst, 1);
    EXPECT_EQ(other.rangeSecond, 2);
    EXPECT_EQ(other.lineEndLength, 7.0f);
}

// A key with fewer values than it needs changes no field at all, not even the ones it has values
// for. Every byte then matches an empty description.
TEST(ImageDescription, MissingValuesChangeNothing) {
    const ImageMeta initial = metaOf("");
    const ImageMeta meta = metaOf(
        "handle_range 30\n"
        "segment\n"
        "frame_size 5\n"
        "padding 1 2 3\n"
        "handle_rect 1 2 3\n"
        "transparent_pixel 9\n"
        "line_end_length\n"
        "type\n");
    EXPECT_EQ(std::memcmp(&meta, &initial, sizeof meta), 0);
    EXPECT_EQ(meta.rangeFirst, 0);
    EXPECT_EQ(meta.rangeSecond, 50);
}

// Values for frame_size, handle_range, padding and line_end_length pass through a single-precision
// float, while transparent_pixel is read as plain integers.
TEST(ImageDescription, NumbersPassThroughFloatAndSaturate) {
    const ImageMeta meta = metaOf(
        "frame_size 2147483647 -2147483648\n"
        "handle_range 16777217 99999999999\n"
        "transparent_pixel 2147483647 -99999999999\n"
        "padding 2147483647 0 0 -5\n"
        "line_end_length -2147483648\n");
    // int32 maximum becomes 2^31 as a float; back to int32 it saturates.
    EXPECT_EQ(meta.frameWidth, INT32_MAX);
    EXPECT_EQ(meta.frameHeight, INT32_MIN);
    // 16777217 is 2^24 + 1, which a float's 24-bit significand cannot hold, so it becomes
    // 16777216.
    EXPECT_EQ(meta.rangeFirst, 16777216);  // rounded to single precision on the way in
    EXPECT_EQ(meta.rangeSecond, INT32_MAX);
    EXPECT_EQ(meta.transparentPixelX, INT32_MAX);  // plain integers: no float step
    EXPECT_EQ(meta.transparentPixelY, INT32_MIN);
    // The first padding value lands in padding[2] and the fourth in padding[1], following the
    // order shown in the previous test.
    EXPECT_EQ(meta.padding[2], 2147483648.0f);
    EXPECT_EQ(meta.padding[1], -5.0f);
    EXPECT_EQ(meta.lineEndLength, -2147483648.0f);
}

TEST(ImageDescription, StreamParsingResetsFirst) {
    FakeStream stream("type button\nframe_size 64 64");
    ImageMeta meta;
    meta.rangeFirst = 77;
    parseImageMeta(meta, &stream);
    EXPECT_EQ(meta.type, 2);
    EXPECT_EQ(meta.frameWidth, 64);
    // rangeFirst was set to 77 before parsing. It is back to 0 because stream parsing resets the
    // description first.
    EXPECT_EQ(meta.rangeFirst, 0);

    FakeStream failing("type button");
    failing.failRead = true;
    meta.type = 3;
    // The read fails, but the reset still happens: type goes from 3 back to 1.
    parseImageMeta(meta, &failing);
    EXPECT_EQ(meta.type, 1);
    // A null stream also resets: frameWidth drops from 64 to the initial 10.
    parseImageMeta(meta, static_cast<mp::IResourceStream*>(nullptr));
    EXPECT_EQ(meta.frameWidth, 10);
}

}  // namespace

// ---------------------------------------------------------------------------
// The token bound

namespace {

// Plain concatenation. Zero repetitions give an empty string.
std::string repeated(const std::string& line, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += line;
    return text;
}

}  // namespace

TEST(SkinTokenBound, SplittingStopsAtTheBound) {
    Tokens tokens{"old"};
    // The bound applies to the vector's total size, earlier tokens included: "old" plus two new
    // tokens is 3, within a bound of 3.
    EXPECT_TRUE(splitStyleTokens("a, 'b c'", tokens, 3));
    EXPECT_EQ(tokens, (Tokens{"old", "a", "b c"}));
    // "d" makes the fourth token, and "e" would be a fifth. Splitting stops and returns false,
    // keeping "d".
    EXPECT_FALSE(splitStyleTokens("d e", tokens, 4));
    EXPECT_EQ(tokens, (Tokens{"old", "a", "b c", "d"}));
    tokens.clear();
    // Eight commas would make four "," tokens, one per comma pair. With a bound of 2, two are kept
    // and the call returns false.
    EXPECT_FALSE(splitStyleTokens(",,,,,,,,", tokens, 2));  // a comma pair is one token
    EXPECT_EQ(tokens, (Tokens{",", ","}));
}

// The bound counts every token of the text, over all its lines: a style sheet
// of exactly MAX_SKIN_TOKENS tokens is read, one more and it is refused whole.
TEST(SkinTokenBound, AStyleSheetPastTheBoundIsRefusedWhole) {
    // "FONT_CATEGORY x" (2 tokens), then lines of "font-size 9" (2 each).
    const std::string head = "FONT_CATEGORY x\n";
    // The header's 2 tokens plus 2 for each of MAX_SKIN_TOKENS / 2 - 1 lines make exactly
    // MAX_SKIN_TOKENS tokens. For 65536 that is 2 + 32767 × 2.
    const std::string full = head + repeated("font-size 9\n", MAX_SKIN_TOKENS / 2 - 1);
    // Starting from "stale" shows that a successful parse clears the problem text.
    std::string problem = "stale";
    const auto categories = parseFontStyles(full, &problem);
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].fontSize, 9);
    EXPECT_EQ(problem, "");

    // Each text exceeds the bound. "z" adds one token after the full sheet, and 2 ×
    // MAX_SKIN_TOKENS + 2 commas alone make MAX_SKIN_TOKENS + 1 tokens. The last text puts the
    // excess inside one family line, after a valid header.
    for (const std::string& over : {full + "z", std::string(2 * MAX_SKIN_TOKENS + 2, ','),
                                    head + "font-family " + repeated("a,", MAX_SKIN_TOKENS)}) {
        EXPECT_TRUE(parseFontStyles(over, &problem).empty());
        EXPECT_EQ(problem,
                  "makes more than 65536 tokens (words, quoted names and the commas between them), more than a "
                  "style sheet may");
        // Reading through a stream gives the same refusal.
        FakeStream stream(over);
        EXPECT_TRUE(parseFontStyles(&stream).empty());
    }
    // Bitmap descriptions share the bound: past it, the initial values.
    ImageMeta meta;
    // The commas make MAX_SKIN_TOKENS + 1 tokens on their own. The type button line is then
    // discarded too, and type stays at the initial 1.
    parseImageMeta(meta, "type button\n" + std::string(2 * MAX_SKIN_TOKENS + 2, ','));
    EXPECT_EQ(meta.type, 1);
    // 2 × MAX_SKIN_TOKENS - 4 commas give MAX_SKIN_TOKENS - 2 tokens, and with "type button" the
    // total is exactly the bound, so type 2 is kept.
    parseImageMeta(meta, "type button\n" + std::string(2 * MAX_SKIN_TOKENS - 4, ','));  // exactly the bound
    EXPECT_EQ(meta.type, 2);
}
