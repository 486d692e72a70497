/*
 * Builds the four shared 256-entry colour tables once per module file and turns hex colour text
 * into linear DrawColours. A namespace-scope initialiser calls ensureColourTables during static
 * initialisation, and fillColourTables computes every entry from the two sRGB transfer functions
 * below. hexToColour reads the text with parseHexColour and maps each 8-bit component through
 * table 0.
 */
#include "framework/editor/Colour.h"

#include <cmath>

float colourTables[4 * COLOUR_TABLE_SIZE] = {};
uint8_t colourTablesFilled = 0;

namespace {

// 1/255 rounded to single precision, then used in double precision.
constexpr double CODE_STEP = static_cast<double>(1.0f / 255.0f);

// Fills the tables while the module file loads, before any editor exists.
const bool tablesAtLoad = (ensureColourTables(), true);

}  // namespace

// Below the threshold the curve is linear (divide by 12.92); above it the power-2.4 segment
// applies, so code 1.0 maps to 1.0.
double srgbToLinear(double c) { return c <= 0.0404482362771082 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double linearToSrgb(double y) {
    // The exponent is 1/2.4, the inverse of srgbToLinear's power segment.
    return y <= 0.00313066844250063 ? 12.92 * y : 1.055 * std::pow(y, 0.4166666666666667) - 0.055;
}

void fillColourTables(float* tables) {
    (void)tablesAtLoad;
    float* t0 = tables;
    float* t1 = tables + COLOUR_TABLE_SIZE;
    float* t2 = tables + 2 * COLOUR_TABLE_SIZE;
    float* t3 = tables + 3 * COLOUR_TABLE_SIZE;
    // Entry 0 is set directly; the loop starts at 1, so table 2 never receives the boundary of
    // code 0, which would be -0.5.
    t0[0] = t1[0] = t2[0] = t3[0] = 0.0f;
    for (int i = 1; i < COLOUR_TABLE_SIZE; ++i) {
        const double code = i * CODE_STEP;
        const double gamma = std::pow(code, 2.2);
        t0[i] = static_cast<float>(srgbToLinear(code));
        t1[i] = static_cast<float>(gamma);
        // The boundary i - 0.5 is formed in single precision (exact), then widened.
        t2[i] = static_cast<float>(srgbToLinear(static_cast<double>(static_cast<float>(i) - 0.5f) * CODE_STEP));
        t3[i] = static_cast<float>(linearToSrgb(gamma));
    }
}

void ensureColourTables() {
    // The flag is set before the fill, so a call made during the fill returns at once instead of
    // filling again.
    if (colourTablesFilled != 0) return;
    colourTablesFilled = 1;
    fillColourTables(colourTables);
}

uint32_t parseHexColour(std::u16string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    // A 0x prefix counts only when a digit follows; "0x" alone reads as 0.
    if (i + 2 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && digit(text[i + 2]) >= 0) i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const int d = digit(text[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<uint64_t>(d);
        // Saturating at 2^32 - 1 keeps the uint64 from wrapping on long inputs; the loop still
        // consumes the remaining digits.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
    }
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t v = static_cast<uint32_t>(value);
    // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF.
    return negative ? 0u - v : v;
}

mp_gui_api::DrawColour hexToColour(std::u16string_view text) {
    ensureColourTables();
    const uint32_t v = parseHexColour(text);
    const float* t0 = linearOfCode();
    // "FF336699" gives alpha 255 * 0.003921569 (about 1.0) and red t0[0x33]; text with no digits
    // gives a transparent black.
    return {t0[(v >> 16) & 0xFF], t0[(v >> 8) & 0xFF], t0[v & 0xFF], static_cast<float>(v >> 24) * 0.003921569f};
}
