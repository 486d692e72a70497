// A drawing backend that paints real pictures with Cairo and writes PNG
// files. Colours arrive in linear light and are encoded as sRGB for Cairo.
// Bitmaps are 32-bit premultiplied B,G,R,A with rows of exactly 4 x width
// bytes (pixel layout 3). Bad input (non-finite or huge coordinates, empty
// source rectangles, sizes of 0 or below) is refused per call, so one bad
// call never spoils the rest of a render.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/editor/DrawingObjects.h"

namespace kvhost {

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

private:
    std::shared_ptr<DrawingStats> stats_;
};

}  // namespace kvhost
