// The marker overlay of SamplerModules.kvx ("WavMarker" and "WavMarkerC")
// driven as the host drives it: pins from the host-side description, a style
// sheet served by the editor host, views rendered on the recording context
// (text measures 0.5 x size per byte by size) and pointer input through the
// editor's graphics interface. One picture is drawn by Cairo and written as
// a PNG file in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/RecordingDrawing.h"
#include "tests/support/EditorPins.h"
#include "tests/support/TestPaths.h"

namespace {

using kvhost::CaptureCall;
using kvhost::DrawCall;
using mp_gui_api::DrawPoint;

// The marker's editor pins, by their described names.
const int32_t VIEW_START = kvtest::describedEditorPin("SamplerModules", "WavMarker", "ViewStart");
const int32_t VIEW_LENGTH = kvtest::describedEditorPin("SamplerModules", "WavMarker", "ViewLength");
const int32_t SAMPLE_COUNT = kvtest::describedEditorPin("SamplerModules", "WavMarker", "SampleCount");
const int32_t POSITION = kvtest::describedEditorPin("SamplerModules", "WavMarker", "Position");
const int32_t CAPTION = kvtest::describedEditorPin("SamplerModules", "WavMarker", "Caption");
const int32_t STYLE = kvtest::describedEditorPin("SamplerModules", "WavMarker", "Style");
const int32_t BOX_ON_LEFT = kvtest::describedEditorPin("SamplerModules", "WavMarker", "BoxOnLeft");
const int32_t DRAGGING = kvtest::describedEditorPin("SamplerModules", "WavMarker", "Dragging");
const int32_t COLOUR_A = kvtest::describedEditorPin("SamplerModules", "WavMarker", "ColourA");
const int32_t COLOUR_B = kvtest::describedEditorPin("SamplerModules", "WavMarker", "ColourB");

// "normal" is Verdana 10 (legacy sizing: asked for as it is), so a caption
// of n bytes makes a box of 5n + 2 by 12.
constexpr const char* SHEET =
    "FONT_CATEGORY normal\n"
    "font-family Verdana\n"
    "font-size 10\n"
    "FONT_CATEGORY big\n"
    "font-family Georgia\n"
    "font-size 20\n";

const std::vector<kvhost::EditorPinDescription>& descriptionPins(const std::string& id) {
    static const auto all = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    return all.at(id);
}

// One marker editor on the recording backend, with the description's start
// values and a style sheet; the caption is "Start" unless a test sets another.
class Marker {
public:
    explicit Marker(const std::string& id = "WavMarker", kvhost::RecordingOptions options = {})
        : drawing(std::move(options)) {
        editor = std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("SamplerModules").factory(),
                                                          std::u16string(id.begin(), id.end()), descriptionPins(id),
                                                          &drawing);
        editor->host().addResource("global", "ImageMeta", "memory:marker-sheet", SHEET);
        editor->setText(CAPTION, u"Start");
    }
    ~Marker() {
        editor->releaseEditor();
        EXPECT_EQ(drawing.liveObjects(), 0) << "a drawing object outlived the editor";
    }

    void view(int32_t start, int32_t length, int32_t count, int32_t position) {
        editor->setInt(VIEW_START, start);
        editor->setInt(VIEW_LENGTH, length);
        editor->setInt(SAMPLE_COUNT, count);
        editor->setInt(POSITION, position);
    }
    int32_t render(float w = 200.0f, float h = 100.0f) { return editor->render(w, h); }
    int32_t contains(float x, float y) { return editor->graphics()->containsPoint(DrawPoint{x, y}); }

