// The editor part of "Plotter": a slowly scrolling chart. Each span the
// processor part sends (the smallest and largest scaled value of a window)
// shifts the raster plot one pixel to the left and becomes a vertical bar in
// the rightmost column, over a cached layer of the background gradient and 21
// horizontal grid lines. A freeze pin stops the chart.
#include <cstdint>
#include <cstring>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "modules/scope/ScopeTypes.h"
#include "modules/scope/editor/ScopeLayers.h"
#include "modules/scope/editor/dsp/ScopeRaster.h"

namespace scope {
namespace {

using namespace mp_gui_api;

// Slot indices into colours and defaultColours; the pins feed them through PLOTTER_SLOT_OF_PIN.
enum PlotterSlot : int32_t { PLOT_TOP = 0, PLOT_BOTTOM = 1, PLOT_COLOUR = 2, PLOT_GRID = 3 };
constexpr int32_t PLOTTER_SLOTS = 4;
// Read by colourOfCode, which takes the top byte as alpha and the next three bytes as red, green
// and blue.
constexpr uint32_t PLOTTER_DEFAULTS[PLOTTER_SLOTS] = {0xFFD0E0FFu, 0xFF2060A0u, 0x80000000u, 0x40000000u};
// Text pin k (colourTexts[k]) fills slot PLOTTER_SLOT_OF_PIN[k]; the mapping is one to one here.
constexpr int32_t PLOTTER_SLOT_OF_PIN[PLOTTER_SLOTS] = {PLOT_TOP, PLOT_BOTTOM, PLOT_COLOUR, PLOT_GRID};
// Lines sit h / 20 apart: for h = 200, k = 0 gives y = -1, k = 10 gives 99 and k = 20 gives 199,
// the bottom row.
constexpr int32_t PLOTTER_GRID_LINES = 21;

class PlotterGUI : public mp_gui::MpGuiGfxBase {
public:
    enum Pin : int32_t { PIN_FREEZE, PIN_BACKGROUND_TOP, PIN_BACKGROUND_BOTTOM, PIN_PLOT, PIN_GRID, PIN_COUNT };

    PlotterGUI() {
        registerGuiPin(PIN_FREEZE, "Freeze", freeze, &PlotterGUI::onFreeze);
        registerGuiPin(PIN_BACKGROUND_TOP, "BackgroundTop", colourTexts[0], &PlotterGUI::onColourText);
        registerGuiPin(PIN_BACKGROUND_BOTTOM, "BackgroundBottom", colourTexts[1], &PlotterGUI::onColourText);
        registerGuiPin(PIN_PLOT, "Plot", colourTexts[2], &PlotterGUI::onColourText);
        registerGuiPin(PIN_GRID, "Grid", colourTexts[3], &PlotterGUI::onColourText);
        // defaultColours keeps the coded colours so that a colour text emptied later brings its
        // slot back to the default.
        for (int32_t i = 0; i < PLOTTER_SLOTS; ++i) defaultColours[i] = colours[i] = colourOfCode(PLOTTER_DEFAULTS[i]);
    }

    // Frozen only stops columns being added in drawPlot; spans that arrive meanwhile are dropped
    // rather than queued, and the chart already drawn stays on screen.
    void onFreeze() { frozen = freeze.value; }
    // Every text is read again whatever pin changed. The background layer holds the gradient and
    // grid colours, so it is rebuilt; the plot bitmap is not reset here, and its pixels stay as
    // they are.
    void onColourText() {
        const StringGuiPin* pins[PLOTTER_SLOTS] = {&colourTexts[0], &colourTexts[1], &colourTexts[2], &colourTexts[3]};
        readColourTexts(pins, PLOTTER_SLOT_OF_PIN, PLOTTER_SLOTS, defaultColours, colours);
        backgroundLayer.reset();
        invalidateView();
    }

