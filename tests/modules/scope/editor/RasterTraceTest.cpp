// The raster phosphor trace of "Oscilloscope": pixel packing for every pixel
// layout, where points land at the edges, the fade per frame, the alpha that
// falls from point to point (the oldest point wins a shared pixel), and
// frames that are empty, skipped, replaced or unusable.
#include <cmath>
#include <limits>
#include <optional>

#include "tests/modules/scope/editor/ScopeEditorFixture.h"
#include "tests/support/TestNames.h"

using namespace scopetest;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// On 400 x 300 with the default ranges (6 V) the view's centre (0, 0) is
// row int(299 x 0.5) = 149, column int(399 x 0.5) = 199.
constexpr int32_t MID_ROW = 149, MID_COL = 199;

// The default trace colour FF00FFB0 at full alpha, B,G,R,A.
constexpr Pixel TRACE_BGRA{175, 254, 0, 255};

kvhost::RecordingOptions layout(int32_t code) {
    kvhost::RecordingOptions o;
    o.pixelLayout = code;
    return o;
}

struct LayoutCase {
    std::string name;
    int32_t layout;
    std::u16string colour;
    Pixel expected;
};

class RasterPacking : public testing::TestWithParam<LayoutCase> {};

TEST_P(RasterPacking, ChannelsLieInTheLayoutsOrder) {
    const LayoutCase& c = GetParam();
    ScopeEditor e(u"Oscilloscope", layout(c.layout));
    e.editor->setText(e.pin("Trace"), c.colour);
    e.frame({{0.0f, 0.0f}});
    e.render();
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), c.expected);
    EXPECT_EQ(e.litPixels(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RasterPacking,
    testing::Values(LayoutCase{"ARGB", 0, u"", {255, 0, 254, 175}}, LayoutCase{"RGBA", 1, u"", {0, 254, 175, 255}},
                    LayoutCase{"ABGR", 2, u"", {255, 175, 254, 0}}, LayoutCase{"BGRA", 3, u"", TRACE_BGRA},
                    LayoutCase{"BGRA4", 4, u"", TRACE_BGRA}, LayoutCase{"Other", 5, u"", {255, 175, 254, 0}},
                    LayoutCase{"Negative", -1, u"", {255, 175, 254, 0}},
                    // Half-transparent red: channel bytes are premultiplied, (255 x 128) >> 8.
                    LayoutCase{"HalfRedBGRA", 3, u"80FF0000", {0, 0, 127, 128}},
                    LayoutCase{"HalfRedARGB", 0, u"80FF0000", {128, 127, 0, 0}}),
    kvtest::NameMember{});

// Every 8-bit code of a colour text comes back as itself from the linear
// colour: a channel byte at full alpha is (code x 255) >> 8.
TEST(RasterPacking, EveryCodeComesBack) {
    ScopeEditor e(u"Oscilloscope");
    for (int code = 0; code < 256; ++code) {
        char16_t text[9];
        const char* hex = "0123456789ABCDEF";
        text[0] = u'F', text[1] = u'F';
        for (int i = 0; i < 3; ++i) text[2 + 2 * i] = hex[code >> 4], text[3 + 2 * i] = hex[code & 15];
        text[8] = 0;
        e.editor->setText(e.pin("Trace"), text);
        e.frame({{0.0f, 0.0f}});
        e.render(8, 8);
        const uint8_t b = static_cast<uint8_t>((code * 255) >> 8);
        ASSERT_EQ(e.pixel(3, 3, 8), (Pixel{b, b, b, 255})) << "code " << code;
    }
}

struct EdgeCase {
    std::string name;
    ScopePoint point;
    std::optional<std::pair<int32_t, int32_t>> at;  // row, column; none: not plotted
};

class RasterEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(RasterEdges, PointsLandInEdgePixelsOrNowhere) {
    const EdgeCase& c = GetParam();
    ScopeEditor e(u"Oscilloscope");
    e.frame({c.point});
    e.render();
    if (c.at) {
        EXPECT_EQ(e.pixel(c.at->first, c.at->second), TRACE_BGRA);
        EXPECT_EQ(e.litPixels(), 1u);
    } else {
        EXPECT_EQ(e.litPixels(), 0u);
    }
}

// 0.6 in audio units is 6 V, the edge of the default range.
INSTANTIATE_TEST_SUITE_P(
    Points, RasterEdges,
    testing::Values(EdgeCase{"Right", {0.6f, 0.0f}, {{MID_ROW, 399}}}, EdgeCase{"Left", {-0.6f, 0.0f}, {{MID_ROW, 0}}},
                    EdgeCase{"Top", {0.0f, 0.6f}, {{0, MID_COL}}}, EdgeCase{"Bottom", {0.0f, -0.6f}, {{299, MID_COL}}},
                    // Just beyond the left or top edge truncates into column or row 0.
                    EdgeCase{"JustLeft", {-0.602f, 0.0f}, {{MID_ROW, 0}}},
                    EdgeCase{"JustAbove", {0.0f, 0.602f}, {{0, MID_COL}}},
                    EdgeCase{"JustRight", {0.601f, 0.0f}, {{MID_ROW, 399}}}, EdgeCase{"BeyondLeft", {-0.61f, 0.0f}, {}},
                    EdgeCase{"BeyondRight", {0.61f, 0.0f}, {}}, EdgeCase{"BeyondBottom", {0.0f, -0.61f}, {}},
                    EdgeCase{"XNaN", {NaN, 0.0f}, {}}, EdgeCase{"YNaN", {0.0f, NaN}, {}},
                    EdgeCase{"XInf", {INF, 0.0f}, {}}, EdgeCase{"XMinusInf", {-INF, 0.0f}, {}},
                    EdgeCase{"YMinusInf", {0.0f, -INF}, {}}, EdgeCase{"Huge", {1e30f, -1e30f}, {}},
                    EdgeCase{"Largest", {3.4e38f, 3.4e38f}, {}}),
    kvtest::NameMember{});

struct FadeCase {
    std::string name;
    float persistence;
    int32_t points;
    int32_t fade;
};

class RasterFade : public testing::TestWithParam<FadeCase> {};

// A lit pixel, then a frame of points that all fall outside the view: every
// byte of the pixel drops by the fade, down to 0.
TEST_P(RasterFade, EveryByteDropsByTheFade) {
    const FadeCase& c = GetParam();
    ScopeEditor e(u"Oscilloscope");
    e.frame({{0.0f, 0.0f}});
    e.render();
    ASSERT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);
    e.editor->setFloat(e.pin("Persistence"), c.persistence);
    e.frame(std::vector<ScopePoint>(c.points, ScopePoint{5.0f, 5.0f}));
    e.render();
    auto faded = [&](uint8_t b) { return static_cast<uint8_t>(b > c.fade ? b - c.fade : 0); };
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL),
              (Pixel{faded(TRACE_BGRA.b0), faded(TRACE_BGRA.b1), faded(TRACE_BGRA.b2), faded(TRACE_BGRA.b3)}));
    EXPECT_EQ(e.drawing.bitmaps.size(), 1u);  // the same bitmap throughout
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterFade,
                         testing::Values(
                             // At 44.1 kHz (1470 points a frame) persistence 1000 fades 37 per frame.
                             FadeCase{"Slow", 1000.0f, 1470, 37}, FadeCase{"HundredPoints", 100.0f, 100, 25},
                             FadeCase{"Glacial", 1e6f, 1470, 0}, FadeCase{"Fast", 10.0f, 1470, 255},
                             FadeCase{"Zero", 0.0f, 1, 255},
                             // Persistence below 0 or NaN counts as 0: the bitmap clears.
                             FadeCase{"Negative", -1.0f, 1, 255}, FadeCase{"SlightlyNegative", -0.05f, 1, 255},
                             FadeCase{"NaN", NaN, 1, 255}, FadeCase{"MinusInfinite", -INF, 1, 255},
                             // An infinite persistence, like the largest finite one, never fades.
                             FadeCase{"Infinite", INF, 1470, 0},
                             FadeCase{"Largest", std::numeric_limits<float>::max(), 1470, 0}),
                         kvtest::NameMember{});

