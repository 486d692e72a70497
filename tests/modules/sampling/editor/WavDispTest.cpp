// The waveform display "WavDisp" / "WavDispC" of SamplerModules.kvx, created
// by ID with its host-side pin description and driven as a host drives it:
// pin values (receivePinValue + raisePinEvent), renders on the recording
// context, pointer presses, drags and releases. What it sends on its view
// pins is read from the editor host's record. The per-column kernel is
// checked against a direct computation; Cairo pictures check what the
// waveform and a selection look like.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "framework/editor/Colour.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/RecordingDrawing.h"
#include "host/editor/RenderPng.h"
#include "modules/sampling/editor/dsp/ColumnExtremes.h"
#include "tests/sanitizer/Sanitizers.h"
#include "tests/support/EditorPins.h"
#include "tests/support/TestPaths.h"

namespace {

using kvhost::EditorInstance;
using mp_gui_api::DrawPoint;
using Sends = std::vector<std::pair<int32_t, int32_t>>;

// The display's editor pins, by their described names.
const int32_t SAMPLE = kvtest::describedEditorPin("SamplerModules", "WavDisp", "Sample");
const int32_t RANGE = kvtest::describedEditorPin("SamplerModules", "WavDisp", "Range");
const int32_t SELECTION_ALLOWED = kvtest::describedEditorPin("SamplerModules", "WavDisp", "SelectionAllowed");
const int32_t POINTER_DOWN = kvtest::describedEditorPin("SamplerModules", "WavDisp", "PointerDown");
const int32_t VIEW_START = kvtest::describedEditorPin("SamplerModules", "WavDisp", "ViewStart");
const int32_t VIEW_LENGTH = kvtest::describedEditorPin("SamplerModules", "WavDisp", "ViewLength");
const int32_t SAMPLE_COUNT = kvtest::describedEditorPin("SamplerModules", "WavDisp", "SampleCount");
const int32_t ZOOM_OUT = kvtest::describedEditorPin("SamplerModules", "WavDisp", "ZoomOut");
const int32_t SHOW_ALL = kvtest::describedEditorPin("SamplerModules", "WavDisp", "ShowAll");
const int32_t BACKGROUND_CENTRE = kvtest::describedEditorPin("SamplerModules", "WavDisp", "BackgroundCentre");
const int32_t BACKGROUND_EDGES = kvtest::describedEditorPin("SamplerModules", "WavDisp", "BackgroundEdges");
const int32_t OUTLINE = kvtest::describedEditorPin("SamplerModules", "WavDisp", "Outline");
const int32_t FILL_TOP = kvtest::describedEditorPin("SamplerModules", "WavDisp", "FillTop");
const int32_t FILL_BOTTOM = kvtest::describedEditorPin("SamplerModules", "WavDisp", "FillBottom");
const int32_t CENTRE_LINE = kvtest::describedEditorPin("SamplerModules", "WavDisp", "CentreLine");
const int32_t SELECTION = kvtest::describedEditorPin("SamplerModules", "WavDisp", "Selection");

std::vector<uint8_t> blobOf(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<float> ramp(int32_t n) {
    std::vector<float> s(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) s[i] = static_cast<float>(i) / static_cast<float>(n) - 0.5f;
    return s;
}

const std::vector<kvhost::EditorPinDescription>& describedPins() {
    static const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    return pins.at("WavDisp");
}

// One display on a drawing backend, started with its described defaults
// (range 10 V, selection allowed, the default colours); the record is
// cleared after the start.
class Display {
public:
    explicit Display(kvhost::DrawingBackend* drawing, std::u16string_view id = u"WavDisp")
        : editor(std::make_unique<EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), id, describedPins(),
                                                  drawing)) {
        editor->host().clearRecord();
    }

    void load(const std::vector<float>& samples) { editor->setBlob(SAMPLE, blobOf(samples)); }
    // The view pins set by the host.
    void view(int32_t start, int32_t length) {
        editor->setInt(VIEW_START, start);
        editor->setInt(VIEW_LENGTH, length);
    }
    int32_t press(float x) { return editor->pointerPressed(0, DrawPoint{x, 5.0f}); }
    int32_t move(float x) { return editor->pointerMoved(0, DrawPoint{x, 5.0f}); }
    int32_t release(float x) { return editor->pointerReleased(0, DrawPoint{x, 5.0f}); }