    // Takes span messages (id 0, at least 8 bytes); others are ignored. The
    // answer is always -1, as for an editor that takes no messages.
    int32_t receiveProcessorMessage(int32_t id, int32_t byteSize, const void* data) override {
        // Bytes beyond the first 8 are ignored. memcpy reads the span without assuming the message
        // data is aligned for floats.
        if (id == PLOTTER_SPAN_MESSAGE && byteSize >= static_cast<int32_t>(sizeof(PlotterSpan)) && data != nullptr) {
            std::memcpy(&span, data, sizeof(PlotterSpan));
            // Several spans before one render leave only the last in span, and it becomes a single
            // column.
            newSpan = true;
            invalidateView();
        }
        return mp::MP_FAIL;
    }

    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const Ref<IDrawingContext> context = drawingContextOf(drawingHost);
        if (!context) return mp::MP_OK;
        const DrawRect view = viewRect;
        const ViewSize size = viewSizeOf(view);
        // A zero alpha skips building and drawing that part, so fully transparent colours cost no
        // layer.
        const bool showBackground = colours[PLOT_TOP].a > 0.0f || colours[PLOT_BOTTOM].a > 0.0f;
        const bool showGrid = colours[PLOT_GRID].a > 0.0f;
        const float plotAlpha = colours[PLOT_COLOUR].a;
        // The whole-pixel size is compared, so a fractional resize that keeps wi and hi keeps both
        // bitmaps; a real resize clears the chart history with the plot bitmap.
        if (size.wi != cachedWidth || size.hi != cachedHeight) {
            cachedWidth = size.wi;
            cachedHeight = size.hi;
            plotBitmap.reset();
            backgroundLayer.reset();
        }
        if (mp_gui::isDrawableSize(size.w, size.h)) {
            if (showBackground || showGrid) {
                if (!backgroundLayer)
                    backgroundLayer = buildLayer(context.get(), size.w, size.h, [&](IDrawingContext* layer) {
                        drawBackground(context.get(), layer, size.w, size.h, showBackground, showGrid);
                    });
                if (backgroundLayer) drawLayer(context.get(), backgroundLayer.get(), size, view);
            }
            if (plotAlpha > 0.0f) drawPlot(context.get(), size, view, plotAlpha);
        }
        // Cleared on every render, even when nothing was drawable or the plot alpha is 0, so a
        // span is used by at most one render.
        newSpan = false;
        return mp::MP_OK;
    }

private:
    // Gradient first, grid lines over it, both drawn into the cached layer rather than the view.
    void drawBackground(IDrawingContext* context, IDrawingContext* layer, float w, float h, bool showBackground,
                        bool showGrid) {
        if (showBackground) drawGradient(context, layer, w, h, colours[PLOT_TOP], colours[PLOT_BOTTOM]);
        if (!showGrid) return;
        Ref<IBrush> brush;
        context->newSolidBrush(&colours[PLOT_GRID], brush.put());
        if (!brush) return;
        for (int32_t k = 0; k < PLOTTER_GRID_LINES; ++k) {
            const float y = 0.05f * static_cast<float>(k) * h - 1.0f;
            const DrawPoint from{0.0f, y}, to{w - 1.0f, y};
            layer->drawLine(&from, &to, brush.get(), 1.0f);
        }
    }

    // The bitmap is made lazily at wi x hi; when the factory or bitmap is missing nothing is drawn
    // and creation is tried again at the next render.
    void drawPlot(IDrawingContext* context, const ViewSize& size, const DrawRect& view, float plotAlpha) {
        if (!plotBitmap && graphicsHost) {
            Ref<IDrawingFactory> factory;
            graphicsHost->getDrawingFactory(factory.put());
            if (factory) factory->newBitmap(static_cast<float>(size.wi), static_cast<float>(size.hi), plotBitmap.put());
        }
        if (!plotBitmap) return;
        if (newSpan && !frozen) {
            Ref<IPixelLock> lock;
            plotBitmap->lockPixels(lock.put(), LOCK_READ_WRITE);
            // A failed lock loses this span: newSpan is still cleared by renderView.
            uint8_t* pixels = lock ? lock->pixelAddress() : nullptr;
            if (pixels != nullptr)
                addPlotterColumn(pixels, size.wi, size.hi, size.h, span, colours[PLOT_COLOUR], plotAlpha);
        }
        // Drawn on every render, so a frozen or idle chart stays visible.
        drawLayer(context, plotBitmap.get(), size, view);
    }

    MpGuiBoolPin freeze;                      // 0
    StringGuiPin colourTexts[PLOTTER_SLOTS];  // 1 to 4: colour texts

    DrawColour colours[PLOTTER_SLOTS];
    DrawColour defaultColours[PLOTTER_SLOTS];
    // Starting at 0 makes the first drawable size count as a change.
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    Ref<IDrawBitmap> backgroundLayer;  // gradient and grid
    Ref<IDrawBitmap> plotBitmap;       // wi x hi pixels, B,G,R,A whatever the lock's layout
    bool frozen = false;
    bool newSpan = false;  // a span arrived and is not drawn yet
    // The last span received, copied from the message.
    PlotterSpan span{0.0f, 0.0f};
};

// Same ID as the processor part, which posts the spans this editor draws.
const int registered = registerEditor<PlotterGUI>(u"Plotter");

}  // namespace
}  // namespace scope
