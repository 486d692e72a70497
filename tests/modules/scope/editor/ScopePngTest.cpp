// The three editors drawn by Cairo as a host shows them: frames and spans
// delivered the way the host's pin link and message path deliver them, the
// view rendered after each (so the afterglow and the scrolling build up), and
// the last picture written to a PNG file. A few pixels of the raster layers
// are checked in the picture.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "host/editor/CairoDrawing.h"
#include "host/editor/RenderPng.h"
#include "tests/modules/scope/editor/ScopeEditorFixture.h"
#include "tests/support/ModuleFixture.h"

using namespace scopetest;
using kvhost::EditorPinDescription;

namespace {

constexpr int32_t W = 400, H = 300;

EditorPinDescription pin(int32_t id, const char* name, int32_t datatype, const char* value, int32_t link = -1) {
    EditorPinDescription p;
    p.id = id;
    p.name = name;
    p.datatype = datatype;
    if (value != nullptr) p.defaultValue = value;
    p.processorPin = link;
    return p;
}

// The editor pins as a module description would give them: the frame linked
// to the processor's blob output, colours and ranges with their defaults.
std::vector<EditorPinDescription> scopePins(bool vector) {
    std::vector<EditorPinDescription> pins = {pin(0, "Frame", mp::DATATYPE_BLOB, nullptr, vector ? 4 : 5),
                                              pin(1, "BackgroundTop", mp::DATATYPE_TEXT, "FF000000"),
                                              pin(2, "BackgroundBottom", mp::DATATYPE_TEXT, "FF708080"),
                                              pin(3, "Trace", mp::DATATYPE_TEXT, "FF00FFB0"),
                                              pin(4, "Grid", mp::DATATYPE_TEXT, "40000000"),
                                              pin(5, "Axes", mp::DATATYPE_TEXT, "C0604040")};
    if (vector) {
        pins.push_back(pin(6, "LineWidth", mp::DATATYPE_INT, "1"));
        pins.push_back(pin(7, "Retrace", mp::DATATYPE_BOOL, "false"));
        pins.push_back(pin(8, "Trail", mp::DATATYPE_FLOAT, "1.0"));
        pins.push_back(pin(9, "RangeX", mp::DATATYPE_FLOAT, "6"));
        pins.push_back(pin(10, "RangeY", mp::DATATYPE_FLOAT, "6"));
    } else {
        pins.push_back(pin(6, "RangeX", mp::DATATYPE_FLOAT, "6"));
        pins.push_back(pin(7, "RangeY", mp::DATATYPE_FLOAT, "6"));
        pins.push_back(pin(8, "Persistence", mp::DATATYPE_FLOAT, "1000"));
    }
    return pins;
}

std::vector<EditorPinDescription> plotterPins() {
    return {pin(0, "Freeze", mp::DATATYPE_BOOL, "false"), pin(1, "BackgroundTop", mp::DATATYPE_TEXT, "FFD0E0FF"),
            pin(2, "BackgroundBottom", mp::DATATYPE_TEXT, "FF2060A0"), pin(3, "Plot", mp::DATATYPE_TEXT, "80000000"),
            pin(4, "Grid", mp::DATATYPE_TEXT, "40000000")};
}

// An editor on the Cairo backend, its view rendered into a fresh target per render.
class CairoScope {
public:
    CairoScope(std::u16string_view id, std::vector<EditorPinDescription> pins)
        : editor(kvtest::moduleFile("DspToolModules").factory(), id, std::move(pins), &cairo) {}
    ~CairoScope() {
        target.reset();
        editor.releaseEditor();
        EXPECT_EQ(cairo.stats().live, 0);
    }
    void render() {
        target.reset(cairo.newRenderHost(W, H));
        editor.placeView({0, 0, W, H});
        ASSERT_EQ(editor.renderWith(target.get()), 0);
    }
    Pixel pixel(int32_t row, int32_t col) const {
        int32_t w = 0, h = 0;
        const uint8_t* p = kvhost::CairoDrawing::pixelsOf(target.get(), &w, &h);
        const uint8_t* at = p + 4 * (static_cast<size_t>(row) * w + col);
        return {at[0], at[1], at[2], at[3]};
    }
    // Writes the picture through the host's PNG path and checks the file.
    void writePng(const char* name) {
        const auto file = std::filesystem::path(KV_SCOPE_TEST_OUTPUT) / name;
        std::filesystem::remove(file);
        kvhost::renderEditorPng(editor, W, H, file);
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }

    kvhost::CairoDrawing cairo;
    kvhost::EditorInstance editor;
    mp::Ref<mp::IMpUnknown> target;
};

// A 50 Hz sweep of a 100 Hz sine at 0.4 (4 V), 1470 points a frame as at 44.1 kHz.
std::vector<ScopePoint> sweepFrame(int frame) {
    std::vector<ScopePoint> points(1470);
    for (int i = 0; i < 1470; ++i) {
        const double t = (frame * 1470 + i + 1) / 44100.0;
        const double phase = std::fmod(t * 50.0, 1.0);
        points[i] = {static_cast<float>(2 * phase - 1),
                     static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 100 * t))};
    }
    return points;
}

