// The layers the two scope editors share, and the plotter's, on the recording
// context: grid coordinates for whole and fractional ranges, range and colour
// pins, which layer each pin and the view size drop, and every drawing object
// released with the editor.
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "tests/modules/scope/editor/ScopeEditorFixture.h"
#include "tests/support/TestNames.h"

using namespace scopetest;
using kvhost::DrawCall;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The scopes' colour pins.
const char* const COLOUR_PINS[] = {"BackgroundTop", "BackgroundBottom", "Trace", "Grid", "Axes"};

struct GridLines {
    std::vector<DrawCall> axes;
    std::vector<float> ys;  // horizontal volt lines, in drawing order
    std::vector<float> xs;  // vertical volt lines
};

// The grid layer of an Oscilloscope render: every line the editor drew, as
// the raster editor's only offscreen lines are the grid's.
GridLines gridOf(const ScopeEditor& e, float w, float h) {
    GridLines g;
    for (const auto& c : e.calls("drawLine")) {
        EXPECT_NE(c.target, "main");
        EXPECT_EQ(c.args[4], 1.0f);  // width
        if (g.axes.size() < 2) {
            g.axes.push_back(c);
        } else if (c.args[1] == c.args[3]) {
            EXPECT_EQ(c.args[0], 0.0f);
            EXPECT_EQ(c.args[2], w - 1.0f);
            g.ys.push_back(c.args[1]);
        } else {
            EXPECT_EQ(c.args[0], c.args[2]);
            EXPECT_EQ(c.args[1], 0.0f);
            EXPECT_EQ(c.args[3], h - 1.0f);
            g.xs.push_back(c.args[0]);
        }
    }
    return g;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3) << "line " << i;
}

TEST(ScopeGrid, DefaultRangesOn400x300) {
    ScopeEditor e(u"Oscilloscope");
    ASSERT_EQ(e.render(400, 300), 0);
    const GridLines g = gridOf(e, 400, 300);
    ASSERT_EQ(g.axes.size(), 2u);
    EXPECT_EQ(g.axes[0].args, (std::vector<float>{0, 150, 399, 150, 1}));
    EXPECT_EQ(g.axes[1].args, (std::vector<float>{200, 0, 200, 299, 1}));
    // A pair per whole volt, outermost first: 6 V lies on the edges.
    expectNear(g.ys, {300, 0, 275, 25, 250, 50, 225, 75, 200, 100, 175, 125});
    const float s = 200.0f / 6.0f;
    expectNear(g.xs, {400, 0, 400 - s, s, 400 - 2 * s, 2 * s, 300, 100, 400 - 4 * s, 4 * s, 400 - 5 * s, 5 * s});
}

struct RangeCase {
    std::string name;
    std::vector<float> rangeX, rangeY;  // values sent to the pins, in order
    std::vector<float> ys, xs;          // expected volt lines on 400 x 300
};

class ScopeGridRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(ScopeGridRanges, LinesFollowTheAcceptedRange) {
    const RangeCase& c = GetParam();
    ScopeEditor e(u"Oscilloscope");
    for (float v : c.rangeX) e.editor->setFloat(e.pin("RangeX"), v);
    for (float v : c.rangeY) e.editor->setFloat(e.pin("RangeY"), v);
    e.render(400, 300);
    const GridLines g = gridOf(e, 400, 300);
    expectNear(g.ys, c.ys);
    expectNear(g.xs, c.xs);
}

