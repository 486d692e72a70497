// Shapes written as text: a list of points "(x,y)" with x from -5 to 5 and y
// from -5 to 5 (volts), parsed into points of a chosen range and rendered
// into a buffer of samples joined by lines, blended lines, blended parabolas
// or as single impulses. Pin-free: the QX_Shape2Spl editor part, kvhost and
// the fuzzer share it.
#pragma once

#include <cstdint>
#include <string_view>

namespace sampling {

struct ShapePoint {
    float x;  // position along the rendering, 0.0 to 1.0 for the module's range
    float y;  // level, -1.0 to 1.0 for the module's range
};

constexpr int32_t MAX_SHAPE_POINTS = 100;
constexpr int32_t MIN_SHAPE_SAMPLES = 10;
constexpr int32_t MAX_SHAPE_SAMPLES = 262144;

enum ShapeMode : int32_t {
    SHAPE_LINES = 0,
    SHAPE_BLENDED_LINES = 1,
    SHAPE_BLENDED_PARABOLAS = 2,
    SHAPE_IMPULSES = 3,
};

// Parses text (UTF-16, as a text pin holds it) into points, which must hold
// MAX_SHAPE_POINTS entries; x = -5..5 maps onto xLow..xHigh, y = -5..5 onto
// yLow..yHigh (y outside -5..5 is limited to it). Returns the point count, 2
// to MAX_SHAPE_POINTS, or 0 for a rejected text: one that does not start at
// x = -5, end at x = 5 and rise strictly in x, or has a NaN coordinate. The
// points stored before a rejection stay in points. Numbers are read like
// strtof in the C locale.
int32_t parseShapeText(std::u16string_view text, float xLow, float xHigh, float yLow, float yHigh, ShapePoint* points);

// Renders pointCount points (x in 0..1) into samples 0 to n-1 of out in the
// given mode (clamped to 0..3), each level scaled by amplitude; modes 0 to 2
// limit the level to -1..1 first and leave samples no segment reaches as they
// were. Does nothing when pointCount < 2 or n < 1. Writes nothing outside
// out[0..n-1] and never produces NaN from the points' positions.
void renderShapeSamples(const ShapePoint* points, int32_t pointCount, int32_t mode, float amplitude, float* out,
                        int32_t n);

}  // namespace sampling
