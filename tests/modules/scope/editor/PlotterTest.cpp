// The editor of "Plotter": spans arrive as processor messages and become
// columns of the scrolling raster plot, with soft ends; freezing, hidden
// plots, messages that do not carry a span, and the background layer with its
// 21 grid lines.
#include <cmath>
#include <limits>

#include "tests/modules/scope/editor/ScopeEditorFixture.h"

using namespace scopetest;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t W = 10, H = 100;

// The default plot colour 80000000: black at alpha 128/255.
constexpr Pixel PLOT{0, 0, 0, 128};

class PlotterView : public testing::Test {
protected:
    explicit PlotterView(kvhost::RecordingOptions options = {}) : e(u"Plotter", options) {}
    void render() { ASSERT_EQ(e.render(W, H), 0); }
    Pixel at(int32_t row, int32_t col = W - 1) const { return e.pixel(row, col, W); }
    // Rows of a column that are not all zero.
    std::vector<int32_t> litRows(int32_t col = W - 1) const {
        std::vector<int32_t> rows;
        for (int32_t r = 0; r < H; ++r)
            if (!(at(r, col) == CLEAR)) rows.push_back(r);
        return rows;
    }
    static std::vector<int32_t> rows(int32_t from, int32_t to) {
        std::vector<int32_t> r;
        for (int32_t i = from; i <= to; ++i) r.push_back(i);
        return r;
    }
    ScopeEditor e;
};

TEST_F(PlotterView, ASpanBecomesABarInTheLastColumn) {
    EXPECT_EQ(e.span(-0.5f, 0.5f), -1);  // taken, answered -1 all the same
    render();
    // yBot 75, yTop 25: rows 25 to 75, the row above at full alpha (the top
    // end has no fraction), the row below at alpha code 0.
    EXPECT_EQ(litRows(), rows(24, 75));
    for (int32_t r = 24; r <= 75; ++r) EXPECT_EQ(at(r), PLOT) << r;
    for (int32_t c = 0; c < W - 1; ++c) EXPECT_TRUE(litRows(c).empty());
}

TEST_F(PlotterView, ColumnsScrollLeftWithSoftEnds) {
    e.editor->setText(e.pin("Plot"), u"FF2040C0");
    e.span(-0.5f, 0.5f);
    render();
    // yBot = 50 + 10.3 = 60.3, yTop = 50 - 20.55 = 29.45.
    e.span(-0.206f, 0.411f);
    render();
    EXPECT_EQ(litRows(W - 2), rows(24, 75));
    EXPECT_EQ(at(50, W - 2), (Pixel{191, 63, 31, 255}));
    EXPECT_EQ(litRows(), rows(28, 61));
    EXPECT_EQ(at(29), (Pixel{191, 63, 31, 255}));
    EXPECT_EQ(at(60), (Pixel{191, 63, 31, 255}));
    // Row 28: alpha code int(0.55 x 255) = 140; row 61: int(0.3 x 255) = 76.
    EXPECT_EQ(at(28), (Pixel{(192 * 140) >> 8, (64 * 140) >> 8, (32 * 140) >> 8, 140}));
    EXPECT_EQ(at(61), (Pixel{(192 * 76) >> 8, (64 * 76) >> 8, (32 * 76) >> 8, 76}));
    EXPECT_TRUE(litRows(W - 3).empty());
}

TEST_F(PlotterView, SpansBeyondThePlotMarkItsEdges) {
    e.span(1.5f, 2.0f);  // wholly above
    render();
    EXPECT_EQ(litRows(), rows(0, 0));
    e.span(-3.0f, -2.0f);  // wholly below: the last row and, the height being whole, the row above
    render();
    EXPECT_EQ(litRows(), rows(98, 99));
    EXPECT_EQ(at(98), PLOT);
    e.span(-INFINITY, INFINITY);
    render();
    EXPECT_EQ(litRows(), rows(0, 99));
    e.span(NaN, 0.5f);  // no usable bottom: an empty column, the chart still scrolls
    render();
    EXPECT_TRUE(litRows().empty());
    EXPECT_EQ(litRows(W - 2), rows(0, 99));
}

TEST_F(PlotterView, OneColumnPerRenderFromTheLastSpan) {
    e.span(-0.5f, 0.5f);
    e.span(0.0f, 0.2f);
    render();
    EXPECT_EQ(litRows(), rows(39, 50));
    EXPECT_TRUE(litRows(W - 2).empty());
    render();  // no span since: nothing added
    EXPECT_EQ(litRows(), rows(39, 50));
}

TEST_F(PlotterView, FreezingDiscardsSpansAndKeepsThePicture) {
    e.span(-0.5f, 0.5f);
    render();
    e.editor->host().clearRecord();
    e.editor->setBool(e.pin("Freeze"), true);
    EXPECT_TRUE(e.editor->host().invalidations().empty());  // freezing repaints nothing
    e.span(0.0f, 0.2f);
    render();
    EXPECT_EQ(litRows(), rows(24, 75));
    e.editor->setBool(e.pin("Freeze"), false);
    render();  // the span that came while frozen is gone
    EXPECT_EQ(litRows(), rows(24, 75));
    e.span(0.0f, 0.2f);
    render();
    EXPECT_EQ(litRows(), rows(39, 50));
    EXPECT_EQ(litRows(W - 2), rows(24, 75));
}

