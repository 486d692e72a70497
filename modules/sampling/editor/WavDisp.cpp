// The editor parts "WavDisp" and "WavDispC": a sample blob drawn as a waveform
// (the smallest and largest sample of every pixel column, filled and outlined)
// over a vertical gradient with a centre line. The shown range is published on
// the view pins so that other editors (the marker overlay) can follow it; a
// pointer drag selects a range to zoom into, and bool pins zoom out by two
// and show the whole sample.
//
// The display keeps its own copy of the last usable samples, so a new pin
// value never pulls them from under the drawing; view positions are worked out
// in 64 bits and every read stays inside the sample.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "framework/editor/Colour.h"
#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "modules/sampling/editor/dsp/ColumnExtremes.h"

namespace sampling {
namespace {

using namespace mp_gui_api;
using mp_gui::LayerCache;
using mp_gui::Ref;

// A selection drag needs a view of at least this many samples.
constexpr int32_t MIN_SELECTABLE_LENGTH = 21;
constexpr float MIN_GAIN = 0.00001f;

enum Colour : int32_t {
    BACKGROUND_CENTRE,
    BACKGROUND_EDGES,
    OUTLINE,
    FILL_TOP,
    FILL_BOTTOM,
    CENTRE_LINE,
    SELECTION,
    COLOUR_COUNT
};
constexpr uint32_t DEFAULT_COLOURS[COLOUR_COUNT] = {0xFF000000u, 0xFF505050u, 0xFF00D0FFu, 0xFF00D0FFu,
                                                    0x00000000u, 0xFF808080u, 0x8080FF00u};

// The colour hexToColour gives for the code's eight-digit text.
DrawColour colourOfCode(uint32_t v) {
    const float* t0 = linearOfCode();
    return {t0[(v >> 16) & 0xFF], t0[(v >> 8) & 0xFF], t0[v & 0xFF], static_cast<float>(v >> 24) * 0.003921569f};
}

int32_t toInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

class WavDisp : public mp_gui::MpGuiGfxBase {
public:
    enum Pin : int32_t {
        PIN_SAMPLE,
        PIN_RANGE,
        PIN_SELECTION_ALLOWED,
        PIN_POINTER_DOWN,
        PIN_VIEW_START,
        PIN_VIEW_LENGTH,
        PIN_SAMPLE_COUNT,
        PIN_ZOOM_OUT,
        PIN_SHOW_ALL,
        PIN_BACKGROUND_CENTRE,
        PIN_BACKGROUND_EDGES,
        PIN_OUTLINE,
        PIN_FILL_TOP,
        PIN_FILL_BOTTOM,
        PIN_CENTRE_LINE,
        PIN_SELECTION,
        PIN_COUNT
    };

    WavDisp() {
        registerGuiPin(PIN_SAMPLE, "Sample", samplePin, &WavDisp::onSample);
        registerGuiPin(PIN_RANGE, "Range", rangePin, &WavDisp::onRange);
        registerGuiPin(PIN_SELECTION_ALLOWED, "SelectionAllowed", selectionAllowedPin);
        registerGuiPin(PIN_POINTER_DOWN, "PointerDown", pointerDownPin);
        registerGuiPin(PIN_VIEW_START, "ViewStart", viewStartPin, &WavDisp::onViewStart);
        registerGuiPin(PIN_VIEW_LENGTH, "ViewLength", viewLengthPin, &WavDisp::onViewLength);
        registerGuiPin(PIN_SAMPLE_COUNT, "SampleCount", sampleCountPin);
        registerGuiPin(PIN_ZOOM_OUT, "ZoomOut", zoomOutPin, &WavDisp::onZoomOut);
        registerGuiPin(PIN_SHOW_ALL, "ShowAll", showAllPin, &WavDisp::onShowAll);
        registerGuiPin(PIN_BACKGROUND_CENTRE, "BackgroundCentre", colourPins[0], &WavDisp::onColours);
        registerGuiPin(PIN_BACKGROUND_EDGES, "BackgroundEdges", colourPins[1], &WavDisp::onColours);
        registerGuiPin(PIN_OUTLINE, "Outline", colourPins[2], &WavDisp::onColours);
        registerGuiPin(PIN_FILL_TOP, "FillTop", colourPins[3], &WavDisp::onColours);
        registerGuiPin(PIN_FILL_BOTTOM, "FillBottom", colourPins[4], &WavDisp::onColours);
        registerGuiPin(PIN_CENTRE_LINE, "CentreLine", colourPins[5], &WavDisp::onColours);
        registerGuiPin(PIN_SELECTION, "Selection", colourPins[6], &WavDisp::onColours);
        for (int32_t i = 0; i < COLOUR_COUNT; ++i) defaultColours[i] = colours[i] = colourOfCode(DEFAULT_COLOURS[i]);
    }

