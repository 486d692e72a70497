// A drawing backend that paints real pictures with Cairo and writes PNG
// files. Colours arrive in linear light and are encoded as sRGB for Cairo.
// Bitmaps are 32-bit premultiplied B,G,R,A with rows of exactly 4 x width
// bytes (pixel layout 3). Bad input (non-finite or huge coordinates, empty
// source rectangles, sizes of 0 or below) is refused per call, so one bad
// call never spoils the rest of a render.
//
// Text: the factory offers IFontCollection (IID_FONT_COLLECTION): the family
// names fontconfig lists for the installed fonts, each once, in byte order;
// list membership only, without fontconfig's substitution. newTextFormat
// resolves a face with fontconfig from the family, weight (CSS-like 100..900,
// clamped to 1..1000), style (0 upright, any other value italic or oblique)
// and stretch (1..9, 5 normal, clamped) and draws it through cairo-ft and
// FreeType. It never refuses a family: one that is not installed is drawn in
// the face fontconfig matches for it. It refuses a null family and a size
// that is not above 0, not finite or above MAX_TEXT_SIZE; the collection
// and locale arguments are ignored. Formats measure without hinting, so
// advances are the font's own scaled linearly:
// - measureUtf8Text: the advance width of the text on one line, and the line
//   height (setLineGap's line spacing when above 0, else ascent + descent +
//   line gap).
// - readFontMetrics: ascent, descent, line gap, cap height (the face's OS/2
//   sCapHeight when present, else the ink height of "H"), then 4 zeros.
// - drawUtf8Text: one line, no wrapping or clipping, aligned in the layout
//   rectangle by setTextAlignment (0 left, 1 right, 2 centred, others left),
//   its baseline at the top plus setLineGap's baseline when above 0, else
//   plus the ascent. The options argument and text options A and B are
//   stored and have no effect.
// Text is read up to byteCount or its first zero byte; malformed UTF-8 draws
// and measures as U+FFFD, so text never leaves Cairo in an error state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/editor/DrawingObjects.h"

namespace kvhost {

// The largest text size a format can have, in view units.
constexpr float MAX_TEXT_SIZE = 4096.0f;

class CairoDrawing final : public DrawingBackend {
public:
    CairoDrawing();
    ~CairoDrawing() override;
    CairoDrawing(const CairoDrawing&) = delete;
    CairoDrawing& operator=(const CairoDrawing&) = delete;

    mp_gui_api::IDrawingFactory* newFactoryReference() override;
    // A drawing context over a new transparent ceil(width) x ceil(height) target.
    mp::IMpUnknown* newRenderHost(float width, float height) override;
    const DrawingStats& stats() const override { return *stats_; }

    // The pixels of a bitmap or drawing context of this backend (null for
    // others): rows of 4 x width bytes, B,G,R,A premultiplied.
    static const uint8_t* pixelsOf(mp::IMpUnknown* bitmapOrContext, int32_t* width, int32_t* height);
    // Writes a bitmap or a drawing context's target as a PNG file; false on failure.
    static bool writePng(mp::IMpUnknown* bitmapOrContext, const std::filesystem::path& file);
    // Writes it as PNG bytes into fd from offset 0 on (the caller's file,
    // kept open); false with errno set (0 when encoding failed) on failure.
    static bool writePngTo(mp::IMpUnknown* bitmapOrContext, int fd);

private:
    std::shared_ptr<DrawingStats> stats_;
};

}  // namespace kvhost
