// libFuzzer target over the shape text parser and renderer. Input: byte 0
// the render mode (low 2 bits), bytes 1-3 the length (little-endian, limited
// to 10..262144 as the module limits it), bytes 4-7 the amplitude (a float; a
// non-finite one counts as 1), then the text: one UTF-16 code unit per byte,
// except that 0xFF takes the next two bytes as a little-endian code unit.
// Checks: the point count is 0 or 2..100; accepted points start at x 0, end
// at x 1, never fall in x and keep y within -1..1; the renderer writes
// samples 0 to n-1 only, every one finite, and within +-|amplitude| in modes
// 0 to 2.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/sampling/blob/dsp/ShapeText.h"

using namespace sampling;

namespace {

constexpr int32_t GUARD = 16;
constexpr float GUARD_VALUE = 1234.5f;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "shape invariant failed: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const int32_t mode = data[0] & 3;
    int32_t n = static_cast<int32_t>(data[1] | (data[2] << 8) | (data[3] << 16));
    n = n < MIN_SHAPE_SAMPLES ? MIN_SHAPE_SAMPLES : (n > MAX_SHAPE_SAMPLES ? MAX_SHAPE_SAMPLES : n);
    float amplitude;
    std::memcpy(&amplitude, data + 4, 4);
    if (!std::isfinite(amplitude)) amplitude = 1.0f;

    std::u16string text;
    for (size_t i = 8; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        } else {
            text.push_back(static_cast<char16_t>(data[i]));
        }
    }

    ShapePoint points[MAX_SHAPE_POINTS];
    const int32_t count = parseShapeText(text, 0.0f, 1.0f, -1.0f, 1.0f, points);
    check(count == 0 || (count >= 2 && count <= MAX_SHAPE_POINTS), "point count");
    if (count == 0) return 0;
    check(points[0].x == 0.0f, "first x is 0");
    check(points[count - 1].x == 1.0f, "last x is 1");
    for (int32_t k = 0; k < count; ++k) {
        check(points[k].y >= -1.0f && points[k].y <= 1.0f, "y within -1..1");
        // x rises strictly in volts; mapped onto 0..1 in float, neighbours
        // closer than a float step there share a position (a segment of length 0).
        if (k > 0) check(points[k].x >= points[k - 1].x, "x does not fall");
    }

    static std::vector<float> out(MAX_SHAPE_SAMPLES + GUARD);
    for (int32_t j = 0; j < n; ++j) out[j] = std::nanf("");
    for (int32_t j = n; j < n + GUARD; ++j) out[j] = GUARD_VALUE;
    renderShapeSamples(points, count, mode, amplitude, out.data(), n);
    const float bound = std::fabs(amplitude);
    for (int32_t j = 0; j < n; ++j) {
        check(std::isfinite(out[j]), "every sample finite");
        if (mode != SHAPE_IMPULSES) check(std::fabs(out[j]) <= bound, "sample within the amplitude");
    }
    for (int32_t j = n; j < n + GUARD; ++j) check(out[j] == GUARD_VALUE, "nothing written past n-1");
    return 0;
}