    std::vector<DrawCall> calls(std::string_view op) const {
        std::vector<DrawCall> found;
        for (const auto& c : drawing.calls())
            if (c.op == op) found.push_back(c);
        return found;
    }
    // The destination left edge of the one drawBitmap of the last render, or
    // NaN when the marker was not drawn.
    float drawnLeft() const {
        const auto bitmaps = calls("drawBitmap");
        return bitmaps.size() == 1 ? bitmaps[0].args[0] : std::numeric_limits<float>::quiet_NaN();
    }
    std::vector<int32_t> sentInts(int32_t pin) const {
        std::vector<int32_t> out;
        for (const auto& v : editor->host().pinValues())
            if (v.pin == pin && v.bytes.size() == 4) {
                int32_t i;
                std::memcpy(&i, v.bytes.data(), 4);
                out.push_back(i);
            }
        return out;
    }
    std::vector<bool> sentBools(int32_t pin) const {
        std::vector<bool> out;
        for (const auto& v : editor->host().pinValues())
            if (v.pin == pin && v.bytes.size() == 1) out.push_back(v.bytes[0] != 0);
        return out;
    }

    kvhost::RecordingDrawing drawing;
    std::unique_ptr<kvhost::EditorInstance> editor;
};

void expectColour(const std::vector<float>& args, const std::vector<float>& rgba) {
    ASSERT_EQ(args.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(args[i], rgba[i], 1e-6) << "component " << i;
}

TEST(WavMarker, BothIdsAreTheMarker) {
    for (const char* id : {"WavMarker", "WavMarkerC"}) {
        Marker m(id);
        ASSERT_TRUE(m.editor->draws()) << id;
        m.view(0, 100, 1000, 50);
        ASSERT_EQ(m.render(), 0);
        EXPECT_FLOAT_EQ(m.drawnLeft(), 100.0f) << id;
        EXPECT_EQ(m.editor->pinIndex("ColourB"), COLOUR_B);
    }
}

// markerX from the view values, seen as the image's destination: markerX on
// the right of the line, markerX + 2 - boxWidth (27) on the left.
TEST(WavMarker, PositionInTheView) {
    struct Case {
        const char* what;
        int32_t start, length, count, position;
        float width;
        bool left;
        float drawnLeft;  // NaN: not drawn
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"box on the right", 0, 100, 1000, 50, 200, false, 100},
        {"box on the left: one sample further", 0, 100, 1000, 50, 200, true, 102 + 2 - 27},
        {"last sample of a view at the end", 900, 100, 1000, 999, 100, false, 98},
        {"position beyond the sample", 900, 100, 1000, 5000, 100, false, 98},
        {"negative position counts as 0", 0, 100, 1000, -7, 200, false, 0},
        {"negative start counts as 0", -50, 100, 1000, 50, 200, false, 100},
        {"no samples", 0, 100, 0, 50, 200, false, none},
        {"view of one sample", 0, 1, 1000, 0, 200, false, none},
        {"view past the sample", 950, 100, 1000, 960, 200, false, none},
        {"start + length past 2^31", INT32_MAX, 2, INT32_MAX, 0, 200, false, none},
        {"right of the view", 0, 100, 1000, 500, 200, false, none},
        {"left of the view", 500, 100, 1000, 10, 200, false, none},
        {"box reaching in from the left", 100, 100, 1000, 90, 200, false, -20},
        {"left box reaching in from the right", 0, 100, 1000, 110, 200, true, 222 + 2 - 27},
    };
    Marker m;
    for (const Case& c : cases) {
        m.editor->setBool(BOX_ON_LEFT, c.left);
        m.view(c.start, c.length, c.count, c.position);
        m.drawing.clearCalls();
        ASSERT_EQ(m.render(c.width, 100.0f), 0) << c.what;
        if (std::isnan(c.drawnLeft)) {
            EXPECT_EQ(m.calls("drawBitmap").size(), 0u) << c.what;
            continue;
        }
        ASSERT_EQ(m.calls("drawBitmap").size(), 1u) << c.what;
        const auto args = m.calls("drawBitmap")[0].args;
        EXPECT_EQ(args, (std::vector<float>{c.drawnLeft, 0, c.drawnLeft + 26, 99, 1, 1, 0, 0, 26, 99})) << c.what;
        const auto clips = m.calls("pushClipRect");
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].args, (std::vector<float>{0, 0, c.width, 100}));
        EXPECT_EQ(m.calls("popClipRect").size(), 1u);
    }
}