    // (pin, value) of everything sent to the host since the last take, bools as 0 or 1.
    Sends takeSends() {
        Sends sends;
        for (const auto& v : editor->host().pinValues()) {
            EXPECT_EQ(v.voice, 0);
            int32_t value = 0;
            if (v.bytes.size() == 4)
                std::memcpy(&value, v.bytes.data(), 4);
            else if (v.bytes.size() == 1)
                value = v.bytes[0];
            else
                ADD_FAILURE() << "pin " << v.pin << " sent " << v.bytes.size() << " bytes";
            sends.emplace_back(v.pin, value);
        }
        editor->host().clearRecord();
        return sends;
    }

    std::unique_ptr<EditorInstance> editor;
};

class WavDispTest : public testing::Test {
protected:
    WavDispTest() : d(&drawing) {}
    int32_t render(float w = 65.0f, float h = 20.0f) {
        drawing.clearCalls();
        return d.editor->render(w, h);
    }
    // Waveform layers built by the last render (the outline is stroked once per build).
    size_t waveformsBuilt() const { return drawing.count("strokeGeometry"); }
    // A shown waveform is the second bitmap drawn on the main context, after the background.
    size_t layersDrawn() const { return drawing.count("drawBitmap", "main"); }

    kvhost::RecordingDrawing drawing;
    Display d;
};

TEST_F(WavDispTest, ASampleSetsTheCountAndLengthAndSendsTheStartTwice) {
    d.load(ramp(1000));
    EXPECT_EQ(d.takeSends(), (Sends{{SAMPLE_COUNT, 1000}, {VIEW_LENGTH, 1000}, {VIEW_START, -1}, {VIEW_START, 0}}));
    // The same length again: only the start, twice, so followers see a change.
    d.load(ramp(1000));
    EXPECT_EQ(d.takeSends(), (Sends{{VIEW_START, -1}, {VIEW_START, 0}}));
    // A start the host left at -1 needs one send.
    d.editor->setInt(VIEW_START, -1);
    d.takeSends();
    d.load(ramp(300));
    EXPECT_EQ(d.takeSends(), (Sends{{SAMPLE_COUNT, 300}, {VIEW_LENGTH, 300}, {VIEW_START, 0}}));
    EXPECT_EQ(d.editor->intValue(VIEW_LENGTH), 300);
}

TEST_F(WavDispTest, UnusableBlobsChangeNothing) {
    d.load(ramp(1000));
    d.view(100, 200);
    render();
    d.takeSends();
    const std::vector<std::vector<uint8_t>> unusable = {{}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}};
    for (const auto& bytes : unusable) {
        d.editor->setBlob(SAMPLE, bytes);
        EXPECT_TRUE(d.takeSends().empty()) << bytes.size();
        EXPECT_TRUE(d.editor->host().invalidations().empty()) << bytes.size();
        render();
        EXPECT_EQ(waveformsBuilt(), 0u) << "the cached waveform stays";
        EXPECT_EQ(layersDrawn(), 2u);
    }
    // The view still covers the old sample: zoom out works on its 1000 samples.
    d.editor->setBool(ZOOM_OUT, true);
    EXPECT_EQ(d.takeSends(), (Sends{{VIEW_LENGTH, 400}, {VIEW_START, 0}}));
    render();
    EXPECT_EQ(waveformsBuilt(), 1u);  // rebuilt from the display's own copy
}

// Limits the address space of this (forked) process to its current size plus `extra`.
bool limitAddressSpace(size_t extra) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const struct rlimit rl { limit, limit };
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

