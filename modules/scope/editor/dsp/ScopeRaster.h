// Pixel maths of the scope and plotter editors, free of drawing objects: view
// sizes in whole pixels, linear colour to 8-bit sRGB premultiplied pixels in
// each host pixel layout, the phosphor fade and point plot of the raster
// trace, the placement and fading of the vector trace, and the plotter's
// scrolling column. Values are float32 throughout, as the editors keep them;
// every float is range-checked before it becomes an index or a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/editor/Colour.h"
#include "modules/scope/ScopeTypes.h"

namespace scope {

// The whole pixels of a view extent, truncated: 0 for NaN and for extents
// below 1, at most 32768 (no host bitmap is larger than 32767).
inline int32_t wholePixels(float extent) {
    if (!(extent >= 1.0f)) return 0;
    if (extent >= 32768.0f) return 32768;
    return static_cast<int32_t>(extent);
}

// The pixel index of a position truncated toward zero, when it lies in 0 ..
// limit - 1 (so positions between -1 and 0 give 0); false otherwise, also for
// NaN and infinities.
inline bool pixelIndex(float position, int32_t limit, int32_t* index) {
    if (!(position > -1.0f && position < static_cast<float>(limit))) return false;
    *index = static_cast<int32_t>(position);
    return true;
}

// An alpha (or other 0..1 amount) limited to 0..1; NaN gives 0.
inline float unitClamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// int(amount x 255) for an amount limited to 0..1: an 8-bit alpha code.
inline int32_t alphaCode(float amount) { return static_cast<int32_t>(unitClamp(amount) * 255.0f); }

// The 8-bit sRGB code nearest a linear value: a binary search over the
// boundaries of colour table 2. NaN gives 0.
inline int32_t srgbCode(float v) {
    const float* below = linearBelowCode();
    int32_t code = 0;
    for (int32_t bit = 128; bit != 0; bit >>= 1)
        if (v > below[code + bit]) code += bit;
    return code;
}

// Where the channels of a 32-bit pixel lie in memory, by byte index.
struct PixelOrder {
    uint8_t alpha, red, green, blue;
};

inline constexpr PixelOrder ORDER_ARGB{0, 1, 2, 3};
inline constexpr PixelOrder ORDER_RGBA{3, 0, 1, 2};
inline constexpr PixelOrder ORDER_ABGR{0, 3, 2, 1};
inline constexpr PixelOrder ORDER_BGRA{3, 2, 1, 0};

// The byte order of a lock's pixelLayout code: 0 A,R,G,B; 1 R,G,B,A;
// 2 A,B,G,R; 3 and 4 B,G,R,A; any other code A,B,G,R.
inline PixelOrder pixelOrderOf(int32_t pixelLayout) {
    switch (pixelLayout) {
        case 0:
            return ORDER_ARGB;
        case 1:
            return ORDER_RGBA;
        case 3:
        case 4:
            return ORDER_BGRA;
        default:
            return ORDER_ABGR;
    }
}

// A colour's sRGB codes, found once and packed at many alphas.
struct ColourCodes {
    int32_t red, green, blue;
};

inline ColourCodes codesOf(const mp_gui_api::DrawColour& colour) {
    return {srgbCode(colour.r), srgbCode(colour.g), srgbCode(colour.b)};
}

// The 32-bit pixel (bytes in memory order, read as one native word) of codes
// at alpha code a (0..255): each colour byte is (code x a) >> 8, premultiplied.
inline uint32_t packPixel(const ColourCodes& codes, int32_t a, PixelOrder order) {
    uint8_t bytes[4];
    bytes[order.alpha] = static_cast<uint8_t>(a);
    bytes[order.red] = static_cast<uint8_t>((codes.red * a) >> 8);
    bytes[order.green] = static_cast<uint8_t>((codes.green * a) >> 8);
    bytes[order.blue] = static_cast<uint8_t>((codes.blue * a) >> 8);
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

inline void storePixel(uint8_t* pixels, int32_t width, int32_t row, int32_t column, uint32_t pixel) {
    std::memcpy(pixels + 4 * (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)),
                &pixel, 4);
}

// A frame's points, read from the blob bytes (no alignment assumed).
struct FramePoints {
    const uint8_t* bytes = nullptr;
    int32_t count = 0;

