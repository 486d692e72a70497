// The vector trace of "Oscilloscope2": one brush per segment from the newest
// point back, its alpha falling by the trail's step; segments that do not
// run rightwards only with retrace; the layer's size and placement.
#include <cmath>
#include <limits>

#include "framework/editor/Colour.h"
#include "tests/modules/scope/editor/ScopeEditorFixture.h"
#include "tests/support/TestNames.h"

using namespace scopetest;
using kvhost::DrawCall;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Lines the trace layer drew (the grid's are on another offscreen target).
std::vector<DrawCall> traceLines(const ScopeEditor& e) {
    const auto layers = e.calls("newOffscreenContext", "main");
    std::vector<DrawCall> lines;
    if (layers.size() != 3) return lines;  // background, grid, trace
    for (const auto& c : e.calls("drawLine"))
        if (c.target == "offscreen#3") lines.push_back(c);
    return lines;
}

void expectLine(const DrawCall& line, std::vector<float> expected) {
    ASSERT_EQ(line.args.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(line.args[i], expected[i], 1e-3) << line.text();
}

// Four points oldest first; at 400 x 300 with 6 V ranges they lie at
// x 100, 300, 200, 350 and y 150, 75, 225, 150.
const std::vector<ScopePoint> FOUR{{-0.3f, 0.0f}, {0.3f, 0.3f}, {0.0f, -0.3f}, {0.45f, 0.0f}};

TEST(VectorTrace, OneBrushPerSegmentAndOnlyRightwardSegments) {
    ScopeEditor e(u"Oscilloscope2");
    e.editor->setInt(e.pin("LineWidth"), 2);
    e.editor->setFloat(e.pin("Trail"), 1.0f);
    e.frame(FOUR);
    e.render();
    // The trace brushes come after the grid's two, in the trace colour.
    const auto brushes = e.calls("newSolidBrush", "main");
    ASSERT_EQ(brushes.size(), 5u);
    const float* t0 = linearOfCode();
    const float alphas[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};  // step 1 / ((n - 1) x trail)
    for (int j = 0; j < 3; ++j) {
        const auto& b = brushes[2 + j];
        EXPECT_EQ(b.args[0], 0.0f);
        EXPECT_EQ(b.args[1], t0[0xFF]);
        EXPECT_EQ(b.args[2], t0[0xB0]);
        EXPECT_NEAR(b.args[3], alphas[j], 1e-6) << "segment " << j;
    }
    // Newest to oldest; the middle segment runs leftwards and is left out.
    const auto lines = traceLines(e);
    ASSERT_EQ(lines.size(), 2u);
    expectLine(lines[0], {350, 150, 200, 225, 2});
    expectLine(lines[1], {300, 75, 100, 150, 2});
    EXPECT_EQ(lines[0].detail, brushes[2].detail);
    EXPECT_EQ(lines[1].detail, brushes[4].detail);
    // Brushes live only while their segment is drawn.
    e.drawing.bitmaps.clear();
    e.editor->releaseEditor();
    EXPECT_EQ(e.drawing.stats().live, 0);
}

TEST(VectorTrace, RetraceDrawsEverySegment) {
    ScopeEditor e(u"Oscilloscope2");
    e.editor->setInt(e.pin("LineWidth"), 1);
    e.editor->setBool(e.pin("Retrace"), true);
    e.frame(FOUR);
    e.render();
    const auto lines = traceLines(e);
    ASSERT_EQ(lines.size(), 3u);
    expectLine(lines[1], {200, 225, 300, 75, 1});
}

TEST(VectorTrace, VerticalSegmentsCountAsNotRightwards) {
    ScopeEditor e(u"Oscilloscope2");
    e.frame({{0.1f, -0.2f}, {0.1f, 0.2f}});
    e.render();
    EXPECT_TRUE(traceLines(e).empty());
    EXPECT_EQ(e.count("newSolidBrush", "main"), 3u);  // the segment's brush is still made
}

struct TrailCase {
    std::string name;
    int32_t points;
    float trail;
    std::vector<float> alphas;  // of the segments, newest first
};

class VectorTrail : public testing::TestWithParam<TrailCase> {};

TEST_P(VectorTrail, AlphaFallsByTheTrailsStep) {
    const TrailCase& c = GetParam();
    ScopeEditor e(u"Oscilloscope2");
    e.editor->setFloat(e.pin("Trail"), c.trail);
    std::vector<ScopePoint> points;
    for (int i = 0; i < c.points; ++i) points.push_back({-0.5f + 0.1f * i, 0.0f});  // rightwards
    e.frame(points);
    e.render();
    const auto brushes = e.calls("newSolidBrush", "main");
    ASSERT_EQ(brushes.size(), 2 + c.alphas.size());
    for (size_t j = 0; j < c.alphas.size(); ++j) EXPECT_NEAR(brushes[2 + j].args[3], c.alphas[j], 1e-6) << j;
    EXPECT_EQ(traceLines(e).size(), c.alphas.size());  // drawn at alpha 0 too
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorTrail,
    testing::Values(TrailCase{"Whole", 5, 1.0f, {1, 0.75f, 0.5f, 0.25f}},
                    TrailCase{"AboveOne", 5, 3.0f, {1, 0.75f, 0.5f, 0.25f}},
                    TrailCase{"Half", 5, 0.5f, {1, 0.5f, 0, 0}}, TrailCase{"Zero", 5, 0.0f, {1, 0, 0, 0}},
                    TrailCase{"TooShort", 5, 0.2f, {1, 0, 0, 0}}, TrailCase{"Negative", 4, -1.0f, {1, 0, 0}},
                    TrailCase{"NaN", 5, NaN, {1, 0.75f, 0.5f, 0.25f}}, TrailCase{"OnePoint", 1, 1.0f, {}}),
    kvtest::NameMember{});

TEST(VectorTrace, AnEmptyFrameLeavesATransparentLayer) {
    ScopeEditor e(u"Oscilloscope2");
    e.frame(FOUR);
    e.render();
    e.frame({});
    e.clearCalls();
    e.render();
    ASSERT_EQ(e.count("newOffscreenContext"), 1u);
    EXPECT_EQ(e.count("clearTo"), 1u);
    EXPECT_EQ(e.count("drawLine"), 0u);
    EXPECT_EQ(e.count("drawBitmap", "main"), 3u);
}

TEST(VectorTrace, SegmentsWithUnusablePointsAreLeftOut) {
    ScopeEditor e(u"Oscilloscope2");
    e.editor->setBool(e.pin("Retrace"), true);
    e.frame({{-0.3f, 0.0f}, {NaN, 0.0f}, {0.0f, 0.0f}, {0.1f, 3e38f}, {0.3f, 0.0f}});
    e.render();
    // Four brushes; only the segments with finite ends on both sides: none
    // touches the NaN point, and 3e38 x 10 / 6 overflows to infinity.
    EXPECT_EQ(e.count("newSolidBrush", "main"), 6u);
    EXPECT_TRUE(traceLines(e).empty());
    e.frame({{-0.3f, 0.0f}, {NaN, 0.0f}, {0.0f, 0.0f}, {0.3f, 1e10f}, {0.3f, 0.0f}});
    e.clearCalls();
    e.render();
    // Huge but finite ends are the host's to clip.
    ASSERT_EQ(e.count("drawLine"), 2u);
}

TEST(VectorTrace, WidthAndRetraceApplyFromTheNextFrame) {
    ScopeEditor e(u"Oscilloscope2");
    e.frame(FOUR);
    e.render();
    ASSERT_FALSE(e.calls("drawLine").empty());
    EXPECT_EQ(e.calls("drawLine").back().args[4], 0.0f);  // width 0 passes 0.0
    e.editor->setInt(e.pin("LineWidth"), 4);
    e.editor->setBool(e.pin("Retrace"), true);
    e.clearCalls();
    e.render();
    EXPECT_EQ(e.count("drawLine"), 0u);  // the cached layer is drawn as it was
    e.frame(FOUR);
    e.clearCalls();
    e.render();
    const auto lines = e.calls("drawLine");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_EQ(l.args[4], 4.0f);
}

TEST(VectorTrace, TheTraceLayerCoversTheView) {
    ScopeEditor e(u"Oscilloscope2");
    e.frame(FOUR);
    e.render(250.5f, 120.25f);
    const auto layers = e.calls("newOffscreenContext", "main");
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[2].args, (std::vector<float>{250.5f, 120.25f}));
    // x = 0.45 (4.5 V of 6) lies at (0.75 + 1) x 125.25.
    const auto lines = traceLines(e);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines[0].args[0], 1.75f * 125.25f, 1e-3);
}

}  // namespace