// A blob the display has no memory to copy (32 MB with 12 MB of address space
// to spare) is treated like an unusable one: nothing escapes the pin event,
// no pin changes, and the previous samples are still drawn.
TEST_F(WavDispTest, NoMemoryForANewSampleKeepsThePreviousOne) {
    if (kvtest::underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run with a limited address space";
    d.load(ramp(1000));
    d.view(100, 200);
    render();
    d.takeSends();
    const std::vector<uint8_t> big = blobOf(std::vector<float>(8u << 20, 0.25f));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mp::IMpUserInterface2* editor = d.editor->editor();
            if (editor->receivePinValue(SAMPLE, 0, static_cast<int32_t>(big.size()), big.data()) != 0) std::_Exit(2);
            if (!limitAddressSpace(12u << 20)) std::_Exit(3);
            try {
                editor->raisePinEvent(SAMPLE, 0);
            } catch (...) {
                std::_Exit(4);  // an exception left the editor
            }
            if (!d.takeSends().empty() || !d.editor->host().invalidations().empty()) std::_Exit(5);
            d.editor->setFloat(RANGE, 5.0f);  // rebuilds the waveform from the display's own copy
            render();
            if (waveformsBuilt() != 1 || layersDrawn() != 2) std::_Exit(6);
            d.editor->setBool(ZOOM_OUT, true);  // the view still covers the previous 1000 samples
            if (d.takeSends() != Sends{{VIEW_LENGTH, 400}, {VIEW_START, 0}}) std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WavDispTest, ZoomOutDoublesTheViewInsideTheSample) {
    struct Case {
        int32_t count, start, length;
        Sends sends;
    };
    const Case cases[] = {
        {1000, 900, 100, {{VIEW_LENGTH, 200}, {VIEW_START, 800}}},  // limited at the end
        {300, 100, 200, {{VIEW_LENGTH, 300}, {VIEW_START, 0}}},     // longer than the sample: all of it
        {1000, 10, 100, {{VIEW_LENGTH, 200}, {VIEW_START, 0}}},     // limited at 0
        {1000, 400, 101, {{VIEW_LENGTH, 202}, {VIEW_START, 350}}},  // half rounds down
        {1000, 0, 1000, {}},                                        // the whole sample already
    };
    for (const Case& c : cases) {
        d.load(ramp(c.count));
        d.view(c.start, c.length);
        d.takeSends();
        d.editor->setBool(ZOOM_OUT, false);
        EXPECT_TRUE(d.takeSends().empty());
        d.editor->setBool(ZOOM_OUT, true);
        EXPECT_EQ(d.takeSends(), c.sends) << c.count << " " << c.start << " " << c.length;
    }
    // Each true event zooms again.
    d.load(ramp(1000));
    d.view(500, 100);
    d.takeSends();
    d.editor->setBool(ZOOM_OUT, true);
    d.editor->setBool(ZOOM_OUT, true);
    EXPECT_EQ(d.takeSends(), (Sends{{VIEW_LENGTH, 200}, {VIEW_START, 450}, {VIEW_LENGTH, 400}, {VIEW_START, 350}}));
}

TEST_F(WavDispTest, ShowAllAndHostSetViewPins) {
    d.load(ramp(1000));
    d.takeSends();
    d.editor->setBool(SHOW_ALL, true);
    EXPECT_TRUE(d.takeSends().empty());  // already all shown
    render();
    d.view(10, 20);  // host-set: taken, nothing sent back, the waveform rebuilt
    EXPECT_TRUE(d.takeSends().empty());
    render();
    EXPECT_EQ(waveformsBuilt(), 1u);
    d.editor->setBool(SHOW_ALL, false);
    EXPECT_TRUE(d.takeSends().empty());
    d.editor->setBool(SHOW_ALL, true);
    EXPECT_EQ(d.takeSends(), (Sends{{VIEW_LENGTH, 1000}, {VIEW_START, 0}}));
    render();
    EXPECT_EQ(waveformsBuilt(), 1u);
    render();
    EXPECT_EQ(waveformsBuilt(), 0u);  // cached between renders
}

TEST_F(WavDispTest, ADragSelectsTheRangeToZoomInto) {
    d.load(ramp(129));
    render(65, 20);
    d.takeSends();
    EXPECT_EQ(d.press(16), 1);
    EXPECT_EQ(d.move(48), 1);
    render(65, 20);
    const auto rects = drawing.calls();
    ASSERT_EQ(drawing.count("fillRect", "main"), 1u);
    for (const auto& c : rects)
        if (c.op == "fillRect") {
            EXPECT_EQ(c.args, (std::vector<float>{16, 0, 48, 19}));
        }
    EXPECT_EQ(d.release(48), 0);
    EXPECT_EQ(d.takeSends(), (Sends{{POINTER_DOWN, 1}, {VIEW_START, 32}, {VIEW_LENGTH, 65}, {POINTER_DOWN, 0}}));
    using kvhost::CaptureCall;
    EXPECT_FALSE(d.editor->host().mouseCaptured());
    render(65, 20);
    EXPECT_EQ(drawing.count("fillRect", "main"), 0u);  // no selection left
    EXPECT_EQ(waveformsBuilt(), 1u);

    // A drag backwards selects the same way; moves past the edges are limited.
    d.load(ramp(1000));
    render(65, 20);
    d.takeSends();
    d.press(40);
    d.move(-30);
    d.move(500);
    d.move(8);
    d.release(8);
    // k = 999, w = 1/64: first = trunc(8 x 999 / 64) = 124, last = trunc(40 x 999 / 64) = 624.
    EXPECT_EQ(d.takeSends(), (Sends{{POINTER_DOWN, 1}, {VIEW_START, 124}, {VIEW_LENGTH, 501}, {POINTER_DOWN, 0}}));
    // Dragged to the right edge: the selection ends on the last sample of the view.
    render(65, 20);
    d.press(0);
    d.move(1000);
    d.release(1000);
    EXPECT_EQ(d.takeSends(), (Sends{{POINTER_DOWN, 1}, {POINTER_DOWN, 0}}));  // the whole view again
}

TEST_F(WavDispTest, PressesThatDoNotSelect) {
    d.load(ramp(1000));
    render(65, 20);
    struct Case {
        int32_t length;
        bool allowed;
        int32_t taken;
    };
    for (const Case c : {Case{20, true, 0}, Case{21, true, 1}, Case{1000, false, 0}}) {
        d.view(0, c.length);
        d.editor->setBool(SELECTION_ALLOWED, c.allowed);
        d.takeSends();
        EXPECT_EQ(d.press(10), c.taken) << c.length;
        EXPECT_EQ(d.editor->host().mouseCaptured(), c.taken == 1);
        d.move(30);
        d.release(30);
        // The pointer-down pin follows the press either way; only a drag zooms:
        // k = 20, w = 1/64, first = trunc(10 x 20 / 64) = 3, last = trunc(30 x 20 / 64) = 9.
        const Sends expected = c.taken ? Sends{{POINTER_DOWN, 1}, {VIEW_START, 3}, {VIEW_LENGTH, 7}, {POINTER_DOWN, 0}}
                                       : Sends{{POINTER_DOWN, 1}, {POINTER_DOWN, 0}};
        EXPECT_EQ(d.takeSends(), expected) << c.length;
    }
}

TEST_F(WavDispTest, ViewsOfOnePixelOrLessIgnoreDrags) {
    d.load(ramp(1000));
    for (const float w : {1.0f, 0.5f}) {
        EXPECT_EQ(render(w, 20), 0);
        d.takeSends();
        EXPECT_EQ(d.press(0), 0) << w;
        EXPECT_FALSE(d.editor->host().mouseCaptured());
        EXPECT_EQ(d.move(0.5f), 0);
        d.release(0.5f);
        EXPECT_EQ(d.takeSends(), (Sends{{POINTER_DOWN, 1}, {POINTER_DOWN, 0}}));
    }
    // A drag started in a wide view and released after the view shrank to one
    // pixel is dropped rather than divided by zero.
    render(65, 20);
    d.takeSends();
    EXPECT_EQ(d.press(10), 1);
    d.move(40);
    render(1, 20);
    d.release(40);
    EXPECT_EQ(d.takeSends(), (Sends{{POINTER_DOWN, 1}, {POINTER_DOWN, 0}}));
    EXPECT_EQ(d.editor->intValue(VIEW_LENGTH), 1000);
}

TEST_F(WavDispTest, OnlyViewsInsideTheSampleAreDrawn) {
    d.load(ramp(1000));
    struct Case {
        int32_t start, length;
        bool drawn;
    };
    const Case cases[] = {{0, 1000, true},
                          {999, 1, true},
                          {0, 0, true},  // flat, at the sample at the start
                          {990, 20, false},
                          {1000, 0, false},
                          {2000000000, 2000000000, false},  // the end overflows 32 bits
                          {-5, 1000, true},                 // a negative start counts as 0
                          {500, std::numeric_limits<int32_t>::max(), false}};
    for (const Case& c : cases) {
        d.view(c.start, c.length);
        EXPECT_EQ(render(), 0);
        EXPECT_EQ(waveformsBuilt(), c.drawn ? 1u : 0u) << c.start << " " << c.length;
        EXPECT_EQ(layersDrawn(), c.drawn ? 2u : 1u);
    }
}

TEST_F(WavDispTest, LayersAndColours) {
    d.load(ramp(1000));
    render(65, 20);
    // Background: two gradient halves in one cached layer, then the centre line.
    EXPECT_EQ(drawing.count("newOffscreenContext"), 2u);
    std::vector<std::vector<float>> fills, lines;
    for (const auto& c : drawing.calls()) {
        if (c.op == "fillRect") fills.push_back(c.args);
        if (c.op == "drawLine") lines.push_back(c.args);
    }
    EXPECT_EQ(fills, (std::vector<std::vector<float>>{{0, 0, 64, 9}, {0, 10, 64, 19}}));
    EXPECT_EQ(lines, (std::vector<std::vector<float>>{{0, 10, 64, 10, 1}}));
    EXPECT_EQ(drawing.count("fillGeometry"), 1u);

    // A hidden centre line; the empty text restores it. Colours rebuild both layers.
    d.editor->setText(CENTRE_LINE, u"00000000");
    render(65, 20);
    EXPECT_EQ(drawing.count("drawLine"), 0u);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 2u);
    d.editor->setText(CENTRE_LINE, u"");
    render(65, 20);
    EXPECT_EQ(drawing.count("drawLine"), 1u);
    // No background when both its colours are transparent.
    d.editor->setText(BACKGROUND_CENTRE, u"00000000");
    d.editor->setText(BACKGROUND_EDGES, u"00FFFFFF");
    render(65, 20);
    EXPECT_EQ(layersDrawn(), 1u);
    // The range redraws the waveform only; a new size both layers.
    d.editor->setText(BACKGROUND_CENTRE, u"");
    render(65, 20);
    d.editor->setFloat(RANGE, 5.0f);
    render(65, 20);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 1u);
    render(80, 20);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 2u);

    // The selection's default colour: 80FF00 at alpha 128/255.
    d.press(10);
    d.move(20);
    render(80, 20);
    std::vector<float> selectionColour;
    for (const auto& c : drawing.calls())
        if (c.op == "newSolidBrush" && c.target == "main") selectionColour = c.args;  // the last: the selection
    ensureColourTables();
    EXPECT_EQ(selectionColour,
              (std::vector<float>{linearOfCode()[0x80], linearOfCode()[0xFF], 0.0f, 128 * 0.003921569f}));
    d.release(20);
}

