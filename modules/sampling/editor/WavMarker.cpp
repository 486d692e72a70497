// The editor part "WavMarker" (also "WavMarkerC"): a marker over a sample
// view such as the waveform display. A vertical line with a caption box
// beside it is drawn at the x position the marker's sample takes in the view
// (view start, view length and sample count arrive on pins, usually linked to
// the display's). Dragging the caption box moves the marker and writes the new
// sample position to the position pin. The caption's font comes from the
// skin's style sheet through the font cache; line and box are one cached
// image, so a drag or a view change only draws that image at its new place.
#include <cmath>
#include <cstdint>
#include <string>

#include "framework/editor/Colour.h"
#include "framework/editor/EditorRegistration.h"
#include "framework/editor/FontCache.h"
#include "framework/editor/MpGuiGfxBase.h"

namespace sampling {
namespace {

using namespace mp_gui_api;
using mp::Ref;

constexpr int32_t COLOUR_A = 0;  // caption box and line
constexpr int32_t COLOUR_B = 1;  // caption text

class WavMarker : public mp_gui::MpGuiGfxBase, public mp_gui::FontCacheClient {
public:
    enum Pin : int32_t {
        PIN_VIEW_START,
        PIN_VIEW_LENGTH,
        PIN_SAMPLE_COUNT,
        PIN_POSITION,
        PIN_CAPTION,
        PIN_STYLE,
        PIN_BOX_ON_LEFT,
        PIN_DRAGGING,
        PIN_COLOUR_A,
        PIN_COLOUR_B,
        PIN_COUNT
    };

    WavMarker() {
        registerGuiPin(PIN_VIEW_START, "ViewStart", viewStartPin, &WavMarker::onViewRange);
        registerGuiPin(PIN_VIEW_LENGTH, "ViewLength", viewLengthPin, &WavMarker::onViewRange);
        registerGuiPin(PIN_SAMPLE_COUNT, "SampleCount", sampleCountPin, &WavMarker::onViewRange);
        registerGuiPin(PIN_POSITION, "Position", positionPin, &WavMarker::onViewRange);
        registerGuiPin(PIN_CAPTION, "Caption", captionPin, &WavMarker::onCaption);
        registerGuiPin(PIN_STYLE, "Style", stylePin, &WavMarker::onStyle);
        registerGuiPin(PIN_BOX_ON_LEFT, "BoxOnLeft", boxOnLeftPin, &WavMarker::onBoxSide);
        registerGuiPin(PIN_DRAGGING, "Dragging", draggingPin);
        registerGuiPin(PIN_COLOUR_A, "ColourA", colourAPin, &WavMarker::onColour);
        registerGuiPin(PIN_COLOUR_B, "ColourB", colourBPin, &WavMarker::onColour);
        defaultColours[COLOUR_A] = colours[COLOUR_A] = hexToColour(u"FFFFFFFF");
        defaultColours[COLOUR_B] = colours[COLOUR_B] = hexToColour(u"FF000000");
    }

    void onViewRange() {
        viewStart = nonNegative(viewStartPin.value);
        viewLength = nonNegative(viewLengthPin.value);
        sampleCount = nonNegative(sampleCountPin.value);
        markerPosition = nonNegative(positionPin.value);
        invalidateView();
    }
    void onCaption() {
        markerImage.reset();
        invalidateView();
    }
    void onStyle() {
        if (stylePin.value.empty()) stylePin.assignAndSend(u"normal");
        markerImage.reset();
        invalidateView();
    }
    void onBoxSide() {
        boxOnLeft = boxOnLeftPin.value;
        markerImage.reset();
        invalidateView();
    }
    void onColour() {
        const StringGuiPin* pins[2] = {&colourAPin, &colourBPin};
        for (int32_t i = 0; i < 2; ++i)
            colours[i] = pins[i]->value.empty() ? defaultColours[i] : hexToColour(pins[i]->value);
        markerImage.reset();
        invalidateView();
    }

    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const Ref<IDrawingContext> context = drawingContextOf(drawingHost);
        if (!context) return mp::MP_OK;
        const DrawRect view = viewRect;
        const float width = view.right - view.left;
        const float height = view.bottom - view.top;
        if (width != cachedWidth || height != cachedHeight) {
            cachedWidth = width;
            cachedHeight = height;
            markerImage.reset();
        }
        if (!markerImage) makeImage(context.get(), width, height);
        if (!viewAllowsMarker()) return mp::MP_OK;