// The cached image: box of colour A with the caption in colour B, the line
// on the box's outer edge; made again only when what it shows changes.
TEST(WavMarker, ImageIsCachedUntilItsLookChanges) {
    Marker m;
    m.view(0, 100, 1000, 50);
    ASSERT_EQ(m.render(), 0);
    const auto contexts = m.calls("newOffscreenContext");
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].args, (std::vector<float>{27, 100}));
    const auto boxes = m.calls("fillRect");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].args, (std::vector<float>{0, 0, 26, 11}));
    const auto text = m.calls("drawUtf8Text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].args, (std::vector<float>{1, 1, 26, 10, 0}));
    EXPECT_EQ(text[0].detail.substr(0, 6), "Start ");
    const auto lines = m.calls("drawLine");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<float>{0, 0, 0, 99, 2}));
    const auto brushes = m.calls("newSolidBrush");
    ASSERT_EQ(brushes.size(), 2u);
    expectColour(brushes[0].args, {1, 1, 1, 1});  // A: opaque white
    expectColour(brushes[1].args, {0, 0, 0, 1});  // B: opaque black

    // The view range and the position only move the image.
    m.drawing.clearCalls();
    m.view(10, 100, 1000, 60);
    ASSERT_EQ(m.render(), 0);
    EXPECT_EQ(m.calls("newOffscreenContext").size(), 0u);
    EXPECT_FLOAT_EQ(m.drawnLeft(), 100.0f);

    // Caption, side, colours and size make it anew.
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"caption", [&] { m.editor->setText(CAPTION, u"Loop"); }},
        {"side", [&] { m.editor->setBool(BOX_ON_LEFT, true); }},
        {"colour A", [&] { m.editor->setText(COLOUR_A, u"FF00FF00"); }},
        {"colour B", [&] { m.editor->setText(COLOUR_B, u"80FF0000"); }},
    };
    for (const Change& c : changes) {
        c.apply();
        m.drawing.clearCalls();
        ASSERT_EQ(m.render(), 0);
        EXPECT_EQ(m.calls("newOffscreenContext").size(), 1u) << c.what;
    }
    // The last image: "Loop" (22 wide), line on the box's right, green box, red text.
    const auto lines2 = m.calls("drawLine");
    ASSERT_EQ(lines2.size(), 1u);
    EXPECT_EQ(lines2[0].args, (std::vector<float>{21, 0, 21, 99, 2}));
    const auto brushes2 = m.calls("newSolidBrush");
    ASSERT_EQ(brushes2.size(), 2u);
    expectColour(brushes2[0].args, {0, 1, 0, 1});
    expectColour(brushes2[1].args, {1, 0, 0, 128.0f / 255.0f});
    m.drawing.clearCalls();
    ASSERT_EQ(m.render(200.0f, 80.0f), 0);
    const auto lowerContexts = m.calls("newOffscreenContext");
    ASSERT_EQ(lowerContexts.size(), 1u);
    EXPECT_EQ(lowerContexts[0].args, (std::vector<float>{22, 80}));

    // An empty colour text is the default again.
    m.editor->setText(COLOUR_A, u"");
    m.drawing.clearCalls();
    ASSERT_EQ(m.render(), 0);
    const auto defaultBrushes = m.calls("newSolidBrush");
    ASSERT_EQ(defaultBrushes.size(), 2u);
    expectColour(defaultBrushes[0].args, {1, 1, 1, 1});
}

TEST(WavMarker, EmptyCaptionDrawsOnlyTheLine) {
    Marker m;
    m.editor->setText(CAPTION, u"");
    m.view(0, 100, 1000, 50);
    ASSERT_EQ(m.render(), 0);
    const auto contexts = m.calls("newOffscreenContext");
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].args, (std::vector<float>{2, 100}));
    EXPECT_EQ(m.calls("fillRect").size(), 0u);
    EXPECT_EQ(m.calls("drawUtf8Text").size(), 0u);
    const auto bitmaps = m.calls("drawBitmap");
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_EQ(bitmaps[0].args, (std::vector<float>{100, 0, 101, 99, 1, 1, 0, 0, 1, 99}));
    // The box of the hit test is 2 wide and one line high.
    EXPECT_EQ(m.contains(101, 11), 0);
    EXPECT_EQ(m.contains(102, 5), -1);
    EXPECT_EQ(m.contains(100, 12), -1);
}