const float third = 200.0f / 3.0f;
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeGridRanges,
    testing::Values(
        // 2.5 V: lines for 2 V and 1 V only; below 1 V the axes alone.
        RangeCase{"Fractional", {0.5f}, {2.5f}, {270, 30, 210, 90}, {}},
        RangeCase{"OneAndAHalf", {1.5f}, {1.0f}, {300, 0}, {200 + 2 * third, 200 - 2 * third}},
        // 0, -3, 25 and NaN are refused: the range before stays.
        RangeCase{"Refused", {2.0f, 0.0f, -3.0f}, {2.0f, 25.0f, NaN}, {300, 0, 225, 75}, {400, 0, 300, 100}},
        RangeCase{"Tiny", {0.001f}, {0.001f}, {}, {}},
        RangeCase{"Largest",
                  {20.0f},
                  {1.0f},
                  {300, 0},
                  [] {
                      std::vector<float> xs;
                      for (int k = 20; k > 0; --k) xs.push_back(200 + 10.0f * k), xs.push_back(200 - 10.0f * k);
                      return xs;
                  }()}),
    kvtest::NameMember{});

TEST(ScopeGrid, ColoursOfAxesGridAndBackground) {
    ScopeEditor e(u"Oscilloscope");
    e.render(400, 300);
    // Brushes: the grid (the slot of its Grid pin) first, then the axes (Axes).
    const auto brushes = e.calls("newSolidBrush");
    ASSERT_EQ(brushes.size(), 2u);
    EXPECT_NEAR(brushes[0].args[3], 64.0f / 255, 1e-6);
    EXPECT_NEAR(brushes[1].args[3], 192.0f / 255, 1e-6);
    const auto lines = e.calls("drawLine");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].detail, brushes[1].detail);  // axes
    EXPECT_EQ(lines[2].detail, brushes[0].detail);  // volt lines
    // The gradient runs down the view and fills it to w - 1, h - 1.
    ASSERT_EQ(e.count("newLinearBrush", "main"), 1u);
    EXPECT_EQ(e.calls("newLinearBrush")[0].args, (std::vector<float>{0, 0, 0, 299}));
    ASSERT_EQ(e.count("fillRect"), 1u);
    EXPECT_EQ(e.calls("fillRect")[0].args, (std::vector<float>{0, 0, 399, 299}));
    // Every layer is drawn over the whole view from the view rectangle.
    for (const auto& c : e.calls("drawBitmap", "main"))
        EXPECT_EQ(c.args, (std::vector<float>{0, 0, 400, 300, 1, 1, 0, 0, 400, 300}));

    // Invisible axes: drawn with the grid brush.
    e.editor->setText(e.pin("Axes"), u"00FF0000");
    e.clearCalls();
    e.render(400, 300);
    const auto again = e.calls("newSolidBrush");
    ASSERT_EQ(again.size(), 2u);
    const auto linesAgain = e.calls("drawLine");
    ASSERT_FALSE(linesAgain.empty());
    EXPECT_EQ(linesAgain[0].detail, again[0].detail);

    // Invisible gradient and grid: neither layer is built or drawn.
    for (const char* colour : COLOUR_PINS)
        e.editor->setText(e.pin(colour), colour == std::string_view("Trace") ? u"" : u"FFFFFF");
    e.clearCalls();
    e.render(400, 300);
    EXPECT_EQ(e.count("newOffscreenContext"), 0u);
    EXPECT_EQ(e.count("drawBitmap", "main"), 1u);  // the trace alone
    // An empty text restores the default.
    for (const char* colour : COLOUR_PINS) e.editor->setText(e.pin(colour), u"");
    e.clearCalls();
    e.render(400, 300);
    EXPECT_EQ(e.count("newOffscreenContext"), 2u);
}

// Which layers a render built anew: a layer is built just before it is drawn,
// so the main drawBitmap calls before a build give the layer's place.
std::set<std::string> rebuilt(const ScopeEditor& e, std::vector<std::string> names) {
    std::set<std::string> built;
    size_t drawn = 0;
    for (const auto& c : e.drawing.recording.calls()) {
        if (c.op == "drawBitmap" && c.target == "main") ++drawn;
        if ((c.op == "newOffscreenContext" && c.target == "main") || c.op == "newBitmap")
            built.insert(drawn < names.size() ? names[drawn] : "?");
    }
    return built;
}

struct InvalidationCase {
    std::string name;
    std::u16string moduleId;
    std::function<void(ScopeEditor&)> change;
    std::set<std::string> rebuilt;
    bool repaint;
};