        const int64_t last = static_cast<int64_t>(sampleCount) - 1;
        const int64_t p = markerPosition >= sampleCount ? last : markerPosition;
        const int64_t offset = p - viewStart + (boxOnLeft ? 1 : 0);
        markerX = static_cast<float>(offset) * width / static_cast<float>(viewLength);
        if (viewStart >= sampleCount - viewLength && markerX > width - 2.0f) markerX = width - 2.0f;
        const bool visible = boxOnLeft ? (-2.0f < markerX && markerX < width + boxWidth - 2.0f)
                                       : (-boxWidth < markerX && markerX < width);
        if (!visible || !markerImage) return mp::MP_OK;

        // The image's source rectangle is empty for a view one pixel high (or
        // less) or a box of one pixel: there is nothing to draw.
        const DrawRect source{0.0f, 0.0f, boxWidth - 1.0f, height - 1.0f};
        if (!(source.right > source.left && source.bottom > source.top)) return mp::MP_OK;
        const float left = boxOnLeft ? markerX + 2.0f - boxWidth : markerX;
        const DrawRect dest{left, 0.0f, left + boxWidth - 1.0f, height - 1.0f};
        context->pushClipRect(&view);
        context->drawBitmap(markerImage.get(), &dest, 1.0f, BITMAP_BILINEAR, &source);
        context->popClipRect();
        return mp::MP_OK;
    }

    int32_t containsPoint(DrawPoint point) override {
        if (!viewAllowsMarker() || !(point.y < boxHeight)) return -1;
        const float from = boxOnLeft ? markerX + 2.0f - boxWidth : markerX;
        const float to = boxOnLeft ? markerX + 1.0f : markerX + boxWidth - 1.0f;
        return point.x >= from && point.x <= to ? 0 : -1;
    }

    int32_t pointerPressed(int32_t, DrawPoint point) override {
        if (containsPoint(point) != 0) return 0;
        if (!draggingPin.value) draggingPin.assignAndSend(true);
        grabOffset = point.x - markerX;
        if (graphicsHost) graphicsHost->captureMouse();
        return 1;
    }

    int32_t pointerMoved(int32_t, DrawPoint point) override {
        if (!hasCapture()) return 0;
        // 64-bit arithmetic, range-checked before conversion: a width of 0
        // (infinite result) or a NaN point cannot make an out-of-range int.
        const double offset = std::trunc(static_cast<double>(point.x - grabOffset) * viewLength / cachedWidth);
        markerPosition = samplePosition(offset + static_cast<double>(viewStart));
        if (markerPosition != positionPin.value) positionPin.assignAndSend(markerPosition);
        return 1;
    }

    int32_t pointerReleased(int32_t, DrawPoint) override {
        if (hasCapture()) graphicsHost->releaseMouse();
        if (draggingPin.value) draggingPin.assignAndSend(false);
        return 0;
    }

private:
    static int32_t nonNegative(int32_t v) { return v < 0 ? 0 : v; }

    // The sample a pointer position falls on: 0 for NaN and below, the last
    // sample for positions at or past the end (0 without samples).
    int32_t samplePosition(double v) const {
        if (!(v > 0.0)) return 0;
        const int32_t last = sampleCount > 0 ? sampleCount - 1 : 0;
        if (v >= static_cast<double>(sampleCount)) return last;
        return static_cast<int32_t>(v);
    }