// A caption wider than any bitmap (7000 bytes measure 35000 pixels) is cut at
// the view's width: box and line are drawn, and the box takes no press
// beyond what the view shows of it.
TEST(WavMarker, CaptionWiderThanTheViewIsCutAtItsWidth) {
    struct Case {
        bool left;
        float lineX, drawnLeft;  // line in the image; the image's left edge in the view
        float inside, outside;   // x of a press inside the box and of one just past it
    };
    // markerX 100 (right) or 102 (left); the box is 200 wide, the view's width.
    const Case cases[] = {{false, 0, 100, 299, 300}, {true, 199, -96, -96, -96.5f}};
    Marker m;
    m.editor->setText(CAPTION, std::u16string(7000, u'W'));
    m.view(0, 100, 1000, 50);
    for (const Case& c : cases) {
        m.editor->setBool(BOX_ON_LEFT, c.left);
        m.drawing.clearCalls();
        ASSERT_EQ(m.render(200.0f, 100.0f), 0);
        ASSERT_EQ(m.calls("newOffscreenContext").size(), 1u) << c.left;
        ASSERT_EQ(m.calls("drawBitmap").size(), 1u) << c.left;
        ASSERT_EQ(m.calls("fillRect").size(), 1u) << c.left;
        ASSERT_EQ(m.calls("drawLine").size(), 1u) << c.left;
        EXPECT_EQ(m.calls("newOffscreenContext")[0].args, (std::vector<float>{200, 100})) << c.left;
        EXPECT_EQ(m.calls("fillRect")[0].args, (std::vector<float>{0, 0, 199, 11})) << c.left;
        EXPECT_EQ(m.calls("drawLine")[0].args, (std::vector<float>{c.lineX, 0, c.lineX, 99, 2})) << c.left;
        EXPECT_EQ(m.calls("drawBitmap")[0].args,
                  (std::vector<float>{c.drawnLeft, 0, c.drawnLeft + 199, 99, 1, 1, 0, 0, 199, 99}))
            << c.left;
        EXPECT_EQ(m.contains(c.inside, 5), 0) << c.left;
        EXPECT_EQ(m.contains(c.outside, 5), -1) << c.left;
    }
    // A wider view shows more of it.
    m.drawing.clearCalls();
    ASSERT_EQ(m.render(1000.0f, 100.0f), 0);
    ASSERT_EQ(m.calls("newOffscreenContext").size(), 1u);
    EXPECT_EQ(m.calls("newOffscreenContext")[0].args, (std::vector<float>{1000, 100}));
}

TEST(WavMarker, LoneSurrogateIsDrawnAsReplacementCharacter) {
    Marker m;
    const char16_t caption[] = {u'A', 0xD800, u'B', 0xDC00};  // a lone high and a lone low surrogate
    m.editor->setText(CAPTION, std::u16string_view(caption, 4));
    m.view(0, 100, 1000, 50);
    ASSERT_EQ(m.render(), 0);
    const auto text = m.calls("drawUtf8Text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].detail.substr(0, 8),
              "A\xEF\xBF\xBD"
              "B\xEF\xBF\xBD");
    // Measured as drawn: 8 bytes make a box 42 wide.
    const auto contexts = m.calls("newOffscreenContext");
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].args, (std::vector<float>{42, 100}));
}