TEST(WavDisp, BothIdsAndTheLiveObjectsReturnToBaseline) {
    for (const char16_t* id : {u"WavDisp", u"WavDispC"}) {
        kvhost::RecordingDrawing drawing;
        const int64_t baseline = drawing.liveObjects();
        Display d(&drawing, id);
        ASSERT_TRUE(d.editor->draws());
        d.load(ramp(5000));
        d.editor->render(200, 50);
        d.press(10);
        d.move(90);
        d.editor->render(200, 50);
        EXPECT_GT(drawing.liveObjects(), baseline);  // the cached layers
        d.release(90);
        EXPECT_EQ(d.editor->intValue(VIEW_LENGTH), 2010);  // samples 251 to 2260
        d.editor->releaseEditor();
        EXPECT_EQ(drawing.liveObjects(), baseline);
    }
}

// The kernel against the column rule computed directly, with exact integer
// column ends (width = num / den).
TEST(ColumnExtremes, MatchesADirectComputation) {
    std::mt19937 rng(18);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(5000);
    for (float& s : samples) s = value(rng);
    samples[77] = std::numeric_limits<float>::quiet_NaN();
    samples[1234] = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        int64_t count, start, length;
        int64_t num, den;  // width
    };
    const Case cases[] = {{5000, 0, 5000, 800, 1},  {5000, 0, 5000, 64, 1},   {5000, 1000, 37, 800, 1},
                          {5000, 4990, 10, 65, 1},  {5000, 3, 0, 10, 1},      {5000, 17, 4000, 401, 2},
                          {5000, 0, 129, 65, 1},    {5000, 4999, 1, 1, 1},    {5000, 0, 4999, 3, 1},
                          {5000, 4900, 500, 50, 1}, {100, 90, 1000000, 7, 1}, {5000, 0, 5000, 1, 1}};
    for (const Case& c : cases) {
        const float width = static_cast<float>(c.num) / static_cast<float>(c.den);
        std::vector<sampling::ColumnRange> got(static_cast<size_t>(c.num / c.den) + 3);
        const int32_t n = sampling::columnExtremes(samples.data(), c.count, c.start, c.length, width, got.data(),
                                                   static_cast<int32_t>(got.size()));
        ASSERT_EQ(n, c.num / c.den);
        const int64_t viewEnd = std::min(c.count, c.start + c.length);
        int64_t i = c.start;
        for (int64_t col = 1; col <= n; ++col) {
            const int64_t end = std::min(viewEnd, c.start + c.length * col * c.den / c.num);
            float lo = INFINITY, hi = -INFINITY;
            const int64_t from = end > i ? i : std::min(i, c.count - 1);
            const int64_t to = end > i ? end : from + 1;
            for (int64_t k = from; k < to; ++k)
                if (!std::isnan(samples[k])) lo = std::min(lo, samples[k]), hi = std::max(hi, samples[k]);
            if (lo > hi) lo = hi = 0.0f;
            if (end > i) i = end;
            EXPECT_EQ(got[col - 1].low, lo) << "column " << col << " of case " << c.start << "+" << c.length;
            EXPECT_EQ(got[col - 1].high, hi) << "column " << col << " of case " << c.start << "+" << c.length;
        }
    }
    // Nothing to read: no columns.
    sampling::ColumnRange out[4];
    EXPECT_EQ(sampling::columnExtremes(nullptr, 10, 0, 10, 4, out, 4), 0);
    EXPECT_EQ(sampling::columnExtremes(samples.data(), 10, 10, 1, 4, out, 4), 0);
    EXPECT_EQ(sampling::columnExtremes(samples.data(), 10, 0, 10, 0.5f, out, 4), 0);
    EXPECT_EQ(sampling::columnExtremes(samples.data(), 10, 0, 10, NAN, out, 4), 0);
    EXPECT_EQ(sampling::columnExtremes(samples.data(), 10, 0, 10, 100, out, 4), 4);  // at most maxColumns
    // A column of NaN alone reads as 0; NaN inside a run is skipped, in the vector path too.
    std::vector<float> nans(40, NAN);
    nans[35] = 0.25f;
    EXPECT_EQ(sampling::columnExtremes(nans.data(), 40, 0, 40, 2, out, 4), 2);
    EXPECT_EQ(out[0].low, 0.0f);
    EXPECT_EQ(out[0].high, 0.0f);
    EXPECT_EQ(out[1].low, 0.25f);
    EXPECT_EQ(out[1].high, 0.25f);
    nans[3] = -2.0f;
    const auto r = sampling::rangeOf(nans.data(), 40);
    EXPECT_EQ(r.low, -2.0f);
    EXPECT_EQ(r.high, 0.25f);
}