// Persistence 0.3 gives the step 1 / (10 x 0.3 + 1) = 0.25 per older point.
TEST(RasterAlpha, FallsFromTheNewestPointAndTheOldestWins) {
    ScopeEditor e(u"Oscilloscope");
    e.editor->setFloat(e.pin("Persistence"), 0.3f);
    // Oldest first: columns 100, 150, 250 and the newest at the centre.
    auto x = [](int col) { return (col + 0.5f) / 399.0f * 2.0f * 0.6f - 0.6f; };
    e.frame({{x(100), 0.0f}, {x(150), 0.0f}, {x(250), 0.0f}, {0.0f, 0.0f}});
    e.render();
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);  // alpha 1
    EXPECT_EQ(e.pixel(MID_ROW, 250), (Pixel{131, 190, 0, 191}));
    EXPECT_EQ(e.pixel(MID_ROW, 150), (Pixel{87, 126, 0, 127}));
    EXPECT_EQ(e.pixel(MID_ROW, 100), (Pixel{43, 62, 0, 63}));
    EXPECT_EQ(e.litPixels(), 4u);

    // Where points share a pixel, the oldest (dimmest) is stored last.
    e.frame({{0.0f, 0.0f}, {x(250), 0.0f}, {0.0f, 0.0f}});
    e.render();
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), (Pixel{87, 126, 0, 127}));
    EXPECT_EQ(e.pixel(MID_ROW, 250), (Pixel{131, 190, 0, 191}));
}