TEST_F(PlotterView, MessagesThatCarryNoSpanAreIgnored) {
    const float span[2] = {-0.5f, 0.5f};
    EXPECT_EQ(e.editor->deliverProcessorMessage(0, 4, span), -1);  // shorter than a span
    EXPECT_EQ(e.editor->deliverProcessorMessage(0, 0, span), -1);
    EXPECT_EQ(e.editor->deliverProcessorMessage(0, -8, span), -1);
    EXPECT_EQ(e.editor->deliverProcessorMessage(0, 8, nullptr), -1);
    EXPECT_EQ(e.editor->deliverProcessorMessage(1, 8, span), -1);  // another id
    EXPECT_TRUE(e.editor->host().invalidations().empty());
    render();
    EXPECT_TRUE(litRows().empty());
    const float longer[3] = {-0.5f, 0.5f, 7.0f};  // a longer message carries a span
    e.editor->deliverProcessorMessage(0, 12, longer);
    render();
    EXPECT_EQ(litRows(), rows(24, 75));
}

TEST_F(PlotterView, AHiddenPlotMakesNoBitmapAndDropsSpans) {
    e.editor->setText(e.pin("Plot"), u"00000000");
    e.span(-0.5f, 0.5f);
    e.clearCalls();
    render();
    EXPECT_TRUE(e.drawing.bitmaps.empty());
    EXPECT_EQ(e.count("drawBitmap", "main"), 1u);  // the background alone
    e.editor->setText(e.pin("Plot"), u"");
    render();
    ASSERT_EQ(e.drawing.bitmaps.size(), 1u);
    EXPECT_TRUE(litRows().empty());
}

TEST_F(PlotterView, BackgroundGradientAndTwentyOneGridLines) {
    render();
    const auto gradients = e.calls("newLinearBrush", "main");
    ASSERT_EQ(gradients.size(), 1u);
    EXPECT_EQ(gradients[0].args, (std::vector<float>{0, 0, 0, H - 1}));
    const auto fills = e.calls("fillRect");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].args, (std::vector<float>{0, 0, W - 1, H - 1}));
    const auto lines = e.calls("drawLine");
    ASSERT_EQ(lines.size(), 21u);
    for (int k = 0; k < 21; ++k) {
        const float y = 0.05f * k * H - 1.0f;  // k = 0 lies above the view, k = 20 on its last row
        EXPECT_NEAR(lines[k].args[1], y, 1e-4);
        EXPECT_EQ(lines[k].args[0], 0.0f);
        EXPECT_EQ(lines[k].args[2], W - 1.0f);
        EXPECT_EQ(lines[k].args[3], lines[k].args[1]);
        EXPECT_EQ(lines[k].args[4], 1.0f);
    }
    // A colour change rebuilds the background only; the chart is kept.
    e.span(-0.5f, 0.5f);
    render();
    e.editor->setText(e.pin("Grid"), u"00000000");  // no grid
    e.clearCalls();
    render();
    EXPECT_EQ(e.count("drawLine"), 0u);
    EXPECT_EQ(e.count("fillRect"), 1u);
    EXPECT_EQ(e.drawing.bitmaps.size(), 1u);
    EXPECT_EQ(litRows(), rows(24, 75));
}

TEST(Plotter, ThePixelLayoutIsNotAsked) {
    kvhost::RecordingOptions argb;
    argb.pixelLayout = 0;
    ScopeEditor e(u"Plotter", argb);
    e.editor->setText(e.pin("Plot"), u"FF2040C0");
    e.span(-0.5f, 0.5f);
    e.render(W, H);
    EXPECT_EQ(e.pixel(50, W - 1, W), (Pixel{191, 63, 31, 255}));  // B,G,R,A all the same
}

TEST(Plotter, NarrowAndFractionalViewsStayInside) {
    ScopeEditor one(u"Plotter");
    one.span(-0.5f, 0.5f);
    one.render(1, H);
    one.span(-1.0f, 1.0f);
    one.render(1, H);
    EXPECT_EQ(one.litPixels(), static_cast<size_t>(H));

    // 100.5 high: 100 rows. yBot = 50.25 + 50.25 x 0.995 is at row 100, past the last.
    ScopeEditor tall(u"Plotter");
    tall.span(-0.995f, 1.0f);
    tall.render(W, 100.5f);
    EXPECT_EQ(tall.litPixels(), static_cast<size_t>(H));
    tall.span(-2.0f, -1.5f);  // wholly below: the bar ends on the last row
    tall.render(W, 100.5f);
    EXPECT_EQ(tall.pixel(99, W - 1, W), PLOT);
}

}  // namespace