// Cairo pictures: the waveform's shape, the display's own copy of the samples,
// and a PNG of a waveform with a selection being dragged.
class CairoDisplay {
public:
    CairoDisplay() : d(&cairo) {}
    ~CairoDisplay() {
        target.reset();
        d.editor->releaseEditor();
        EXPECT_EQ(cairo.stats().live, 0);
    }
    void render(float w, float h) {
        target.reset(cairo.newRenderHost(w, h));
        d.editor->placeView({0, 0, w, h});
        ASSERT_EQ(d.editor->renderWith(target.get()), 0);
    }
    std::vector<uint8_t> picture() const {
        int32_t w = 0, h = 0;
        const uint8_t* p = kvhost::CairoDrawing::pixelsOf(target.get(), &w, &h);
        return std::vector<uint8_t>(p, p + 4 * static_cast<size_t>(w) * h);
    }
    // B, G, R, A of a pixel.
    std::array<int, 4> pixel(int32_t row, int32_t col) const {
        int32_t w = 0, h = 0;
        const uint8_t* p =
            kvhost::CairoDrawing::pixelsOf(target.get(), &w, &h) + 4 * (static_cast<size_t>(row) * w + col);
        return {p[0], p[1], p[2], p[3]};
    }

    kvhost::CairoDrawing cairo;
    Display d;
    mp::Ref<mp::IMpUnknown> target;
};

