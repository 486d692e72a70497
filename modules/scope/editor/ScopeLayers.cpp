/*
 * Shared editor helpers: colour codes and colour-text pins turned into DrawColours, a view's size
 * in float and whole pixels, drawing a cached bitmap over the view, and a vertical gradient fill.
 * ScopeLayers keeps the background-gradient and grid layers as cached bitmaps, drops them when
 * colours, ranges or the whole-pixel size change, and rebuilds them lazily in drawLayers. Editors
 * call resize before drawLayers on each render and use its true result to drop their own trace
 * caches.
 */
#include "modules/scope/editor/ScopeLayers.h"

#include <cmath>

#include "modules/scope/editor/dsp/ScopeRaster.h"

namespace scope {

using namespace mp_gui_api;

DrawColour colourOfCode(uint32_t v) {
    const float* t0 = linearOfCode();
    // Red, green and blue bytes index the table from linearOfCode; alpha is the top byte over 255,
    // so 0x80 gives about 0.502.
    return {t0[(v >> 16) & 0xFF], t0[(v >> 8) & 0xFF], t0[v & 0xFF], static_cast<float>(v >> 24) * 0.003921569f};
}

void readColourTexts(const StringGuiPin* const* pins, const int32_t* slotOfPin, int32_t count,
                     const DrawColour* defaults, DrawColour* slots) {
    for (int32_t k = 0; k < count; ++k) {
        const int32_t slot = slotOfPin[k];
        const std::u16string& text = pins[k]->value;
        // An empty text restores the slot's default; every pin is read on each call. Slot numbers
        // from slotOfPin index both arrays.
        slots[slot] = text.empty() ? defaults[slot] : hexToColour(text);
    }
}

ViewSize viewSizeOf(const DrawRect& view) {
    ViewSize s;
    s.w = view.right - view.left;
    s.h = view.bottom - view.top;
    s.wi = wholePixels(s.w);
    s.hi = wholePixels(s.h);
    return s;
}

// Always full opacity with bilinear filtering, destination from (0, 0) to the float size.
void drawLayer(IDrawingContext* context, IDrawBitmap* bitmap, const ViewSize& size, const DrawRect& view) {
    const DrawRect dest{0.0f, 0.0f, size.w, size.h};
    context->drawBitmap(bitmap, &dest, 1.0f, BITMAP_BILINEAR, &view);
}

// When the gradient stops or brush cannot be made the function returns quietly and the layer gets
// no background.
void drawGradient(IDrawingContext* context, IDrawingContext* layer, float w, float h, const DrawColour& top,
                  const DrawColour& bottom) {
    const GradientStop stops[2] = {{0.0f, top}, {1.0f, bottom}};
    Ref<IGradientStops> gradient;
    context->newGradientStops(stops, 2, gradient.put());
    if (!gradient) return;
    // A vertical brush from row 0 to row h - 1, so the colour changes only with y.
    const LinearBrushPoints points{{0.0f, 0.0f}, {0.0f, h - 1.0f}};
    // Opacity 1 and the identity transform.
    const BrushProperties properties{1.0f, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}};
    Ref<IBrush> brush;
    context->newLinearBrush(&points, &properties, gradient.get(), brush.put());
    if (!brush) return;
    const DrawRect fill{0.0f, 0.0f, w - 1.0f, h - 1.0f};
    layer->fillRect(&fill, brush.get());
}

namespace {

constexpr uint32_t SCOPE_DEFAULTS[SCOPE_SLOTS] = {0xFF000000u, 0xFF708080u, 0xFF00FFB0u, 0xC0604040u, 0x40000000u};
// Text pins 1 to 5 feed: top, bottom, trace, grid, axes.
constexpr int32_t SCOPE_SLOT_OF_PIN[SCOPE_SLOTS] = {SLOT_TOP, SLOT_BOTTOM, SLOT_TRACE, SLOT_GRID, SLOT_AXES};

// Zero, negative, NaN and ranges above MAX_RANGE fail these comparisons; the caller then keeps the
// range it had.
bool acceptedRange(float v) { return v > 0.0f && v <= MAX_RANGE; }

}  // namespace

ScopeLayers::ScopeLayers() {
    for (int32_t i = 0; i < SCOPE_SLOTS; ++i) defaultColours[i] = colours[i] = colourOfCode(SCOPE_DEFAULTS[i]);
}

