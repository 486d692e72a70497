// "Plotter", processor part: for every window of samples (10 ms or longer)
// the smallest and largest input scaled to the display range (±range volts
// maps to ±1), posted to the editor part as an 8-byte span. A window without
// a finite scaled value sends nothing. It never sleeps: the measurement runs
// in every block, whether or not the input streams.
#include "framework/editor/Colour.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/scope/dsp/SpanWindow.h"

using namespace kit;

namespace {

class Plotter : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_WINDOW, PIN_RANGE, PIN_COUNT };

private:
    AudioInPin In;
    FloatInPin Window;  // milliseconds
    FloatInPin Range;   // volts

    float scale = 1.0f;
    scope::SpanWindow window;
    scope::PlotterSpan span{0.0f, 0.0f};  // the last span sent; the message points here

public:
    Plotter() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_WINDOW, "Window", &Window);
        registerPin(PIN_RANGE, "Range", &Range);
        selectBlockRoutine(&Plotter::measureSpan);
        forceSleepMode(false);
    }

    void pinsUpdated() override {
        if (Window.updated) window.setLength(scope::plotterWindowLength(Window.value, sampleRateHz(*this)));
        if (Range.updated) scale = scope::plotterScale(Range.value);
    }

private:
    void measureSpan(int32_t count) {
        const float* in = In.buffer + blockPosition;
        int32_t done = 0;
        while (done < count) {
            done += window.measure(in + done, count - done, scale);
            if (window.complete()) {
                if (window.hasFiniteValue()) sendSpan();
                window.restart();
            }
        }
    }

    void sendSpan() {
        span = window.span();
        if (host) host->postEditorMessage(scope::PLOTTER_SPAN_MESSAGE, sizeof span, &span);
    }
};

// Colour tables first: the editor part under the same ID draws with them.
const int registered = (ensureColourTables(), registerProcessor<Plotter>(u"Plotter"));

}  // namespace