class ScopeLayerInvalidation : public testing::TestWithParam<InvalidationCase> {};

TEST_P(ScopeLayerInvalidation, EachChangeDropsItsLayers) {
    const InvalidationCase& c = GetParam();
    ScopeEditor e(c.moduleId);
    if (c.moduleId == u"Plotter")
        e.span(-0.5f, 0.5f);
    else
        e.frame({{0.0f, 0.0f}, {0.1f, 0.1f}});
    e.render(400, 300);
    e.render(400, 300);
    const std::vector<std::string> names = c.moduleId == u"Plotter"
                                               ? std::vector<std::string>{"background", "plot"}
                                               : std::vector<std::string>{"background", "grid", "trace"};
    ASSERT_EQ(rebuilt(e, names).size(), names.size());  // the first render built them all
    e.clearCalls();
    e.editor->host().clearRecord();
    c.change(e);
    EXPECT_EQ(!e.editor->host().invalidations().empty(), c.repaint);
    e.clearCalls();
    const float w = c.name.starts_with("Size") ? (c.name == "SizeFraction" ? 400.5f : 401.0f) : 400.0f;
    e.render(w, 300);
    EXPECT_EQ(rebuilt(e, names), c.rebuilt);
    EXPECT_EQ(e.count("drawBitmap", "main"), names.size());
}

const std::set<std::string> NONE{}, ALL{"background", "grid", "trace"};
const std::set<std::string> LAYERS{"background", "grid"}, GRID_TRACE{"grid", "trace"}, TRACE{"trace"};

std::function<void(ScopeEditor&)> setFloat(const char* pin, float v) {
    return [=](ScopeEditor& e) { e.editor->setFloat(e.pin(pin), v); };
}
std::function<void(ScopeEditor&)> setText(const char* pin, std::u16string v) {
    return [=](ScopeEditor& e) { e.editor->setText(e.pin(pin), v); };
}
void nothing(ScopeEditor&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeLayerInvalidation,
    testing::Values(
        InvalidationCase{"RasterColour", u"Oscilloscope", setText("Trace", u"FFFF0000"), LAYERS, true},
        InvalidationCase{"RasterAxesColour", u"Oscilloscope", setText("Axes", u"FF0000FF"), LAYERS, true},
        InvalidationCase{"RasterRangeX", u"Oscilloscope", setFloat("RangeX", 3.0f), GRID_TRACE, true},
        InvalidationCase{"RasterRangeYRefused", u"Oscilloscope", setFloat("RangeY", 30.0f), GRID_TRACE, true},
        InvalidationCase{"RasterFrame", u"Oscilloscope",
                         [](ScopeEditor& e) {
                             e.frame({{0.2f, 0.0f}});
                         },
                         NONE, true},
        InvalidationCase{"RasterEmptyFrame", u"Oscilloscope", [](ScopeEditor& e) { e.frame({}); }, TRACE, true},
        InvalidationCase{"RasterPersistence", u"Oscilloscope", setFloat("Persistence", 5.0f), NONE, false},
        InvalidationCase{"VectorColour", u"Oscilloscope2", setText("BackgroundTop", u"FF102030"), LAYERS, true},
        InvalidationCase{"VectorRangeX", u"Oscilloscope2", setFloat("RangeX", 2.0f), GRID_TRACE, true},
        InvalidationCase{"VectorRangeYRefused", u"Oscilloscope2", setFloat("RangeY", 0.0f), GRID_TRACE, true},
        InvalidationCase{"VectorFrame", u"Oscilloscope2",
                         [](ScopeEditor& e) {
                             e.frame({{0.2f, 0.0f}});
                         },
                         TRACE, true},
        InvalidationCase{"VectorEmptyFrame", u"Oscilloscope2", [](ScopeEditor& e) { e.frame({}); }, TRACE, true},
        InvalidationCase{"VectorWidth", u"Oscilloscope2",
                         [](ScopeEditor& e) {
                             e.editor->setInt(e.pin("LineWidth"), 3);
                             e.editor->setBool(e.pin("Retrace"), true);
                             e.editor->setFloat(e.pin("Trail"), 0.5f);
                         },
                         NONE, false},
        InvalidationCase{"SizeRaster", u"Oscilloscope", nothing, ALL, false},
        InvalidationCase{"SizeVector", u"Oscilloscope2", nothing, ALL, false},
        InvalidationCase{"SizeFraction", u"Oscilloscope2", nothing, NONE, false},
        InvalidationCase{"PlotterColour", u"Plotter", setText("Plot", u"FF000000"), {"background"}, true},
        InvalidationCase{"PlotterFreeze", u"Plotter", [](ScopeEditor& e) { e.editor->setBool(e.pin("Freeze"), true); },
                         NONE, false},
        InvalidationCase{"SizePlotter", u"Plotter", nothing, {"background", "plot"}, false}),
    kvtest::NameMember{});