    ScopePoint operator[](int32_t i) const {
        ScopePoint p;
        std::memcpy(&p, bytes + 8 * static_cast<size_t>(i), 8);
        return p;
    }
};

// The points of a frame blob of byteSize bytes: whole points only.
inline FramePoints framePoints(const uint8_t* bytes, int64_t byteSize) {
    if (bytes == nullptr || byteSize < 8) return {};
    const int64_t count = byteSize / 8;
    return {bytes, count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count)};
}

// ---------------------------------------------------------------------------
// Raster trace

// The alpha step from one point to the next older: 1 / (10 p + 1). A
// persistence below 0 or NaN counts as 0 (step 1); an infinite one, like
// every value too large for 10 p, gives step 0: the trace never fades.
inline float persistenceStep(float persistence) {
    const float p = persistence >= 0.0f ? persistence : 0.0f;
    return 1.0f / (10.0f * p + 1.0f);
}

// How much a frame of count points fades every byte: int(count x step x 255),
// limited to 0..255 (255 clears the bitmap).
inline int32_t fadeAmount(int32_t count, float step) {
    const float fade = static_cast<float>(count) * step * 255.0f;
    if (!(fade > 0.0f)) return 0;
    return fade >= 255.0f ? 255 : static_cast<int32_t>(fade);
}

// Every byte becomes max(0, byte - fade).
inline void fadeBytes(uint8_t* bytes, size_t count, int32_t fade) {
    if (fade <= 0) return;
    if (fade >= 255) {
        std::memset(bytes, 0, count);
        return;
    }
    const uint8_t f = static_cast<uint8_t>(fade);
    for (size_t i = 0; i < count; ++i) bytes[i] = bytes[i] > f ? static_cast<uint8_t>(bytes[i] - f) : uint8_t{0};
}

// Where the raster trace puts its points: a view of w x h (floats) over a
// bitmap of wi x hi pixels, display ranges in volts.
struct RasterPlacement {
    float w, h;
    int32_t wi, hi;
    float scaleX, scaleY;  // 10 / range: audio units to a fraction of the range

    RasterPlacement(float w, float h, int32_t wi, int32_t hi, float rangeX, float rangeY)
        : w(w), h(h), wi(wi), hi(hi), scaleX(10.0f * (1.0f / rangeX)), scaleY(10.0f * (1.0f / rangeY)) {}

    // Column int((x scaleX + 1) 0.5 (w - 1)) when it lies in the bitmap.
    bool column(float x, int32_t* px) const { return pixelIndex((x * scaleX + 1.0f) * 0.5f * (w - 1.0f), wi, px); }
    // Row int((h - 1)((1 - scaleY y) 0.5)) when it lies in the bitmap.
    bool row(float y, int32_t* py) const { return pixelIndex((h - 1.0f) * ((1.0f - scaleY * y) * 0.5f), hi, py); }
};