TEST(WavDispCairo, ColumnsFillBetweenTheirExtremes) {
    CairoDisplay c;
    // 10 columns of 10 samples: column k spans -0.05 k .. 0.05 k (gain 1 at 10 V).
    std::vector<float> s(100);
    for (int i = 0; i < 100; ++i) s[i] = (i % 2 ? 1.0f : -1.0f) * 0.05f * static_cast<float>(i / 10);
    c.d.load(s);
    c.d.editor->setText(BACKGROUND_CENTRE, u"00000000");
    c.d.editor->setText(BACKGROUND_EDGES, u"00000000");
    c.d.editor->setText(CENTRE_LINE, u"00000000");
    c.d.editor->setText(FILL_TOP, u"FFFFFFFF");
    c.d.editor->setText(FILL_BOTTOM, u"FFFFFFFF");
    c.d.editor->setText(OUTLINE, u"FFFFFFFF");
    c.render(10, 100);
    // The outline's vertical stroke at x = 8 spans rows 30 to 70 (half of
    // pixel column 8); rows outside stay clear.
    for (const int32_t row : {32, 50, 68}) EXPECT_GT(c.pixel(row, 8)[3], 100) << row;
    for (const int32_t row : {20, 80}) EXPECT_EQ(c.pixel(row, 8)[3], 0) << row;
    // Column 2 spans rows 45 to 55 only.
    EXPECT_GT(c.pixel(50, 2)[3], 100);
    for (const int32_t row : {35, 65}) EXPECT_EQ(c.pixel(row, 2)[3], 0) << row;
}