// Infinite persistence: every point of a frame keeps the trace's alpha, and
// the points of earlier frames stay.
TEST(RasterAlpha, InfinitePersistenceKeepsEveryPoint) {
    ScopeEditor e(u"Oscilloscope");
    e.editor->setFloat(e.pin("Persistence"), INF);
    e.frame({{0.3f, 0.3f}});
    e.render();
    e.frame({{0.0f, 0.0f}, {-0.3f, 0.0f}, {0.1f, 0.1f}});
    e.render();
    EXPECT_EQ(e.litPixels(), 4u);
    for (const auto& [row, col] :
         {std::pair{74, 299}, std::pair{MID_ROW, MID_COL}, std::pair{MID_ROW, 99}, std::pair{124, 232}})
        EXPECT_EQ(e.pixel(row, col), TRACE_BGRA) << row << "," << col;
}

TEST(RasterAlpha, PersistenceZeroLeavesOneDot) {
    ScopeEditor e(u"Oscilloscope");
    e.frame({{0.3f, 0.3f}});
    e.render();
    e.frame({{0.0f, 0.0f}, {-0.3f, 0.0f}, {0.0f, 0.0f}, {0.1f, 0.1f}});
    e.render();
    // The older points are stored with alpha 0 over the newest's pixel.
    EXPECT_EQ(e.litPixels(), 1u);
    EXPECT_EQ(e.pixel(124, 232), TRACE_BGRA);  // the newest, (0.1, 0.1): 1 V of 6 V
}

TEST(RasterFrames, AnEmptyFrameStartsAFreshBitmap) {
    ScopeEditor e(u"Oscilloscope");
    e.frame({{0.0f, 0.0f}});
    e.render();
    ASSERT_EQ(e.drawing.bitmaps.size(), 1u);
    e.editor->setPin(e.pin("Frame"), std::vector<uint8_t>(7, 0xFF));  // fewer bytes than a point: empty
    e.clearCalls();
    e.render();
    ASSERT_EQ(e.drawing.bitmaps.size(), 2u);
    EXPECT_EQ(e.litPixels(), 0u);
    EXPECT_EQ(e.count("drawBitmap", "main"), 3u);  // drawn, transparent

    // A remainder beyond whole points is ignored.
    std::vector<uint8_t> bytes = frameBytes({{0.0f, 0.0f}});
    bytes.resize(12, 0x7F);
    e.editor->setPin(e.pin("Frame"), bytes);
    e.render();
    EXPECT_EQ(e.litPixels(), 1u);
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);
}

TEST(RasterFrames, OnlyTheLastFrameBeforeARenderIsPlotted) {
    ScopeEditor e(u"Oscilloscope");
    e.editor->setFloat(e.pin("Persistence"), 1000.0f);
    e.frame({{0.3f, 0.0f}});
    e.frame({{0.0f, 0.0f}});
    e.render();
    EXPECT_EQ(e.litPixels(), 1u);
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);
    // A render without a new frame plots nothing again and fades nothing.
    e.render();
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);
}

// The host may store a new blob (receivePinValue) before it raises the pin's
// event: the render plots the blob the pin holds then, never the bytes of a
// blob that was replaced.
TEST(RasterFrames, TheFrameIsReadFromThePinAtRenderTime) {
    ScopeEditor e(u"Oscilloscope");
    e.frame(std::vector<ScopePoint>(50, ScopePoint{0.3f, 0.3f}));
    const auto replacement = frameBytes({{0.0f, 0.0f}});
    ASSERT_EQ(e.editor->editor()->receivePinValue(e.pin("Frame"), 0, static_cast<int32_t>(replacement.size()),
                                                  replacement.data()),
              0);
    e.render();
    EXPECT_EQ(e.litPixels(), 1u);
    EXPECT_EQ(e.pixel(MID_ROW, MID_COL), TRACE_BGRA);
}

TEST(RasterFrames, ARangeChangeClearsTheAfterglow) {
    ScopeEditor e(u"Oscilloscope");
    e.frame({{0.0f, 0.0f}});
    e.render();
    e.editor->setFloat(e.pin("RangeX"), 3.0f);  // x: 3 V spans the half width
    e.render();
    EXPECT_EQ(e.litPixels(), 0u);
    e.frame({{0.3f, 0.0f}});
    e.render();
    EXPECT_EQ(e.pixel(MID_ROW, 399), TRACE_BGRA);
    EXPECT_EQ(e.litPixels(), 1u);
}

TEST(RasterFrames, WithoutALockOrABitmapNothingIsPlotted) {
    kvhost::RecordingOptions noLock;
    noLock.failLock = true;
    ScopeEditor locked(u"Oscilloscope", noLock);
    locked.frame({{0.0f, 0.0f}});
    locked.render();
    EXPECT_EQ(locked.litPixels(), 0u);
    EXPECT_EQ(locked.count("drawBitmap", "main"), 3u);  // drawn unchanged

    kvhost::RecordingOptions noBitmap;
    noBitmap.failBitmap = true;
    ScopeEditor bare(u"Oscilloscope", noBitmap);
    bare.frame({{0.0f, 0.0f}});
    EXPECT_EQ(bare.render(), 0);
    EXPECT_EQ(bare.count("drawBitmap", "main"), 0u);
}

}  // namespace