    // Pin callbacks.

    void onSample() {
        const MpBlob& blob = samplePin.value;
        const int32_t bytes = static_cast<int32_t>(blob.size());
        if (bytes == 0 || bytes % 4 != 0 || blob.data() == nullptr) return;  // unusable: everything stays
        const size_t count = static_cast<size_t>(bytes / 4);
        if (count > samples.capacity()) {
            // The new copy's array first (exactly its size): without memory for
            // it the previous samples and every pin stay, as for an unusable blob.
            std::vector<float> fresh;
            try {
                fresh.resize(count);
            } catch (const std::bad_alloc&) {
                return;
            }
            samples.swap(fresh);
        } else {
            samples.resize(count);
        }
        sampleCount = bytes / 4;
        std::memcpy(samples.data(), blob.data(), static_cast<size_t>(bytes));
        viewLength = sampleCount;
        sampleCountPin = sampleCount;
        viewLengthPin = sampleCountPin.value;
        viewStart = 0;
        // Two sends when needed, so that every follower sees a change.
        if (viewStartPin.value != -1) viewStartPin = -1;
        viewStartPin = 0;
        newWaveform();
    }
    void onRange() {
        const float g = rangePin.value * 0.1f;
        gain = g > MIN_GAIN ? g : MIN_GAIN;  // NaN gives the least gain
        newWaveform();
    }
    void onViewStart() {
        viewStart = std::max(viewStartPin.value, 0);
        newWaveform();
    }
    void onViewLength() {
        viewLength = std::max(viewLengthPin.value, 0);
        newWaveform();
    }
    void onZoomOut() {
        if (!zoomOutPin.value || viewLength >= sampleCount) return;
        const int64_t half = viewLength / 2;
        const int64_t newLength = 2 * static_cast<int64_t>(viewLength);
        if (sampleCount < newLength) {
            viewLength = sampleCount;
            viewStart = 0;
        } else {
            viewLength = static_cast<int32_t>(newLength);
            viewStart = toInt32(std::min(viewStart - half, sampleCount - newLength));
        }
        viewLengthPin = viewLength;
        viewStartPin = viewStart;
        newWaveform();
    }
    void onShowAll() {
        if (!showAllPin.value) return;
        viewLength = sampleCount;
        sampleCountPin = sampleCount;
        viewLengthPin = sampleCountPin.value;
        viewStart = 0;
        viewStartPin = 0;
        newWaveform();
    }
    void onColours() {
        for (int32_t i = 0; i < COLOUR_COUNT; ++i)
            colours[i] = colourPins[i].value.empty() ? defaultColours[i] : hexToColour(colourPins[i].value);
        backgroundLayer.drop();
        waveformLayer.drop();
        invalidateView();
    }

    // Drawing.

    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const Ref<IDrawingContext> context = drawingContextOf(drawingHost);
        if (!context) return mp::MP_OK;
        const DrawRect view = viewRect;
        const float width = view.right - view.left, height = view.bottom - view.top;
        if (width != cachedWidth || height != cachedHeight) {
            cachedWidth = width;
            cachedHeight = height;
            backgroundLayer.drop();
            waveformLayer.drop();
        }
        const DrawRect whole{0.0f, 0.0f, width, height};
        if (colours[BACKGROUND_CENTRE].a > 0.0f || colours[BACKGROUND_EDGES].a > 0.0f) {
            IDrawBitmap* bitmap = backgroundLayer.obtain(
                context.get(), width, height,
                [&](IDrawingContext* layer, float w, float h) { drawBackground(context.get(), layer, w, h); });
            if (bitmap != nullptr) context->drawBitmap(bitmap, &whole, 1.0f, BITMAP_BILINEAR, &view);
        }
        if (colours[CENTRE_LINE].a > 0.0f) {
            Ref<IBrush> brush;
            context->newSolidBrush(&colours[CENTRE_LINE], brush.put());
            const DrawPoint from{0.0f, 0.5f * height}, to{width - 1.0f, 0.5f * height};
            if (brush) context->drawLine(&from, &to, brush.get(), 1.0f);
        }
        if (viewInsideSample()) {
            IDrawBitmap* bitmap = waveformLayer.obtain(
                context.get(), width, height,
                [&](IDrawingContext* layer, float w, float h) { drawWaveform(context.get(), layer, w, h); });
            if (bitmap != nullptr) context->drawBitmap(bitmap, &whole, 1.0f, BITMAP_BILINEAR, &view);
        }
        if (dragStart != dragCurrent) {
            Ref<IBrush> brush;
            context->newSolidBrush(&colours[SELECTION], brush.put());
            const DrawRect rect{std::min(dragStart, dragCurrent), 0.0f, std::max(dragStart, dragCurrent),
                                height - 1.0f};
            if (brush) context->fillRect(&rect, brush.get());
        }
        return mp::MP_OK;
    }

