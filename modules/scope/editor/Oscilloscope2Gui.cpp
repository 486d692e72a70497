// The editor part of "Oscilloscope2": background and grid layers under a
// vector trace. The last frame is drawn as a chain of line segments from the
// newest point back to the oldest, each a little more transparent than the
// one before, into a layer rebuilt when a frame, a range or the size changes.
#include <cmath>
#include <cstdint>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "modules/scope/editor/ScopeLayers.h"
#include "modules/scope/editor/dsp/ScopeRaster.h"

namespace scope {
namespace {

using namespace mp_gui_api;

class Oscilloscope2GUI : public ScopeEditor {
public:
    enum Pin : int32_t {
        PIN_FRAME,
        PIN_BACKGROUND_TOP,
        PIN_BACKGROUND_BOTTOM,
        PIN_TRACE,
        PIN_GRID,
        PIN_AXES,
        PIN_LINE_WIDTH,
        PIN_RETRACE,
        PIN_TRAIL,
        PIN_RANGE_X,
        PIN_RANGE_Y,
        PIN_COUNT
    };

    Oscilloscope2GUI() {
        registerGuiPin(PIN_FRAME, "Frame", frame, &Oscilloscope2GUI::onFrameReceived);
        registerGuiPin(PIN_BACKGROUND_TOP, "BackgroundTop", colourTexts[0], &Oscilloscope2GUI::onColourText);
        registerGuiPin(PIN_BACKGROUND_BOTTOM, "BackgroundBottom", colourTexts[1], &Oscilloscope2GUI::onColourText);
        registerGuiPin(PIN_TRACE, "Trace", colourTexts[2], &Oscilloscope2GUI::onColourText);
        registerGuiPin(PIN_GRID, "Grid", colourTexts[3], &Oscilloscope2GUI::onColourText);
        registerGuiPin(PIN_AXES, "Axes", colourTexts[4], &Oscilloscope2GUI::onColourText);
        registerGuiPin(PIN_LINE_WIDTH, "LineWidth", lineWidth);
        registerGuiPin(PIN_RETRACE, "Retrace", drawRetrace);
        registerGuiPin(PIN_TRAIL, "Trail", trail);
        registerGuiPin(PIN_RANGE_X, "RangeX", rangeXPin, &Oscilloscope2GUI::onRangeX);
        registerGuiPin(PIN_RANGE_Y, "RangeY", rangeYPin, &Oscilloscope2GUI::onRangeY);
    }

    void onFrameReceived() {
        traceLayer.reset();
        invalidateView();
    }

    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const Ref<IDrawingContext> context = drawingContextOf(drawingHost);
        if (!context) return mp::MP_OK;
        const DrawRect view = viewRect;
        const ViewSize size = viewSizeOf(view);
        if (layers.resize(size)) traceLayer.reset();
        if (!mp_gui::isDrawableSize(size.w, size.h)) return mp::MP_OK;
        layers.drawLayers(context.get(), size, view);
        if (!traceLayer)
            traceLayer = buildLayer(context.get(), size.w, size.h,
                                    [&](IDrawingContext* layer) { drawSegments(context.get(), layer, size); });
        if (traceLayer) drawLayer(context.get(), traceLayer.get(), size, view);
        return mp::MP_OK;
    }

private:
    void dropTrace() override { traceLayer.reset(); }

    // The frame is read from the pin now: its bytes are the pin's current value.
    void drawSegments(IDrawingContext* context, IDrawingContext* layer, const ViewSize& size) {
        const FramePoints points = framePoints(frame.value.data(), frame.value.size());
        const int32_t n = points.count;
        if (n < 2) return;
        const VectorPlacement at(size.w, size.h, layers.rangeX, layers.rangeY);
        const float width = static_cast<float>(lineWidth.value);
        const bool retrace = drawRetrace.value;
        const float step = trailStep(n, trail.value);
        const DrawColour trace = layers.colour(SLOT_TRACE);
        float alpha = trace.a;

        ScopePoint p = points[n - 1];
        DrawPoint newer{at.x(p.x), at.y(p.y)};
        for (int32_t i = n - 2; i >= 0; --i) {
            const DrawColour colour{trace.r, trace.g, trace.b, alpha};
            Ref<IBrush> brush;
            context->newSolidBrush(&colour, brush.put());
            p = points[i];
            const DrawPoint older{at.x(p.x), at.y(p.y)};
            // Segments with a point that is not a number, or off at infinity, are left out.
            const bool finite =
                std::isfinite(newer.x) && std::isfinite(newer.y) && std::isfinite(older.x) && std::isfinite(older.y);
            if (brush && finite && (newer.x > older.x || retrace)) layer->drawLine(&newer, &older, brush.get(), width);
            alpha = alpha - step > 0.0f ? alpha - step : 0.0f;
            newer = older;
        }
    }

    // Pins 0 (frame) and 1 to 5 (colour texts) are ScopeEditor's.
    MpGuiIntPin lineWidth;     // 6
    MpGuiBoolPin drawRetrace;  // 7: also draw segments that do not run rightwards
    MpGuiFloatPin trail;       // 8: part of the frame over which the alpha falls to 0
    // Pins 9 and 10 (horizontal and vertical range) are ScopeEditor's.

    Ref<IDrawBitmap> traceLayer;  // the segments of the last frame
};

const int registered = registerEditor<Oscilloscope2GUI>(u"Oscilloscope2");

}  // namespace
}  // namespace scope
