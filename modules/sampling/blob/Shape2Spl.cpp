// The editor part "QX_Shape2Spl": turns a shape written as a list of points
// "(x,y)" (x and y from -5 to 5 volts) into a sample blob of a chosen length,
// the points joined by lines, blended lines or blended parabolas, or left as
// single impulses. A text only parses; pins 1, 2 and 3 and a false render
// command render the last accepted text. The blob goes to the host only when
// it differs from pin 4's value; a rejected text leaves pin 4 as it was.
#include <cstdint>
#include <new>
#include <string>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "modules/sampling/blob/dsp/ShapeText.h"

namespace sampling {
namespace {

// Volts to audio units (an audio value of 1.0 stands for 10 V).
constexpr float UNITS_PER_VOLT = 0.1f;

class QX_Shape2Spl : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_SHAPE, PIN_MODE, PIN_AMPLITUDE, PIN_LENGTH, PIN_SAMPLE, PIN_RENDER, PIN_COUNT };

    QX_Shape2Spl() {
        registerGuiPin(PIN_SHAPE, "Shape", shapeText, &QX_Shape2Spl::onShapeText);
        registerGuiPin(PIN_MODE, "Mode", modePin, &QX_Shape2Spl::onMode);
        registerGuiPin(PIN_AMPLITUDE, "Amplitude", amplitudePin, &QX_Shape2Spl::onAmplitude);
        registerGuiPin(PIN_LENGTH, "Length", lengthPin, &QX_Shape2Spl::onLength);
        registerGuiPin(PIN_SAMPLE, "Sample", sample);
        registerGuiPin(PIN_RENDER, "Render", renderPin, &QX_Shape2Spl::onRender);
    }
    ~QX_Shape2Spl() override = default;

private:
    void onShapeText() {
        const std::u16string text = shapeText.value;
        pointCount = parseShapeText(text, 0.0f, 1.0f, -1.0f, 1.0f, shapePoints);
    }
    void onMode() {
        const int32_t m = modePin.value;
        renderMode = m < SHAPE_LINES ? SHAPE_LINES : (m > SHAPE_IMPULSES ? SHAPE_IMPULSES : m);
        renderShape();
    }
    void onAmplitude() {
        amplitude = amplitudePin.value * UNITS_PER_VOLT;
        renderShape();
    }
    void onLength() {
        const int32_t l = lengthPin.value;
        sampleCount = l < MIN_SHAPE_SAMPLES ? MIN_SHAPE_SAMPLES : (l > MAX_SHAPE_SAMPLES ? MAX_SHAPE_SAMPLES : l);
        renderShape();
    }
    void onRender() {
        if (!renderPin.value) renderShape();
    }

    void renderShape() {
        if (pointCount < 2 || sampleCount == 0) return;
        renderShapeSamples(shapePoints, pointCount, renderMode, amplitude, renderBuffer, sampleCount);
        const int32_t bytes = sampleCount * 4;
        if (sample.value.equals(renderBuffer, bytes)) return;
        try {
            sample.value.assign(bytes, renderBuffer);
        } catch (const std::bad_alloc&) {
            return;  // the pin keeps its value
        }
        sendPinToHost(sample.pinIndex, bytes, sample.value.data(), 0);
    }

    StringGuiPin shapeText;      // 0: the shape text
    MpGuiIntPin modePin;         // 1: render mode, limited to 0..3
    MpGuiFloatPin amplitudePin;  // 2: volts
    MpGuiIntPin lengthPin;       // 3: samples, limited to MIN_SHAPE_SAMPLES..MAX_SHAPE_SAMPLES
    MpGuiBlobPin sample;         // 4: the rendered samples (written here)
    MpGuiBoolPin renderPin;      // 5: false renders

    ShapePoint shapePoints[MAX_SHAPE_POINTS] = {};
    int32_t pointCount = 0;   // 0 after a rejected text
    int32_t sampleCount = 0;  // 0 until pin 3's first event
    int32_t renderMode = SHAPE_LINES;
    float amplitude = 0.5f;
    float renderBuffer[MAX_SHAPE_SAMPLES] = {};
};

// registerEditor fills the colour tables first, then registers the editor part.
const int registered = registerEditor<QX_Shape2Spl>(u"QX_Shape2Spl");

}  // namespace
}  // namespace sampling
