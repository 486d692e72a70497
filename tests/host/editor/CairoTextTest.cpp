// Text in the Cairo backend: the installed family list, captions drawn to PNG
// in installed and missing families, weights, and measured figures compared
// with FreeType's own for the font file fontconfig names.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/editor/CairoDrawing.h"

using namespace kvhost;
using namespace mp_gui_api;

namespace {

// Where the ink (alpha above 0) of a picture lies.
struct Ink {
    // Tests how the Cairo backend measures and draws text. The CairoText fixture opens a 240 x 60
    // render host with its context, factory and a black brush, and in TearDown releases all four
    // before checking that no backend object is still live. Helpers measure widths, clear the
    // picture to transparent, draw a string, and scan the alpha bytes into an Ink summary: how
    // many pixels are inked, their total alpha, their bounding box and how many fall outside the
    // layout. fontconfig and FreeType act as the reference. fontFile picks the file fontconfig
    // matches for a family and style, and freeTypeFigures computes the advance and vertical
    // metrics the backend must report for that file.
    int64_t pixels = 0, outside = 0;
    int64_t coverage = 0;  // sum of alpha
    // The edges start beyond any pixel so that the first inked pixel sets them. Right and bottom
    // are exclusive, and a picture with no ink leaves all four unchanged.
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};

struct CairoText : ::testing::Test {
    CairoDrawing cairo;
    mp::IMpUnknown* host = nullptr;
    IDrawingContext* context = nullptr;
    IDrawingFactory* factory = nullptr;
    IBrush* black = nullptr;

    void SetUp() override { open(240, 60); }
    void open(float w, float h) {
        host = cairo.newRenderHost(w, h);
        ASSERT_NE(host, nullptr);
        void* out = nullptr;
        ASSERT_EQ(host->QueryInterface(&IID_DRAWING_CONTEXT, &out), 0);
        context = static_cast<IDrawingContext*>(out);
        ASSERT_EQ(context->getFactory(&factory), 0);
        const DrawColour c{0, 0, 0, 1};
        ASSERT_EQ(context->newSolidBrush(&c, &black), 0);
    }
    void TearDown() override {
        // Objects are released before the host they came from. Null entries, left when open
        // stopped early, are skipped.
        for (mp::IMpUnknown* o : std::initializer_list<mp::IMpUnknown*>{black, factory, context, host})
            if (o) o->Release();
        EXPECT_EQ(cairo.stats().live, 0);
    }
    // Failures are only EXPECTs, so the returned pointer may be null. Callers hand it to a Ref,
    // which then owns it.
    ITextFormat* format(const char* family, int32_t weight = 400, int32_t style = 0, int32_t stretch = 5,
                        float size = 20.0f) {
        ITextFormat* f = nullptr;
        EXPECT_EQ(factory->newTextFormat(family, nullptr, weight, style, stretch, size, nullptr, &f), 0);
        EXPECT_NE(f, nullptr);
        return f;
    }
    float width(ITextFormat* f, const std::string& text) {
        // Starting at -1 makes a size that the call never wrote show up in the result.
        DrawSize s{-1, -1};
        EXPECT_EQ(f->measureUtf8Text(text.data(), static_cast<int32_t>(text.size()), &s), 0);
        return s.width;
    }
    void clear() {
        const DrawColour none{0, 0, 0, 0};
        // Clearing to zero alpha makes the next ink scan see only what is drawn after it.
        ASSERT_EQ(context->clearTo(&none), 0);
    }
    Ink ink(const DrawRect& layout) {
        int32_t w = 0, h = 0;
        const uint8_t* p = CairoDrawing::pixelsOf(host, &w, &h);
        Ink k;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t a = p[(static_cast<size_t>(y) * w + x) * 4 + 3];
                if (a == 0) continue;
                ++k.pixels;
                k.coverage += a;
                k.left = std::min(k.left, x), k.right = std::max(k.right, x + 1);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y + 1);
                // A pixel counts as outside unless its whole square lies in the layout. With right
                // at 230, column 229 is inside and column 230 is outside.
                if (x < layout.left || x + 1 > layout.right || y < layout.top || y + 1 > layout.bottom) ++k.outside;
            }
        return k;
    }
    // The first column with ink in row y, or -1.
    int32_t leftmostInk(int y) {
        int32_t w = 0, h = 0;
        const uint8_t* p = CairoDrawing::pixelsOf(host, &w, &h);
        for (int x = 0; x < w; ++x)
            if (p[(static_cast<size_t>(y) * w + x) * 4 + 3] > 127) return x;
        return -1;
    }
    // Clears the picture, draws text in layout and returns its ink.
    Ink draw(ITextFormat* f, const std::string& text, const DrawRect& layout) {
        clear();
        EXPECT_EQ(context->drawUtf8Text(text.data(), static_cast<int32_t>(text.size()), f, &layout, black, 0), 0);
        return ink(layout);
    }
};