    // Pointer input.

    int32_t pointerPressed(int32_t, DrawPoint point) override {
        if (!pointerDownPin.value) pointerDownPin = true;
        // A view of one pixel or less has no columns to select between.
        if (!selectionAllowedPin.value || viewLength < MIN_SELECTABLE_LENGTH || !(viewWidth() > 1.0f)) return 0;
        const float x = limitX(point.x);
        if (x != x) return 0;
        dragStart = dragCurrent = dragLast = x;
        if (graphicsHost) graphicsHost->captureMouse();
        return 1;
    }

    int32_t pointerMoved(int32_t, DrawPoint point) override {
        if (!hasCapture()) return 0;
        const float x = limitX(point.x);
        if (x == x && x != dragLast) {
            dragCurrent = dragLast = x;
            invalidateView();
        }
        return 1;
    }

    int32_t pointerReleased(int32_t, DrawPoint) override {
        if (hasCapture()) graphicsHost->releaseMouse();
        if (dragStart != dragCurrent) applySelection();
        dragStart = dragCurrent = 0.0f;
        invalidateView();
        if (pointerDownPin.value) pointerDownPin = false;
        return 0;
    }

private:
    // The waveform layer is drawn again at the next render.
    void newWaveform() {
        waveformLayer.drop();
        invalidateView();
    }

    bool viewInsideSample() const {
        return !samples.empty() && sampleCount > 0 && viewStart >= 0 && viewStart < sampleCount &&
               static_cast<int64_t>(viewStart) + viewLength <= sampleCount;
    }

    bool hasCapture() const {
        if (!graphicsHost) return false;
        int32_t captured = 0;
        graphicsHost->queryMouseCapture(&captured);
        return captured != 0;
    }

    // x limited to the placed view: 0 at the bottom, width - 1 from width on.
    float limitX(float x) const {
        const float width = viewWidth();
        if (x < 0.0f) x = 0.0f;
        if (x >= width) x = width - 1.0f;
        return x;
    }

    // The dragged pixels become the view: columns 0 to cachedWidth - 1 span
    // the view's samples 0 to viewLength - 1. Worked out in double and kept
    // inside the view, whatever the drag and the view size did meanwhile.
    void applySelection() {
        const int64_t k = static_cast<int64_t>(viewLength) - 1;
        if (!(cachedWidth > 1.0f) || k < 0) return;
        const double w = 1.0 / (static_cast<double>(cachedWidth) - 1.0);
        const auto sampleAt = [&](float x) {
            const double at = static_cast<double>(x) * static_cast<double>(k) * w;
            return at <= 0.0 ? int64_t{0} : at >= static_cast<double>(k) ? k : static_cast<int64_t>(at);
        };
        const int64_t first = sampleAt(std::min(dragStart, dragCurrent));
        const int64_t last = sampleAt(std::max(dragStart, dragCurrent));
        viewStart = toInt32(static_cast<int64_t>(viewStart) + first);
        viewStartPin = viewStart;
        viewLength = static_cast<int32_t>(last - first + 1);
        viewLengthPin = viewLength;
        waveformLayer.drop();
    }

    void drawBackground(IDrawingContext* context, IDrawingContext* layer, float width, float height) const {
        const float half = height / 2.0f;
        fillGradient(context, layer, {0.0f, 0.0f, width - 1.0f, half - 1.0f}, {{0.0f, 0.0f}, {0.0f, half - 1.0f}},
                     colours[BACKGROUND_EDGES], colours[BACKGROUND_CENTRE]);
        fillGradient(context, layer, {0.0f, half, width - 1.0f, height - 1.0f}, {{0.0f, half}, {0.0f, height - 1.0f}},
                     colours[BACKGROUND_CENTRE], colours[BACKGROUND_EDGES]);
    }

    // A two-stop linear gradient brush made with context.
    static Ref<IBrush> gradientBrush(IDrawingContext* context, const LinearBrushPoints& points, const DrawColour& from,
                                     const DrawColour& to) {
        Ref<IBrush> brush;
        const GradientStop stops[2] = {{0.0f, from}, {1.0f, to}};
        Ref<IGradientStops> gradient;
        context->newGradientStops(stops, 2, gradient.put());
        if (!gradient) return brush;
        const BrushProperties properties{1.0f, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}};
        context->newLinearBrush(&points, &properties, gradient.get(), brush.put());
        return brush;
    }