void ScopeLayers::readColours(const StringGuiPin* const (&pins)[SCOPE_SLOTS]) {
    readColourTexts(pins, SCOPE_SLOT_OF_PIN, SCOPE_SLOTS, defaultColours, colours);
    // Both layers are painted with these colours, so both are rebuilt.
    backgroundLayer.reset();
    gridLayer.reset();
}

void ScopeLayers::setRangeX(float v) {
    if (acceptedRange(v)) rangeX = v;
    // The grid is dropped even for a rejected value, costing only a rebuild; the gradient does not
    // depend on the range.
    gridLayer.reset();
}

void ScopeLayers::setRangeY(float v) {
    if (acceptedRange(v)) rangeY = v;
    gridLayer.reset();
}

bool ScopeLayers::resize(const ViewSize& size) {
    // Only whole-pixel changes count; true tells the editor to drop its trace too.
    if (size.wi == cachedWidth && size.hi == cachedHeight) return false;
    cachedWidth = size.wi;
    cachedHeight = size.hi;
    backgroundLayer.reset();
    gridLayer.reset();
    return true;
}

// Background and grid are independent: a layer whose colours are all transparent is neither built
// nor drawn, but an existing one stays cached.
void ScopeLayers::drawLayers(IDrawingContext* context, const ViewSize& size, const DrawRect& view) {
    const bool showBackground = colours[SLOT_TOP].a > 0.0f || colours[SLOT_BOTTOM].a > 0.0f;
    const bool showGrid = colours[SLOT_GRID].a > 0.0f || colours[SLOT_AXES].a > 0.0f;
    const float w = size.w, h = size.h;
    if (showBackground) {
        if (!backgroundLayer)
            backgroundLayer = buildLayer(context, w, h, [&](IDrawingContext* layer) {
                drawGradient(context, layer, w, h, colours[SLOT_TOP], colours[SLOT_BOTTOM]);
            });
        if (backgroundLayer) drawLayer(context, backgroundLayer.get(), size, view);
    }
    if (showGrid) {
        if (!gridLayer)
            gridLayer = buildLayer(context, w, h, [&](IDrawingContext* layer) { drawGrid(context, layer, w, h); });
        if (gridLayer) drawLayer(context, gridLayer.get(), size, view);
    }
}

void ScopeLayers::drawGrid(IDrawingContext* context, IDrawingContext* layer, float w, float h) const {
    Ref<IBrush> gridBrush, axesBrush;
    context->newSolidBrush(&colours[SLOT_GRID], gridBrush.put());
    context->newSolidBrush(&colours[SLOT_AXES], axesBrush.put());
    // With transparent axes the axes are drawn in the grid colour.
    IBrush* axisBrush = colours[SLOT_AXES].a != 0.0f ? axesBrush.get() : gridBrush.get();
    auto line = [layer](float x0, float y0, float x1, float y1, IBrush* brush) {
        // A brush that could not be made skips its lines.
        if (brush == nullptr) return;
        const DrawPoint from{x0, y0}, to{x1, y1};
        layer->drawLine(&from, &to, brush, 1.0f);
    };

    const float halfW = w * 0.5f, halfH = h * 0.5f;
    line(0.0f, halfH, w - 1.0f, halfH, axisBrush);
    line(halfW, 0.0f, halfW, h - 1.0f, axisBrush);
    // A pair of lines per whole volt, outermost first; ranges are 0 < r <= 20.
    for (int32_t k = static_cast<int32_t>(std::floor(rangeY)); k > 0; --k) {
        const float a = static_cast<float>(k) * (1.0f / rangeY);
        line(0.0f, (a + 1.0f) * halfH, w - 1.0f, (a + 1.0f) * halfH, gridBrush.get());
        line(0.0f, (1.0f - a) * halfH, w - 1.0f, (1.0f - a) * halfH, gridBrush.get());
    }
    for (int32_t k = static_cast<int32_t>(std::floor(rangeX)); k > 0; --k) {
        const float a = static_cast<float>(k) * (1.0f / rangeX);
        line((a + 1.0f) * halfW, 0.0f, (a + 1.0f) * halfW, h - 1.0f, gridBrush.get());
        line((1.0f - a) * halfW, 0.0f, (1.0f - a) * halfW, h - 1.0f, gridBrush.get());
    }
}

}  // namespace scope