// An image source rectangle without area (a view one pixel high, or none)
// draws nothing, and the render still succeeds.
// The editors of one test run one after another: the font cache keeps each
// backend's format until the last marker goes.
TEST(WavMarker, EmptySourceRectangleDrawsNothing) {
    {
        Marker m;
        m.view(0, 100, 1000, 50);
        for (float h : {1.0f, 0.5f}) {
            m.drawing.clearCalls();
            EXPECT_EQ(m.editor->render(200.0f, h), 0) << h;
            EXPECT_EQ(m.calls("drawBitmap").size(), 0u) << h;
            EXPECT_EQ(m.calls("pushClipRect").size(), 0u) << h;
        }
    }
    {
        // A backend without bitmaps: no image, nothing drawn, no failure.
        kvhost::RecordingOptions noBitmaps;
        noBitmaps.failBitmap = true;
        Marker m("WavMarker", noBitmaps);
        m.view(0, 100, 1000, 50);
        EXPECT_EQ(m.render(), 0);
        EXPECT_EQ(m.calls("drawBitmap").size(), 0u);
    }
    {
        // A host with no text format: a box without text, still no failure.
        kvhost::RecordingOptions noFormats;
        noFormats.failTextFormat = true;
        Marker m("WavMarker", noFormats);
        m.view(0, 100, 1000, 50);
        EXPECT_EQ(m.render(), 0);
        EXPECT_EQ(m.calls("drawUtf8Text").size(), 0u);
        EXPECT_EQ(m.calls("drawBitmap").size(), 1u);
    }
}

TEST(WavMarker, HitTestCoversTheCaptionBox) {
    struct Case {
        bool left;
        float x, y;
        int32_t expected;
    };
    // markerX 100 (right: box x 100..126) or 102 (left: box x 77..103); y < 12.
    const Case cases[] = {
        {false, 100, 0, 0},   {false, 126, 11.9f, 0}, {false, 99.9f, 5, -1}, {false, 126.1f, 5, -1},
        {false, 110, 12, -1}, {false, 110, -50, 0},   {true, 77, 5, 0},      {true, 103, 5, 0},
        {true, 76.9f, 5, -1}, {true, 103.1f, 5, -1},  {true, 90, 12, -1},    {true, 90, -1, 0},
    };
    Marker m;
    EXPECT_EQ(m.contains(0, 0), -1) << "no view yet";
    m.view(0, 100, 1000, 50);
    for (const Case& c : cases) {
        m.editor->setBool(BOX_ON_LEFT, c.left);
        ASSERT_EQ(m.render(), 0);
        EXPECT_EQ(m.contains(c.x, c.y), c.expected) << (c.left ? "left " : "right ") << c.x << "," << c.y;
    }
    // A view the marker cannot be in answers outside wherever it was drawn.
    m.editor->setInt(VIEW_LENGTH, 1);
    EXPECT_EQ(m.contains(90, 5), -1);
}