    static void fillGradient(IDrawingContext* context, IDrawingContext* layer, const DrawRect& rect,
                             const LinearBrushPoints& points, const DrawColour& from, const DrawColour& to) {
        const Ref<IBrush> brush = gradientBrush(context, points, from, to);
        if (brush) layer->fillRect(&rect, brush.get());
    }

    // Two paths through the column ranges, at most two points per column: the
    // outline, and the filled shape closed along the centre line.
    void drawWaveform(IDrawingContext* context, IDrawingContext* layer, float width, float height) {
        Ref<IDrawingFactory> factory;
        layer->getFactory(factory.put());
        if (!factory) return;
        Ref<IPathGeometry> fillPath, outlinePath;
        factory->newPathGeometry(fillPath.put());
        factory->newPathGeometry(outlinePath.put());
        if (!fillPath || !outlinePath) return;
        Ref<IGeometrySink> fill, outline;
        fillPath->openSink(fill.put());
        outlinePath->openSink(outline.put());
        if (!fill || !outline) return;

        columns.resize(static_cast<size_t>(columnCount(width)));
        const int32_t count = columnExtremes(samples.data(), sampleCount, viewStart, viewLength, width, columns.data(),
                                             static_cast<int32_t>(columns.size()));
        const float half = 0.5f * height;
        const auto y = [&](float s) { return (1.0f - s / gain) * half; };
        const DrawPoint origin{0.0f, half};
        fill->beginFigure(&origin, FIGURE_FILLED);
        for (int32_t c = 0; c < count; ++c) {
            const float x = static_cast<float>(c);
            const DrawPoint top{x, y(columns[c].high)}, bottom{x, y(columns[c].low)};
            if (c == 0)
                outline->beginFigure(&top, FIGURE_HOLLOW);
            else
                outline->addLine(&top);
            fill->addLine(&top);
            if (bottom.y != top.y) {
                outline->addLine(&bottom);
                fill->addLine(&bottom);
            }
        }
        outline->endFigure(FIGURE_OPEN);
        outline->closeSink();
        const DrawPoint end{width - 1.0f, half};
        fill->addLine(&end);
        fill->endFigure(FIGURE_CLOSED);
        fill->closeSink();

        Ref<IBrush> outlineBrush;
        context->newSolidBrush(&colours[OUTLINE], outlineBrush.put());
        if (outlineBrush) layer->strokeGeometry(outlinePath.get(), outlineBrush.get(), 1.0f);
        const Ref<IBrush> fillBrush =
            gradientBrush(context, {{0.0f, 0.0f}, {0.0f, height}}, colours[FILL_TOP], colours[FILL_BOTTOM]);
        if (fillBrush) layer->fillGeometry(fillPath.get(), fillBrush.get());
    }

    MpGuiBlobPin samplePin;                 // 0: the sample (float samples)
    MpGuiFloatPin rangePin;                 // 1: display range in volts
    MpGuiBoolPin selectionAllowedPin;       // 2: drags select only when true
    MpGuiBoolPin pointerDownPin;            // 3: written: true from a press to its release
    MpGuiIntPin viewStartPin;               // 4: first sample shown
    MpGuiIntPin viewLengthPin;              // 5: samples shown across the width
    MpGuiIntPin sampleCountPin;             // 6: written: samples of the blob
    MpGuiBoolPin zoomOutPin;                // 7: true doubles the view length
    MpGuiBoolPin showAllPin;                // 8: true shows the whole sample
    StringGuiPin colourPins[COLOUR_COUNT];  // 9 to 15: colours as AARRGGBB text

    std::vector<float> samples;  // a copy of the last usable blob
    int32_t sampleCount = 0;
    int32_t viewStart = 0;
    int32_t viewLength = 0;
    float gain = 0.5f;  // sample value drawn at the top edge
    float dragStart = 0.0f, dragCurrent = 0.0f;
    float dragLast = -1.0f;
    float cachedWidth = 0.0f, cachedHeight = 0.0f;
    LayerCache backgroundLayer, waveformLayer;
    DrawColour defaultColours[COLOUR_COUNT];
    DrawColour colours[COLOUR_COUNT];
    std::vector<ColumnRange> columns;  // per-column ranges of the last waveform built
};

const int registered = registerEditor<WavDisp>(u"WavDisp");
const int registeredC = registerEditor<WavDisp>(u"WavDispC");

}  // namespace
}  // namespace sampling
