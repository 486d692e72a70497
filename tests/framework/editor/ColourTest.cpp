// Colour tables at their spot values and the colour text rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/editor/Colour.h"

namespace {

// STEP is 1/255 worked out in float and then widened, so the expected values below use the same
// rounded step as the tables; that rounding is why code 255 lands one float step above 1.0.
constexpr double STEP = static_cast<double>(1.0f / 255.0f);

TEST(ColourTables, SpotValues) {
    // The tables are filled on first use; colourTablesFilled reads 1 once they are ready.
    ensureColourTables();
    const float* t = colourTables;
    EXPECT_EQ(colourTablesFilled, 1);
    // The four tables sit back to back in one array of 1024 floats, 256 per table, and each table
    // maps code 0 to exactly 0.
    for (int table = 0; table < 4; ++table) EXPECT_EQ(t[table * 256], 0.0f);
    EXPECT_EQ(t[255], std::nextafter(1.0f, 2.0f));            // s is slightly above 1/255
    // Codes up to 10 use the linear segment (value / 12.92), and code 11 already uses the power
    // curve, so this pair pins where the knee falls.
    EXPECT_EQ(t[10], static_cast<float>(10 * STEP / 12.92));  // below the knee
    EXPECT_EQ(t[11], static_cast<float>(std::pow((11 * STEP + 0.055) / 1.055, 2.4)));
    // The second table, at offset 256, is a plain 2.2 power: code 128 gives pow(128 * STEP, 2.2).
    EXPECT_EQ(t[256 + 128], static_cast<float>(std::pow(128 * STEP, 2.2)));
    // The third table, at offset 512, holds boundaries half a step below each code: entry 1 is the
    // linear value of 0.5 steps, and entry 200 is that of 199.5 steps.
    EXPECT_EQ(t[512 + 1], static_cast<float>(0.5 * STEP / 12.92));
    EXPECT_EQ(t[512 + 200], static_cast<float>(std::pow((199.5 * STEP + 0.055) / 1.055, 2.4)));
    const double g = std::pow(100 * STEP, 2.2);
    // The fourth table, at offset 768, takes a code through the 2.2 power and then through the
    // sRGB encoding curve back out.
    EXPECT_EQ(t[768 + 100], static_cast<float>(1.055 * std::pow(g, 1 / 2.4) - 0.055));
    // Reverse lookup: code i is the largest whose boundary is not above the linear value of i.
    for (int i = 1; i < 256; ++i) EXPECT_LE(t[512 + i], t[i]);
}

// A second call must leave all 1024 entries byte for byte as they were.
TEST(ColourTables, EnsureAgainChangesNothing) {
    ensureColourTables();
    float copy[1024];
    std::memcpy(copy, colourTables, sizeof copy);
    ensureColourTables();
    EXPECT_EQ(std::memcmp(copy, colourTables, sizeof copy), 0);
}

// Leading spaces, a 0x prefix and a plus sign are skipped. A minus takes the two's complement, and
// digits past 32 bits give 0xFFFFFFFF whatever the sign. Leading zeros do not count toward that
// limit, reading stops at the first non-hex character, and input with no digits gives 0.
TEST(ColourText, ParseRules) {
    const struct {
        const char16_t* text;
        uint32_t value;
    } cases[] = {
        {u"FF000000", 0xFF000000u},
        {u"  0x1f", 0x1Fu},
        {u"+ab", 0xABu},
        {u"-1", 0xFFFFFFFFu},
        {u"-10", 0xFFFFFFF0u},
        {u"FFFFFFFFF", 0xFFFFFFFFu},
        {u"-123456789", 0xFFFFFFFFu},
        {u"0000000000FF", 0xFFu},
        {u"zz", 0u},
        {u"", 0u},
        {u"0x", 0u},
        {u"12g4", 0x12u},
    };
    for (const auto& c : cases) {
        // Each UTF-16 unit is narrowed to a char, which keeps these ASCII case texts readable in
        // the failure trace.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(parseHexColour(c.text), c.value);
    }
}

TEST(ColourText, Colours) {
    ensureColourTables();
    auto black = hexToColour(u"FF000000");
    EXPECT_EQ(black.r, 0.0f);
    // Alpha is the byte times 0.003921569f, not the byte divided by 255, so the check repeats that
    // product exactly.
    EXPECT_EQ(black.a, 255 * 0.003921569f);
    auto white = hexToColour(u"80FFFFFF");
    // Colour channels go through the first table: byte 255 reads colourTables[255], not 1.0.
    EXPECT_EQ(white.r, colourTables[255]);
    EXPECT_EQ(white.g, colourTables[255]);
    EXPECT_EQ(white.a, 128 * 0.003921569f);
    // Six digits leave the top byte at zero, and that byte is alpha.
    EXPECT_EQ(hexToColour(u"FFFFFF").a, 0.0f);  // six digits: invisible
    auto none = hexToColour(u"xyz");
    EXPECT_EQ(none.r + none.g + none.b + none.a, 0.0f);
    // Nine digits saturate to 0xFFFFFFFF, so blue reads entry 255 and alpha is full.
    auto nine = hexToColour(u"123456789");
    EXPECT_EQ(nine.b, colourTables[255]);
    EXPECT_EQ(nine.a, 255 * 0.003921569f);
    auto mixed = hexToColour(u"FF0A141E");
    // Each channel byte is its own index: 0x0A, 0x14 and 0x1E read entries 10, 20 and 30.
    EXPECT_EQ(mixed.r, colourTables[10]);
    EXPECT_EQ(mixed.g, colourTables[20]);
    EXPECT_EQ(mixed.b, colourTables[30]);
}

}  // namespace