TEST(WavDispCairo, TheDisplayKeepsItsOwnCopyOfTheSamples) {
    CairoDisplay c;
    std::vector<float> s(2000);
    for (int i = 0; i < 2000; ++i) s[i] = 0.8f * std::sin(i * 0.02f);
    c.d.load(s);
    c.d.editor->setFloat(RANGE, 8.0f);
    c.render(120, 60);
    const auto before = c.picture();
    // The pin now holds bytes that are no sample; a rebuilt layer still shows the last one.
    c.d.editor->setBlob(SAMPLE, std::vector<uint8_t>{9, 9, 9});
    c.d.editor->setFloat(RANGE, 10.0f);
    c.d.editor->setFloat(RANGE, 8.0f);
    c.render(120, 60);
    EXPECT_EQ(c.picture(), before);
}

TEST(WavDispCairo, PngOfAWaveformWithASelectionBeingDragged) {
    CairoDisplay c;
    // A decaying 3200 Hz tone at 48 kHz (period 15 samples), a quarter of a
    // second: every column of 30 samples holds two periods.
    std::vector<float> s(12000);
    for (int i = 0; i < 12000; ++i)
        s[i] = 0.9f * std::exp(-i / 5000.0f) * std::sin(2.0f * std::numbers::pi_v<float> * i / 15.0f);
    c.d.load(s);
    constexpr float W = 400, H = 200;
    c.render(W, H);
    const auto edge = c.pixel(1, 300);  // background edge, no selection
    EXPECT_NEAR(edge[0], 0x50, 3);
    EXPECT_NEAR(edge[1], 0x50, 3);
    EXPECT_NEAR(edge[2], 0x50, 3);
    EXPECT_EQ(edge[3], 255);
    c.d.press(100);
    c.d.move(200);
    c.render(W, H);
    // Inside the selection: the grey edge under 50% green-yellow, greener than outside.
    const auto selected = c.pixel(1, 150);
    EXPECT_GT(selected[1], edge[1] + 40);
    EXPECT_LT(selected[0], edge[0]);
    // The waveform at its loudest (left) reaches near the top: cyan pixels
    // (blue and green well above red) there, none at the quiet right end.
    const auto cyan = [&](int32_t row, int32_t from, int32_t to) {
        int n = 0;
        for (int32_t col = from; col < to; ++col) {
            const auto p = c.pixel(row, col);
            n += p[0] > p[2] + 60 && p[1] > p[2] + 40;
        }
        return n;
    };
    EXPECT_GT(cyan(30, 10, 60), 25);
    EXPECT_EQ(cyan(30, 340, 390), 0);
    EXPECT_EQ(c.pixel(1, 390), c.pixel(1, 310));  // background alone
    const auto file = std::filesystem::path(KV_WAVDISP_TEST_OUTPUT) / "WavDispSelection.png";
    std::filesystem::remove(file);
    kvhost::renderEditorPng(*c.d.editor, W, H, file);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
    c.d.release(200);
}

}  // namespace