TEST(ScopePng, OscilloscopeShowsASineSweep) {
    CairoScope s(u"Oscilloscope", scopePins(false));
    s.editor.setFloat(s.editor.pinIndex("RangeX"), 10.0f);  // the sweep's +-1 (10 V) spans the width
    std::vector<ScopePoint> last;
    for (int f = 0; f < 8; ++f) {
        last = sweepFrame(f);
        const auto bytes = frameBytes(last);
        s.editor.processorPinValue(kvtest::describedPin("DspToolModules", "Oscilloscope", "Frame"),
                                   static_cast<int32_t>(bytes.size()), bytes.data());
        s.render();
    }
    // The newest point's pixel is the trace colour, a little dimmer where an
    // older point of the frame shares it (the oldest is stored last).
    const ScopePoint p = last.back();
    const int32_t col = static_cast<int32_t>((p.x + 1.0f) * 0.5f * (W - 1));
    const int32_t row = static_cast<int32_t>((H - 1) * ((1.0f - (10.0f / 6.0f) * p.y) * 0.5f));
    const Pixel newest = s.pixel(row, col);
    EXPECT_NEAR(newest.b0, 165, 12);
    EXPECT_NEAR(newest.b1, 240, 15);
    EXPECT_LE(newest.b2, 10);
    EXPECT_EQ(newest.b3, 255);
    // The gradient: black at the top, grey-green (70 80 80) towards the bottom.
    const Pixel top = s.pixel(3, 5), bottom = s.pixel(H - 3, 5);
    EXPECT_LE(top.b2, 4);
    EXPECT_EQ(top.b3, 255);
    EXPECT_GT(bottom.b1, 100);
    EXPECT_LT(bottom.b2, bottom.b1);  // less red than green
    // Lit trace pixels: two sine periods across the view.
    int lit = 0;
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c) lit += s.pixel(r, c).b1 > 200 && s.pixel(r, c).b2 < 60;
    EXPECT_GT(lit, 400);
    s.writePng("Oscilloscope.png");
}

TEST(ScopePng, Oscilloscope2ShowsALissajousFigure) {
    CairoScope s(u"Oscilloscope2", scopePins(true));
    s.editor.setBool(s.editor.pinIndex("Retrace"), true);  // retrace: the whole figure
    s.editor.setInt(s.editor.pinIndex("LineWidth"), 2);
    for (int f = 0; f < 3; ++f) {
        std::vector<ScopePoint> points(1470);
        for (int i = 0; i < 1470; ++i) {
            const double t = (f * 1470 + i) / 44100.0;
            points[i] = {static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 90 * t)),
                         static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 60 * t + std::numbers::pi / 4))};
        }
        const auto bytes = frameBytes(points);
        s.editor.processorPinValue(kvtest::describedPin("DspToolModules", "Oscilloscope2", "Frame"),
                                   static_cast<int32_t>(bytes.size()), bytes.data());
        s.render();
    }
    // The figure stays inside +-5 V: the corners are background, and green
    // trace pixels lie in the middle band.
    EXPECT_LE(s.pixel(3, 3).b1, 4);
    int lit = 0;
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c) lit += s.pixel(r, c).b1 > 150 && s.pixel(r, c).b2 < 60;
    EXPECT_GT(lit, 500);
    for (int32_t c = 0; c < 20; ++c) EXPECT_LT(s.pixel(H / 2 + 1, c).b1, 100);  // left of -5 V
    s.writePng("Oscilloscope2.png");
}

TEST(ScopePng, PlotterShowsAnEnvelope) {
    CairoScope s(u"Plotter", plotterPins());
    // Attack to 1 over 40 windows, decay to 0.6, sustain, release to 0.
    auto level = [](int i) {
        if (i < 40) return i / 40.0f;
        if (i < 100) return 1.0f - 0.4f * (i - 40) / 60.0f;
        if (i < 300) return 0.6f;
        return std::max(0.0f, 0.6f * (1.0f - (i - 300) / 80.0f));
    };
    for (int i = 0; i < W; ++i) {
        const PlotterSpan span{std::min(level(i), level(i + 1)), std::max(level(i), level(i + 1))};
        s.editor.processorMessage(scope::PLOTTER_SPAN_MESSAGE, sizeof span, &span);
        s.render();
    }
    // Sustain 0.6 lies 0.3 x 300 = 90 rows above the middle; the span of
    // window i lies in column i. The plot darkens the background there, and
    // only there.
    const int32_t sustainCol = 200, sustainRow = static_cast<int32_t>(150 - 0.6f * 150);
    const Pixel bar = s.pixel(sustainRow, sustainCol), above = s.pixel(sustainRow - 10, sustainCol);
    EXPECT_LT(bar.b0, above.b0 - 40);
    EXPECT_LT(bar.b1, above.b1 - 40);
    EXPECT_EQ(s.pixel(sustainRow + 10, sustainCol), s.pixel(sustainRow + 10, sustainCol + 1));
    // The background top is bright and blue-ish (D0 E0 FF).
    EXPECT_GE(s.pixel(2, 5).b0, 250);
    EXPECT_GT(s.pixel(2, 5).b1, s.pixel(2, 5).b2);
    s.writePng("Plotter.png");
}

}  // namespace