// Plots a frame newest point first: each point is stored at the trace
// colour's alpha less step per newer point (down to 0, four zero bytes), so
// where points share a pixel the oldest wins. The alpha falls for points
// outside the bitmap too.
inline void plotFrame(uint8_t* pixels, const RasterPlacement& at, const FramePoints& frame,
                      const mp_gui_api::DrawColour& colour, float step, PixelOrder order) {
    const ColourCodes codes = codesOf(colour);
    float alpha = colour.a;  // limited to 0..1 where it is packed
    for (int32_t i = frame.count - 1; i >= 0; --i) {
        const ScopePoint p = frame[i];
        int32_t px, py;
        if (at.column(p.x, &px) && at.row(p.y, &py))
            storePixel(pixels, at.wi, py, px, packPixel(codes, alphaCode(alpha), order));
        if (alpha > 0.0f) alpha = alpha - step > 0.0f ? alpha - step : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Vector trace

// The alpha step between segments of a frame of n points with trail t (the
// part of the frame over which the alpha falls to 0, at most 1): 1, or
// 1 / ((n - 1) t) when that product is 1 or more.
inline float trailStep(int32_t n, float trail) {
    const float t = trail < 1.0f ? trail : 1.0f;  // NaN gives 1
    const float span = static_cast<float>(n - 1) * t;
    return span >= 1.0f ? 1.0f / span : 1.0f;
}

// Where the vector trace puts a point, as floats, neither rounded nor clipped.
struct VectorPlacement {
    float halfW, halfH;
    float scaleX, scaleY;

    VectorPlacement(float w, float h, float rangeX, float rangeY)
        : halfW(w * 0.5f), halfH(h * 0.5f), scaleX(10.0f * (1.0f / rangeX)), scaleY(10.0f * (1.0f / rangeY)) {}
    float x(float v) const { return (v * scaleX + 1.0f) * halfW; }
    float y(float v) const { return (1.0f - scaleY * v) * halfH; }
};

// ---------------------------------------------------------------------------
// Plotter

// Shifts a wi x hi bitmap one pixel to the left and writes the span (scaled
// values, +1 the top, -1 the bottom) as a bar in the last column, with soft
// ends: the row above the bar at the top end's fraction, the row below it at
// the bottom end's. The view is h high (a float; the bitmap has hi rows). The
// pixels are always B,G,R,A. A span with a NaN end leaves an empty column.
inline void addPlotterColumn(uint8_t* pixels, int32_t wi, int32_t hi, float h, PlotterSpan span,
                             const mp_gui_api::DrawColour& colour, float plotAlpha) {
    if (wi < 1 || hi < 1) return;
    const ColourCodes codes = codesOf(colour);
    const int32_t a = alphaCode(plotAlpha);
    const float half = 0.5f * h;
    const float yBot = half - span.min * half;  // lower end of the bar
    const float yTop = half - span.max * half;  // upper end
    const bool usable = yBot == yBot && yTop == yTop;

    int32_t c = 0, d = 0;
    float fb = 0.0f;
    int32_t at = 0;
    if (usable) {
        if (yBot >= h) {
            c = static_cast<int32_t>(h - 1.0f);
            fb = (h - 1.0f) - static_cast<float>(c);
        } else if (yBot >= 0.0f) {
            c = static_cast<int32_t>(yBot);
            fb = yBot - static_cast<float>(c);
        }
        if (yTop >= h) {
            d = static_cast<int32_t>(h - 1.0f);
            at = alphaCode((1.0f - (h - 1.0f) + static_cast<float>(d)) * plotAlpha);
        } else if (yTop >= 0.0f) {
            d = static_cast<int32_t>(yTop);
            at = alphaCode((1.0f - yTop + static_cast<float>(d)) * plotAlpha);
        }
    }

    const size_t rowBytes = 4 * static_cast<size_t>(wi);
    const uint32_t bar = packPixel(codes, a, ORDER_BGRA);
    for (int32_t r = 0; r < hi; ++r) {
        uint8_t* row = pixels + static_cast<size_t>(r) * rowBytes;
        if (wi > 1) std::memmove(row, row + 4, rowBytes - 4);
        const uint32_t pixel = usable && d <= r && r <= c ? bar : 0u;
        std::memcpy(row + rowBytes - 4, &pixel, 4);
    }
    if (!usable) return;
    if (d > 0 && d - 1 < hi) storePixel(pixels, wi, d - 1, wi - 1, packPixel(codes, at, ORDER_BGRA));
    if (c < hi - 1) storePixel(pixels, wi, c + 1, wi - 1, packPixel(codes, alphaCode(plotAlpha * fb), ORDER_BGRA));
}

}  // namespace scope