TEST(WavMarker, DragWritesThePositionWhileCaptured) {
    Marker m;
    m.view(0, 100, 1000, 50);
    ASSERT_EQ(m.render(), 0);  // markerX 100, box 100..126
    const auto& host = m.editor->host();

    EXPECT_EQ(m.editor->pointerPressed(1, {150, 5}), 0) << "outside the box";
    EXPECT_FALSE(host.mouseCaptured());
    EXPECT_EQ(m.editor->pointerMoved(1, {160, 5}), 0) << "no capture";
    EXPECT_TRUE(m.sentBools(DRAGGING).empty());

    ASSERT_EQ(m.editor->pointerPressed(1, {110, 5}), 1);  // grabbed 10 right of the line
    EXPECT_TRUE(host.mouseCaptured());
    EXPECT_EQ(m.sentBools(DRAGGING), (std::vector<bool>{true}));
    const size_t repaints = host.invalidations().size();

    struct Move {
        float x;
        int32_t position;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Move moves[] = {
        {150, 70},     // (150 - 10) x 100 / 200
        {150.9f, 70},  // truncated, unchanged: nothing sent
        {111, 50},    {1e30f, 999}, {-500, 0}, {nan, 0}, {2010, 999}, {31, 10},
    };
    for (const Move& mv : moves) {
        EXPECT_EQ(m.editor->pointerMoved(1, {mv.x, 40}), 1) << mv.x;
        EXPECT_EQ(m.editor->intValue(POSITION), mv.position) << mv.x;
    }
    EXPECT_EQ(m.sentInts(POSITION), (std::vector<int32_t>{70, 50, 999, 0, 999, 10}));
    EXPECT_EQ(host.invalidations().size(), repaints) << "a move asks for no repaint";

    EXPECT_EQ(m.editor->pointerReleased(1, {31, 40}), 0);
    EXPECT_FALSE(host.mouseCaptured());
    EXPECT_EQ(m.sentBools(DRAGGING), (std::vector<bool>{true, false}));
    EXPECT_EQ(m.editor->pointerMoved(1, {150, 5}), 0);
    EXPECT_EQ(m.sentInts(POSITION).size(), 6u);

    // The new position is drawn at the next render.
    ASSERT_EQ(m.render(), 0);
    EXPECT_EQ(m.contains(20, 5), 0);

    // A release without a drag sends nothing and leaves the capture alone.
    const size_t captureCalls = host.captureCalls().size();
    EXPECT_EQ(m.editor->pointerReleased(1, {0, 0}), 0);
    EXPECT_EQ(m.sentBools(DRAGGING).size(), 2u);
    ASSERT_EQ(host.captureCalls().size(), captureCalls + 1);
    EXPECT_EQ(host.captureCalls().back(), CaptureCall::Query);
}

// A drag in a view that starts later in the sample, with the box on the left.
TEST(WavMarker, DragInAnOffsetViewWithTheBoxOnTheLeft) {
    Marker m;
    m.editor->setBool(BOX_ON_LEFT, true);
    m.view(400, 200, 1000, 500);
    ASSERT_EQ(m.render(400.0f, 100.0f), 0);  // markerX (101) x 400 / 200 = 202
    ASSERT_EQ(m.editor->pointerPressed(0, {190, 3}), 1);
    EXPECT_EQ(m.editor->pointerMoved(0, {100, 3}), 1);  // (100 + 12) x 200 / 400 + 400
    EXPECT_EQ(m.editor->intValue(POSITION), 456);
    EXPECT_EQ(m.editor->pointerReleased(0, {100, 3}), 0);
}

TEST(WavMarker, StyleDefaultsToNormalAndPicksTheFont) {
    Marker m;
    // The description's start value is "normal"; an equal value sends nothing.
    EXPECT_EQ(m.editor->textValue(STYLE), u"normal");
    EXPECT_TRUE(m.editor->host().pinValues().empty());

    m.editor->setText(STYLE, u"");
    ASSERT_EQ(m.editor->host().pinValues().size(), 1u);
    EXPECT_EQ(m.editor->host().pinValues()[0].pin, STYLE);
    EXPECT_EQ(m.editor->host().pinValues()[0].bytes.size(), 12u);
    EXPECT_EQ(m.editor->textValue(STYLE), u"normal");

    m.view(0, 100, 1000, 50);
    ASSERT_EQ(m.render(), 0);
    auto formats = m.calls("newTextFormat");
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].detail, "Verdana");
    ASSERT_GE(formats[0].args.size(), 4u);
    EXPECT_FLOAT_EQ(formats[0].args[3], 10.0f);

    // Another style (letter case does not matter) is asked for anew.
    m.editor->setText(STYLE, u"BIG");
    m.drawing.clearCalls();
    ASSERT_EQ(m.render(), 0);
    formats = m.calls("newTextFormat");
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].detail, "Georgia");
    ASSERT_GE(formats[0].args.size(), 4u);
    EXPECT_FLOAT_EQ(formats[0].args[3], 20.0f);
    const auto bigBoxes = m.calls("fillRect");
    ASSERT_EQ(bigBoxes.size(), 1u);
    EXPECT_EQ(bigBoxes[0].args, (std::vector<float>{0, 0, 51, 21}));  // 5 bytes x 10 + 2 by 22
    EXPECT_EQ(m.contains(110, 21.5f), 0);

    // Back to a style seen before: the cached format, nothing is made.
    m.editor->setText(STYLE, u"normal");
    m.drawing.clearCalls();
    ASSERT_EQ(m.render(), 0);
    EXPECT_EQ(m.calls("newTextFormat").size(), 0u);
    const auto normalBoxes = m.calls("fillRect");
    ASSERT_EQ(normalBoxes.size(), 1u);
    EXPECT_EQ(normalBoxes[0].args, (std::vector<float>{0, 0, 26, 11}));
}