TEST(ScopeEditors, EveryDrawingObjectIsReleasedWithTheEditor) {
    for (const char16_t* id : {u"Oscilloscope", u"Oscilloscope2", u"Plotter"}) {
        ScopeEditor e(id);
        const bool plotter = id == std::u16string_view(u"Plotter");
        for (int i = 0; i < 3; ++i) {
            if (plotter)
                e.span(-0.5f, 0.5f);
            else
                e.frame({{-0.3f, 0.1f}, {0.0f, -0.2f}, {0.4f, 0.3f}});
            e.render(120, 80);
        }
        e.editor->setText(e.pin(plotter ? "Plot" : "Trace"), u"FF204060");
        if (!plotter) e.editor->setFloat(e.pin("RangeX"), 2.0f);
        e.render(121, 80);
        e.render(121, 80);
        EXPECT_GT(e.drawing.stats().live, 0);  // the cached layers
        e.drawing.bitmaps.clear();
        e.editor->releaseEditor();
        EXPECT_EQ(e.drawing.stats().live, 0)
            << "module " << std::string(id, id + std::char_traits<char16_t>::length(id));
    }
}

TEST(ScopeEditors, ViewsThatHoldNoPixelsDrawNothing) {
    for (const char16_t* id : {u"Oscilloscope", u"Oscilloscope2", u"Plotter"}) {
        ScopeEditor e(id);
        const mp::Ref<mp::IMpUnknown> target(e.drawing.newRenderHost(100, 100));
        for (const auto& rect : std::vector<mp_gui_api::DrawRect>{
                 {0, 0, NaN, 100}, {0, 0, 100, NaN}, {0, 0, -20, 100}, {0, 0, 1e9f, 1e9f}}) {
            if (id == std::u16string_view(u"Plotter"))
                e.span(-1.0f, 1.0f);
            else
                e.frame({{0.0f, 0.0f}, {0.1f, 0.1f}});
            e.editor->placeView(rect);
            EXPECT_EQ(e.editor->renderWith(target.get()), 0);
        }
        // Nothing reached the drawing context but refused requests for layers
        // and bitmaps; the editor recovers at the next usable size.
        for (const auto& c : e.drawing.recording.calls())
            EXPECT_TRUE(c.op == "newOffscreenContext" || c.op == "newBitmap") << c.text();
        e.clearCalls();
        EXPECT_EQ(e.render(100, 100), 0);
        EXPECT_GE(e.count("drawBitmap", "main"), 2u);
    }
}

TEST(ScopeEditors, ARenderHostWithoutDrawingContextChangesNothing) {
    kvhost::RecordingOptions options;
    options.failContext = true;
    ScopeEditor e(u"Oscilloscope", options);
    e.frame({{0.0f, 0.0f}});
    EXPECT_EQ(e.render(50, 50), 0);
    EXPECT_TRUE(e.drawing.recording.calls().empty());
    EXPECT_TRUE(e.drawing.bitmaps.empty());
}

}  // namespace