    bool viewAllowsMarker() const {
        return sampleCount != 0 && viewLength > 1 &&
               static_cast<int64_t>(viewStart) + static_cast<int64_t>(viewLength) <= sampleCount;
    }

    bool hasCapture() const {
        if (!graphicsHost) return false;
        int32_t captured = 0;
        graphicsHost->queryMouseCapture(&captured);
        return captured != 0;
    }

    // Line and caption box, boxWidth wide and as high as the view.
    void makeImage(IDrawingContext* context, float width, float height) {
        Ref<IBrush> brushA, brushB;
        context->newSolidBrush(&colours[COLOUR_A], brushA.put());
        context->newSolidBrush(&colours[COLOUR_B], brushB.put());
        const Ref<ITextFormat> format = textFormatFor(stylePin.toUtf8());
        const std::string caption = captionPin.toUtf8();  // unpaired surrogates become U+FFFD
        DrawSize textSize{0.0f, 0.0f};
        if (format) format->measureUtf8Text(caption.data(), static_cast<int32_t>(caption.size()), &textSize);
        boxHeight = textSize.height + 2.0f;
        boxWidth = caption.empty() ? 2.0f : textSize.width + 2.0f;
        // A caption wider than the view is cut at the view's width: no more of
        // it can show, and its box (image and hit area) stays a drawable size,
        // so the line is drawn whatever the caption.
        if (!(boxWidth <= width)) boxWidth = width > 2.0f ? width : 2.0f;

        Ref<IOffscreenContext> layer;
        const DrawSize size{boxWidth, height};
        if (!mp_gui::isDrawableSize(size.width, size.height)) return;
        context->newOffscreenContext(&size, layer.put());
        if (!layer) return;
        const DrawColour transparent{0.0f, 0.0f, 0.0f, 0.0f};
        layer->beginDrawing();
        layer->clearTo(&transparent);
        if (!caption.empty()) {
            const DrawRect box{0.0f, 0.0f, boxWidth - 1.0f, boxHeight - 1.0f};
            layer->fillRect(&box, brushA.get());
            mp_gui::drawWideText(layer.get(), captionPin.value, format.get(),
                                 DrawRect{1.0f, 1.0f, boxWidth - 1.0f, boxHeight - 2.0f}, brushB.get(), 0);
        }
        const float x = boxOnLeft ? boxWidth - 1.0f : 0.0f;
        const DrawPoint from{x, 0.0f}, to{x, height - 1.0f};
        layer->drawLine(&from, &to, brushA.get(), 2.0f);
        layer->endDrawing();
        layer->takeBitmap(markerImage.put());
    }

    MpGuiIntPin viewStartPin;    // 0
    MpGuiIntPin viewLengthPin;   // 1
    MpGuiIntPin sampleCountPin;  // 2
    MpGuiIntPin positionPin;     // 3: set by the host, written while dragging
    StringGuiPin captionPin;     // 4
    StringGuiPin stylePin;       // 5: "normal" when it becomes empty
    MpGuiBoolPin boxOnLeftPin;   // 6
    MpGuiBoolPin draggingPin;    // 7: written from a press on the box until the release
    StringGuiPin colourAPin;     // 8: AARRGGBB, box and line
    StringGuiPin colourBPin;     // 9: AARRGGBB, caption text

    int32_t viewStart = 0;
    int32_t viewLength = 0;
    int32_t sampleCount = 0;
    int32_t markerPosition = 0;
    bool boxOnLeft = false;
    float cachedWidth = 0.0f;
    float cachedHeight = 0.0f;
    float boxWidth = 0.0f;
    float boxHeight = 0.0f;
    float markerX = 0.0f;
    float grabOffset = 0.0f;
    Ref<IDrawBitmap> markerImage;
    DrawColour defaultColours[2];
    DrawColour colours[2];
};

const int registered = registerEditor<WavMarker>(u"WavMarker");
const int registeredC = registerEditor<WavMarker>(u"WavMarkerC");

}  // namespace
}  // namespace sampling