// Two markers share the font cache; the formats go with the last one.
TEST(WavMarker, ReleasedEditorsLeaveNothingAlive) {
    kvhost::RecordingDrawing drawing;
    {
        auto first = std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("SamplerModules").factory(),
                                                              u"WavMarker", descriptionPins("WavMarker"), &drawing);
        auto second = std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("SamplerModules").factory(),
                                                               u"WavMarkerC", descriptionPins("WavMarkerC"), &drawing);
        for (auto* e : {first.get(), second.get()}) {
            e->setInt(VIEW_LENGTH, 100);
            e->setInt(SAMPLE_COUNT, 1000);
            e->setText(CAPTION, u"Cue");
            ASSERT_EQ(e->render(200.0f, 50.0f), 0);
        }
        EXPECT_GT(drawing.liveObjects(), 0);
        first->releaseEditor();
        EXPECT_GT(drawing.liveObjects(), 0) << "the second editor's image and the cached format live on";
        second->releaseEditor();
    }
    EXPECT_EQ(drawing.liveObjects(), 0);
}

// Cairo draws the marker with its caption in the default skin's "normal"
// style; the picture is written to the build folder.
TEST(WavMarker, CairoPicture) {
    kvhost::CairoDrawing cairo;
    {
        kvhost::EditorInstance editor(kvtest::moduleFile("SamplerModules").factory(), u"WavMarker",
                                      descriptionPins("WavMarker"), &cairo);
        editor.host().setSkinFolder(kvtest::descriptionsDir().parent_path() / "skin");
        editor.setInt(VIEW_LENGTH, 100);
        editor.setInt(SAMPLE_COUNT, 1000);
        editor.setInt(POSITION, 50);
        editor.setText(CAPTION, u"Loop start");
        editor.setText(COLOUR_A, u"FFFFD000");
        mp::Ref<mp::IMpUnknown> target(cairo.newRenderHost(200.0f, 60.0f));
        ASSERT_EQ(editor.placeView({0, 0, 200, 60}), 0);
        ASSERT_EQ(editor.renderWith(target.get()), 0);
        const std::filesystem::path file = std::filesystem::path(KV_WAVMARKER_TEST_OUTPUT) / "wavmarker.png";
        ASSERT_TRUE(kvhost::CairoDrawing::writePng(target.get(), file));
        EXPECT_GT(std::filesystem::file_size(file), 0u);

        int32_t w = 0, h = 0;
        const uint8_t* p = kvhost::CairoDrawing::pixelsOf(target.get(), &w, &h);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(w, 200);
        ASSERT_EQ(h, 60);
        auto pixel = [&](int32_t row, int32_t col) {
            const uint8_t* at = p + 4 * (static_cast<size_t>(row) * w + col);
            return std::vector<int>{at[0], at[1], at[2], at[3]};
        };
        const std::vector<int> amber{0, 0xD0, 0xFF, 0xFF}, clear{0, 0, 0, 0};
        EXPECT_EQ(pixel(45, 100), amber) << "the line below the box";
        EXPECT_EQ(pixel(0, 101), amber) << "the box's top row";
        EXPECT_EQ(pixel(45, 60), clear) << "left of the marker";
        EXPECT_EQ(pixel(45, 130), clear) << "right of the line";
        // The caption is dark text inside the box.
        int dark = 0;
        for (int32_t row = 2; row < 14; ++row)
            for (int32_t col = 102; col < 150; ++col) dark += pixel(row, col)[1] < 0x60 && pixel(row, col)[3] == 0xFF;
        EXPECT_GT(dark, 10) << "caption pixels";
        EXPECT_EQ(editor.graphics()->containsPoint({101.0f, 2.0f}), 0);
        target.reset();
        editor.releaseEditor();
    }
    EXPECT_EQ(cairo.stats().live, 0);
}

}  // namespace
