// Colours of drawing editors: four shared 256-entry tables between 8-bit sRGB
// codes and linear light, and the conversion of colour text (eight hex digits,
// alpha first) into a linear DrawColour.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/editor/GuiHostInterfaces.h"

// Four tables of 256 floats, in this order:
//   0: linear value of sRGB code i
//   1: (i / 255) to the power 2.2
//   2: linear value of the boundary just below code i (reverse lookup: the
//      nearest code of a linear v is the largest i whose entry is not above v)
//   3: sRGB encoding of (i / 255) to the power 2.2
// Filled once per module file during static initialisation.
constexpr int COLOUR_TABLE_SIZE = 256;
extern float colourTables[4 * COLOUR_TABLE_SIZE];
extern uint8_t colourTablesFilled;

inline const float* linearOfCode() { return colourTables; }
inline const float* linearBelowCode() { return colourTables + 2 * COLOUR_TABLE_SIZE; }

// Computes the four tables into tables[0 .. 1023].
void fillColourTables(float* tables);
// Fills colourTables on the first call of the module file; later calls do nothing.
void ensureColourTables();

// sRGB transfer functions (components 0..1), as the tables use them.
double srgbToLinear(double code);
double linearToSrgb(double linear);

// The number at the start of text in base 16 (leading blanks, a sign and a 0x
// prefix accepted; no digits give 0; a value that does not fit 32 bits gives
// 0xFFFFFFFF; a minus sign negates modulo 2^32), as alpha, red, green, blue:
// colour components through table 0, alpha linear as (v >> 24) / 255.
uint32_t parseHexColour(std::u16string_view text);
mp_gui_api::DrawColour hexToColour(std::u16string_view text);