// The caller's text that familyNameAt fills.
struct Name final : mp::IString {
    // The stub hands out no interfaces, and AddRef and Release never delete it, since it lives on
    // the caller's stack.
    int32_t QueryInterface(const mp::InterfaceId*, void** out) override { return *out = nullptr, -2; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t assignText(const char* data, int32_t size) override {
        // A null pointer or a length of zero or less stores an empty string.
        text.assign(data != nullptr && size > 0 ? data : "", data != nullptr && size > 0 ? size : 0);
        return 0;
    }
    int32_t textSize() override { return static_cast<int32_t>(text.size()); }
    const char* textData() override { return text.c_str(); }
    std::string text;
};

std::vector<std::string> families(IDrawingFactory* factory) {
    void* out = nullptr;
    EXPECT_EQ(factory->QueryInterface(&IID_FONT_COLLECTION, &out), 0);
    auto* collection = static_cast<IFontCollection*>(out);
    std::vector<std::string> names;
    if (collection == nullptr) return names;
    Name name;
    // The loop stops at the first index that fails, and the 100000 cap ends it if the collection
    // never fails.
    for (int32_t i = 0; collection->familyNameAt(i, &name) == 0 && i < 100000; ++i) names.push_back(name.text);
    // A negative index and a null name must both fail.
    EXPECT_NE(collection->familyNameAt(-1, &name), 0);
    EXPECT_NE(collection->familyNameAt(0, nullptr), 0);
    collection->Release();
    return names;
}

TEST_F(CairoText, FamilyListHoldsInstalledFamiliesOnceInAStableOrder) {
    const std::vector<std::string> names = families(factory);
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans Light"), names.end());
    // fontconfig would substitute these; the list holds only what is installed.
    EXPECT_EQ(std::find(names.begin(), names.end(), "Kv Made Up Family"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Arial"), names.end());
    // is_sorted and adjacent_find check order and uniqueness, and a second listing must equal the
    // first.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(families(factory), names);
}

TEST_F(CairoText, RefusesNullFamilyAndUnusableSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* family;
        float size;
    } cases[] = {{nullptr, 12.0f},     {"DejaVu Sans", 0.0f}, {"DejaVu Sans", -3.0f},
                 {"DejaVu Sans", nan}, {"DejaVu Sans", inf},  {"DejaVu Sans", 1.0e9f}};
    for (const Case& c : cases) {
        // f starts as a non-null pointer that is not a format, so the check below shows that a
        // refused call writes null.
        ITextFormat* f = reinterpret_cast<ITextFormat*>(this);  // must be overwritten
        // Sizes of zero, below zero, NaN, infinity and 1e9 are refused, as is a null family.
        EXPECT_EQ(factory->newTextFormat(c.family, nullptr, 400, 0, 5, c.size, nullptr, &f), -1) << c.size;
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(factory->newTextFormat("DejaVu Sans", nullptr, 400, 0, 5, 12.0f, nullptr, nullptr), -1);
}

// Captions in an installed and a missing family, in each alignment, go to PNG
// files and keep their ink inside the layout rectangle.
TEST_F(CairoText, CaptionsDrawInsideTheirLayoutInEachAlignment) {
    const DrawRect layout{10, 10, 230, 40};
    const std::string caption = "Caption Hgjy";
    for (const char* family : {"DejaVu Sans", "Kv Made Up Family"}) {
        mp::Ref<ITextFormat> f;
        f.reset(format(family));
        // The missing family must still measure within these bounds, so a fallback face has to be
        // in use.
        const float advance = width(f.get(), caption);
        ASSERT_GT(advance, 60.0f) << family;
        ASSERT_LT(advance, 200.0f) << family;
        for (int32_t alignment : {0, 1, 2}) {
            SCOPED_TRACE(std::string(family) + " alignment " + std::to_string(alignment));
            ASSERT_EQ(f->setTextAlignment(alignment), 0);
            const Ink k = draw(f.get(), caption, layout);
            EXPECT_GT(k.pixels, 150);
            EXPECT_EQ(k.outside, 0);
            // The ink box lies where the alignment puts the advance box
            // (glyph side bearings are a pixel or two).
            const float start = alignment == 0   ? layout.left
                                : alignment == 1 ? layout.right - advance
                                                 : 0.5f * (layout.left + layout.right - advance);
            // With an advance of 120 in the 10 to 230 layout, alignment 0 starts at 10, alignment
            // 1 at 110, and alignment 2 at 0.5 * (10 + 230 - 120) = 60.
            EXPECT_NEAR(k.left, start, 3.0f);
            EXPECT_NEAR(k.right, start + advance, 3.0f);
            if (alignment == 0) {
                // The first letter of the family name tells the two PNG names apart.
                const auto png = std::filesystem::path(KV_EDITOR_TEST_OUTPUT) /
                                 (std::string("CairoText-") + (family[0] == 'D' ? "installed" : "fallback") + ".png");
                std::filesystem::remove(png);
                ASSERT_TRUE(CairoDrawing::writePng(host, png));
                EXPECT_GT(std::filesystem::file_size(png), 100u);
            }
        }
    }
}

TEST_F(CairoText, LightRegularAndBoldWeightsDiffer) {
    const DrawRect layout{5, 5, 235, 55};
    const std::string text = "Weighty caption";
    float widths[3];
    int64_t coverage[3];
    const int32_t weights[3] = {300, 400, 700};
    for (int i = 0; i < 3; ++i) {
        mp::Ref<ITextFormat> f;
        f.reset(format("DejaVu Sans", weights[i]));
        widths[i] = width(f.get(), text);
        coverage[i] = draw(f.get(), text, layout).coverage;
    }
    EXPECT_NE(widths[0], widths[1]);
    // Bold must add more than 5 units of width, while light only has to differ from regular.
    EXPECT_GT(widths[2], widths[1] + 5.0f);
    EXPECT_LT(coverage[0], coverage[1]);
    // Bold needs over a quarter more total alpha than regular. The integer product truncates, so a
    // regular coverage of 1000 requires more than 1250.
    EXPECT_GT(coverage[2], coverage[1] * 5 / 4);
}

// Style 1 slants the ink: the top of an "I" sits to the right of its foot.
TEST_F(CairoText, ItalicSlantsTheInk) {
    const DrawRect layout{10, 5, 230, 55};
    int32_t slant[2];
    for (int32_t style : {0, 1}) {
        mp::Ref<ITextFormat> f;
        f.reset(format("DejaVu Sans", 400, style, 5, 40.0f));
        const Ink k = draw(f.get(), "I", layout);
        ASSERT_GT(k.pixels, 0);
        // Rows top + 1 and bottom - 2 lie just inside the ink box. A positive difference means the
        // top starts further right than the foot.
        slant[style] = leftmostInk(k.top + 1) - leftmostInk(k.bottom - 2);
    }
    EXPECT_LE(std::abs(slant[0]), 1);
    EXPECT_GE(slant[1], 4);
}

// FreeType's figures for a font file: advances and metrics in view units at
// size, unhinted.
struct FreeTypeFigures {
    // All figures are in view units at the requested size. Each stays 0 if FreeType cannot open
    // the file.
    double advance, ascent, descent, lineGap, capHeight;
};

std::string fontFile(const char* family, const char* style, int* index) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(p, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
    // Both substitution steps fill in defaults before matching, as FcFontMatch expects.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    std::string file;
    FcChar8* name = nullptr;
    // An empty string means no match. index is the face within the file, and it is set to 0 when
    // the match gives none.
    if (m != nullptr && FcPatternGetString(m, FC_FILE, 0, &name) == FcResultMatch) {
        file = reinterpret_cast<const char*>(name);
        if (FcPatternGetInteger(m, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    }
    if (m != nullptr) FcPatternDestroy(m);
    return file;
}

FreeTypeFigures freeTypeFigures(const std::string& file, int index, const std::string& ascii, double size) {
    FreeTypeFigures r{};
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // If FreeType fails to start, every figure stays 0, which the caller's positive-advance check
    // catches.
    if (FT_Init_FreeType(&library) != 0) return r;
    if (FT_New_Face(library, file.c_str(), index, &face) == 0) {
        // The char size is 26.6 fixed point, so size * 64, and at 72 dpi one point is one pixel.
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.0), 72, 72);  // 1 point = 1 view unit
        // scale turns font units into view units. At 1000 units per em and size 20 it is 0.02, so
        // an ascender of 800 becomes 16.
        const double scale = size / face->units_per_EM;
        for (char c : ascii)
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_HINTING) == 0)
                r.advance += face->glyph->linearHoriAdvance / 65536.0;
        r.ascent = face->ascender * scale;
        // FreeType gives the descender as a negative value, so it is negated into a positive
        // depth.
        r.descent = -face->descender * scale;
        // The gap is the line height minus the ascent and the depth. With height 1200, ascender
        // 900 and descender -250, it is 50 units before scaling.
        r.lineGap = (face->height - face->ascender + face->descender) * scale;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // The OS/2 cap height is used only when the table is version 2 or later, not 0xFFFF, and
        // holds a positive value. Otherwise the top of an unscaled H, times scale, is used
        // instead.
        if (os2 != nullptr && os2->version >= 2 && os2->version != 0xFFFF && os2->sCapHeight > 0)
            r.capHeight = os2->sCapHeight * scale;
        else if (FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
            r.capHeight = face->glyph->metrics.horiBearingY * scale;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return r;
}

// Weight, style and stretch pick the face fontconfig names for the style, and
// measure as FreeType does on that face's file.
TEST_F(CairoText, FiguresMatchFreeTypeOnTheMatchedFile) {
    struct Case {
        const char* family;
        int32_t weight, style, stretch;
        const char* fcStyle;
        float size;
    } cases[] = {
        {"DejaVu Sans", 400, 0, 5, "Book", 20.0f},
        {"DejaVu Sans", 700, 0, 5, "Bold", 20.0f},
        {"DejaVu Sans", 300, 0, 5, "ExtraLight", 13.0f},
        {"DejaVu Sans", 400, 1, 5, "Oblique", 20.0f},
        {"DejaVu Sans", 400, 0, 4, "Condensed", 20.0f},
        {"DejaVu Sans", 700, 1, 5, "Bold Oblique", 31.5f},
        // OS/2 version 4 with a cap height and a line gap (DejaVu Sans has
        // version 1, so its cap height is that of "H").
        {"DejaVu Math TeX Gyre", 400, 0, 5, "Regular", 20.0f},
    };
    const std::string text = "Hamburgefonstiv 0123, Wq!";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.fcStyle);
        int index = 0;
        const std::string file = fontFile(c.family, c.fcStyle, &index);
        // fontconfig must find a file for each family and style, or the case stops.
        ASSERT_FALSE(file.empty());
        const FreeTypeFigures expect = freeTypeFigures(file, index, text, c.size);
        ASSERT_GT(expect.advance, 0.0);
        mp::Ref<ITextFormat> f;
        f.reset(format(c.family, c.weight, c.style, c.stretch, c.size));
        DrawSize measured{};
        ASSERT_EQ(f->measureUtf8Text(text.data(), static_cast<int32_t>(text.size()), &measured), 0);
        // The width must agree with the unhinted, unkerned sum within 0.02 view units.
        EXPECT_NEAR(measured.width, expect.advance, 0.02);
        float m[8];
        // Filling with -1 exposes any slot readFontMetrics leaves unwritten; slots 4 to 7 must
        // come back 0.
        std::fill(std::begin(m), std::end(m), -1.0f);
        ASSERT_EQ(f->readFontMetrics(m), 0);
        EXPECT_NEAR(m[0], expect.ascent, 0.01);
        EXPECT_NEAR(m[1], expect.descent, 0.01);
        EXPECT_NEAR(m[2], expect.lineGap, 0.01);
        EXPECT_NEAR(m[3], expect.capHeight, 0.01);
        for (int i = 4; i < 8; ++i) EXPECT_EQ(m[i], 0.0f);
        // The line height is ascent plus descent plus line gap.
        EXPECT_NEAR(measured.height, m[0] + m[1] + m[2], 1e-4);
    }
}

TEST_F(CairoText, LineGapSetsLineHeightAndBaselineOptionsChangeNothing) {
    mp::Ref<ITextFormat> f;
    f.reset(format("DejaVu Sans"));
    float m[8];
    ASSERT_EQ(f->readFontMetrics(m), 0);
    const DrawRect layout{0, 0, 240, 60};
    const Ink natural = draw(f.get(), "H", layout);
    DrawSize s{};
    ASSERT_EQ(f->setLineGap(-512.0f, 0.0f), 0);  // the font's own spacing
    ASSERT_EQ(f->measureUtf8Text("H", 1, &s), 0);
    // After the -512 call, the height is again the sum of the first three metrics.
    EXPECT_NEAR(s.height, m[0] + m[1] + m[2], 1e-4);
    ASSERT_EQ(f->setLineGap(31.0f, 30.0f), 0);
    ASSERT_EQ(f->measureUtf8Text("H", 1, &s), 0);
    // The 31 asked for is taken exactly as the line height.
    EXPECT_EQ(s.height, 31.0f);
    const Ink lowered = draw(f.get(), "H", layout);  // baseline 30 below the top, not the ascent
    // H rests on the baseline, so moving the baseline from the ascent to 30 shifts its foot by 30
    // - m[0]. An ascent of 18.6 gives 11.4.
    EXPECT_NEAR(lowered.bottom - natural.bottom, 30.0f - m[0], 1.0f);
    // Drawn at its natural position, the H spans its cap height to within a pixel.
    EXPECT_NEAR(natural.bottom - natural.top, m[3], 1.0f);
    const float before = width(f.get(), "Options");
    f->setTextOptionA(1);
    f->setTextOptionB(0);
    // The two text options must leave the measured width unchanged.
    EXPECT_EQ(width(f.get(), "Options"), before);
}

// Malformed, empty, zero-holding and negative-length text measures and draws
// safely, and the format and context keep working afterwards.
TEST_F(CairoText, BadTextLeavesFormatAndContextWorking) {
    mp::Ref<ITextFormat> f;
    f.reset(format("DejaVu Sans"));
    const DrawRect layout{10, 10, 230, 40};
    const float good = width(f.get(), "Still here");
    // The width of these three bytes is what each bad sequence in the cases must measure as.
    const float replacement = width(f.get(), "\xEF\xBF\xBD");
    ASSERT_GT(replacement, 0.0f);
    struct Case {
        std::string bytes;
        int32_t byteCount;
        float expectWidth;
    } cases[] = {
        {"\xFF", 1, replacement},
        {"\xC3", 1, replacement},          // truncated sequence
        {"\xED\xA0\x80", 3, replacement},  // encoded surrogate
        {"", 0, 0.0f},
        {"abc", -5, 0.0f},
        {std::string("A\0B", 3), 3, width(f.get(), "A")},  // ends at the zero byte
    };
    for (const Case& c : cases) {
        DrawSize s{-1, -1};
        // Every case, even the negative length, measures with status 0. The height stays positive
        // even when there is no text.
        ASSERT_EQ(f->measureUtf8Text(c.bytes.data(), c.byteCount, &s), 0);
        EXPECT_NEAR(s.width, c.expectWidth, 1e-3) << c.byteCount;
        EXPECT_GT(s.height, 0.0f);
        EXPECT_EQ(context->drawUtf8Text(c.bytes.data(), c.byteCount, f.get(), &layout, black, 0), 0);
    }
    DrawSize s{};
    // A null text pointer, and a null format when drawing, are refused with -1.
    EXPECT_EQ(f->measureUtf8Text(nullptr, 3, &s), -1);
    EXPECT_EQ(context->drawUtf8Text(nullptr, 3, f.get(), &layout, black, 0), -1);
    EXPECT_EQ(context->drawUtf8Text("x", 1, nullptr, &layout, black, 0), -1);
    // After the bad calls, the width must equal the one measured before, exactly.
    EXPECT_EQ(width(f.get(), "Still here"), good);
    EXPECT_GT(draw(f.get(), "Still here", layout).pixels, 100);
    // Other drawing too.
    const DrawRect box{0, 0, 4, 4};
    EXPECT_EQ(context->fillRect(&box, black), 0);
}

}  // namespace
