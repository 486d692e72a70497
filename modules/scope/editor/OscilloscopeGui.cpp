// The editor part of "Oscilloscope": background and grid layers under a raster
// trace whose pixels it writes itself. Each new frame fades the whole trace
// bitmap, then plots the frame's points newest first with an alpha that falls
// from point to point, so older points glow dimmer like a phosphor screen.
#include <cstdint>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "modules/scope/editor/ScopeLayers.h"
#include "modules/scope/editor/dsp/ScopeRaster.h"

namespace scope {
namespace {

using namespace mp_gui_api;

class OscilloscopeGUI : public ScopeEditor {
public:
    enum Pin : int32_t {
        PIN_FRAME,
        PIN_BACKGROUND_TOP,
        PIN_BACKGROUND_BOTTOM,
        PIN_TRACE,
        PIN_GRID,
        PIN_AXES,
        PIN_RANGE_X,
        PIN_RANGE_Y,
        PIN_PERSISTENCE,
        PIN_COUNT
    };

    OscilloscopeGUI() {
        registerGuiPin(PIN_FRAME, "Frame", frame, &OscilloscopeGUI::onFrameReceived);
        registerGuiPin(PIN_BACKGROUND_TOP, "BackgroundTop", colourTexts[0], &OscilloscopeGUI::onColourText);
        registerGuiPin(PIN_BACKGROUND_BOTTOM, "BackgroundBottom", colourTexts[1], &OscilloscopeGUI::onColourText);
        registerGuiPin(PIN_TRACE, "Trace", colourTexts[2], &OscilloscopeGUI::onColourText);
        registerGuiPin(PIN_GRID, "Grid", colourTexts[3], &OscilloscopeGUI::onColourText);
        registerGuiPin(PIN_AXES, "Axes", colourTexts[4], &OscilloscopeGUI::onColourText);
        registerGuiPin(PIN_RANGE_X, "RangeX", rangeXPin, &OscilloscopeGUI::onRangeX);
        registerGuiPin(PIN_RANGE_Y, "RangeY", rangeYPin, &OscilloscopeGUI::onRangeY);
        registerGuiPin(PIN_PERSISTENCE, "Persistence", persistence);
    }

    void onFrameReceived() {
        framePointCount = framePoints(frame.value.data(), frame.value.size()).count;
        if (framePointCount != 0)
            newFrame = true;
        else
            traceBitmap.reset();
        invalidateView();
    }

    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const Ref<IDrawingContext> context = drawingContextOf(drawingHost);
        if (!context) return mp::MP_OK;
        const DrawRect view = viewRect;
        const ViewSize size = viewSizeOf(view);
        if (layers.resize(size)) traceBitmap.reset();
        if (mp_gui::isDrawableSize(size.w, size.h)) {
            layers.drawLayers(context.get(), size, view);
            drawTrace(context.get(), size, view);
        }
        newFrame = false;
        return mp::MP_OK;
    }

private:
    void dropTrace() override { traceBitmap.reset(); }

    void drawTrace(IDrawingContext* context, const ViewSize& size, const DrawRect& view) {
        if (!traceBitmap && graphicsHost) {
            Ref<IDrawingFactory> factory;
            graphicsHost->getDrawingFactory(factory.put());
            if (factory)
                factory->newBitmap(static_cast<float>(size.wi), static_cast<float>(size.hi), traceBitmap.put());
        }
        if (!traceBitmap) return;
        if (newFrame) plotNewFrame(size);
        drawLayer(context, traceBitmap.get(), size, view);
    }

    // The frame is read from the pin now: its bytes are the pin's current value.
    void plotNewFrame(const ViewSize& size) {
        Ref<IPixelLock> lock;
        traceBitmap->lockPixels(lock.put(), LOCK_READ_WRITE);
        if (!lock) return;
        uint8_t* pixels = lock->pixelAddress();
        if (pixels == nullptr) return;
        const PixelOrder order = pixelOrderOf(lock->pixelLayout());
        const FramePoints points = framePoints(frame.value.data(), frame.value.size());
        if (points.count == 0) return;
        const float step = persistenceStep(persistence.value);
        fadeBytes(pixels, 4 * static_cast<size_t>(size.wi) * static_cast<size_t>(size.hi),
                  fadeAmount(points.count, step));
        const RasterPlacement at(size.w, size.h, size.wi, size.hi, layers.rangeX, layers.rangeY);
        plotFrame(pixels, at, points, layers.colour(SLOT_TRACE), step, order);
    }

    // Pins 0 (frame), 1 to 5 (colour texts), 6 and 7 (horizontal and vertical
    // range) are ScopeEditor's.
    MpGuiFloatPin persistence;  // 8: read at the next new frame

    int32_t framePointCount = 0;
    Ref<IDrawBitmap> traceBitmap;  // wi x hi pixels
    bool newFrame = false;         // a non-empty frame arrived and is not plotted yet
};

const int registered = registerEditor<OscilloscopeGUI>(u"Oscilloscope");

}  // namespace
}  // namespace scope
