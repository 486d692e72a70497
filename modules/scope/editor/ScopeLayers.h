// What the scope editors share: colour slots from text pins, the display
// ranges, the view size in whole pixels, and the cached background (vertical
// gradient) and grid (axes and a pair of lines per whole volt) layers. The
// plotter's editor uses the gradient and the layer helpers too.
#pragma once

#include <cstdint>

#include "framework/editor/Colour.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "framework/editor/MpGuiPins.h"
#include "framework/processor/Ref.h"

namespace scope {

using mp::Ref;
using mp_gui_api::DrawColour;
using mp_gui_api::DrawRect;
using mp_gui_api::IDrawBitmap;
using mp_gui_api::IDrawingContext;

// The linear colour of an AARRGGBB code, as hexToColour gives it for the
// code's eight-digit text.
DrawColour colourOfCode(uint32_t aarrggbb);

// Fills slots from text pins, in pin order: pin k (0-based here) sets slot
// slotOfPin[k]; an empty text gives that slot's default, any other text
// hexToColour.
void readColourTexts(const StringGuiPin* const* pins, const int32_t* slotOfPin, int32_t count,
                     const DrawColour* defaults, DrawColour* slots);

// The view size of a render: the float extents and their whole pixels.
struct ViewSize {
    float w = 0.0f, h = 0.0f;
    int32_t wi = 0, hi = 0;
};
ViewSize viewSizeOf(const DrawRect& view);

// A layer drawn in its own offscreen context of size {w, h}: cleared to
// transparent, drawn by draw(offscreen), then taken as a bitmap. Empty when
// the host gives no context or no bitmap.
template <typename Draw>
Ref<IDrawBitmap> buildLayer(IDrawingContext* context, float w, float h, Draw&& draw) {
    Ref<IDrawBitmap> bitmap;
    Ref<mp_gui_api::IOffscreenContext> layer;
    const mp_gui_api::DrawSize size{w, h};
    context->newOffscreenContext(&size, layer.put());
    if (!layer) return bitmap;
    const DrawColour transparent{0.0f, 0.0f, 0.0f, 0.0f};
    layer->beginDrawing();
    layer->clearTo(&transparent);
    draw(static_cast<IDrawingContext*>(layer.get()));
    layer->endDrawing();
    layer->takeBitmap(bitmap.put());
    return bitmap;
}

// Draws a cached layer over the view: destination {0, 0, w, h}, opacity 1,
// bilinear, source the view rectangle.
void drawLayer(IDrawingContext* context, IDrawBitmap* bitmap, const ViewSize& size, const DrawRect& view);

// The background gradient: from top at y = 0 to bottom at y = h - 1, filling
// {0, 0, w - 1, h - 1}. Brushes come from context, drawing goes to layer.
void drawGradient(IDrawingContext* context, IDrawingContext* layer, float w, float h, const DrawColour& top,
                  const DrawColour& bottom);

// Colour slots of the two scopes.
enum ScopeSlot : int32_t { SLOT_TOP = 0, SLOT_BOTTOM = 1, SLOT_TRACE = 2, SLOT_AXES = 3, SLOT_GRID = 4 };
inline constexpr int32_t SCOPE_SLOTS = 5;

// Largest accepted display range in volts.
inline constexpr float MAX_RANGE = 20.0f;

// The members and steps both scope editors share: colour slots, ranges, the
// integer view size the layers were built for, and the background and grid
// layers. Each editor holds one and adds its trace.
class ScopeLayers {
public:
    ScopeLayers();

    // Text pins 1 to 5 in pin order: recomputes every slot, drops the
    // background and the grid.
    void readColours(const StringGuiPin* const (&pins)[SCOPE_SLOTS]);
    // A range pin's value v: taken when 0 < v <= 20, else the range stays.
    // The grid is dropped either way (the caller drops its trace).
    void setRangeX(float v);
    void setRangeY(float v);

    // Stores the view's whole-pixel size; true when it differs from the size
    // the layers were built for, which drops the background and the grid.
    bool resize(const ViewSize& size);
    // Draws the background and the grid, each built first when it is missing
    // and shown.
    void drawLayers(IDrawingContext* context, const ViewSize& size, const DrawRect& view);

    const DrawColour& colour(int32_t slot) const { return colours[slot]; }
    float rangeX = 6.0f;
    float rangeY = 6.0f;

    DrawColour colours[SCOPE_SLOTS];
    DrawColour defaultColours[SCOPE_SLOTS];
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    Ref<IDrawBitmap> backgroundLayer;
    Ref<IDrawBitmap> gridLayer;

private:
    void drawGrid(IDrawingContext* context, IDrawingContext* layer, float w, float h) const;
};

// What both oscilloscope editors share: the frame, colour and range pins, the
// layers, and their colour and range handlers. Each editor registers these
// pins in its own order and adds its trace, which a range change drops.
class ScopeEditor : public mp_gui::MpGuiGfxBase {
public:
    void onColourText() {
        layers.readColours({&colourTexts[0], &colourTexts[1], &colourTexts[2], &colourTexts[3], &colourTexts[4]});
        invalidateView();
    }
    void onRangeX() {
        layers.setRangeX(rangeXPin.value);
        dropTrace();
        invalidateView();
    }
    void onRangeY() {
        layers.setRangeY(rangeYPin.value);
        dropTrace();
        invalidateView();
    }

protected:
    virtual void dropTrace() = 0;

    MpGuiBlobPin frame;                     // the ScopeFrame from the processor part
    StringGuiPin colourTexts[SCOPE_SLOTS];  // colour texts, in slot order
    MpGuiFloatPin rangeXPin;                // horizontal range in volts
    MpGuiFloatPin rangeYPin;                // vertical range in volts
    ScopeLayers layers;
};

}  // namespace scope
