// The waveform display and the marker overlay joined as a host patch joins
// them: the display's view start, view length and sample count (its pins 4,
// 5 and 6) feed the marker's pins 0, 1 and 2. A selection dragged on the
// display zooms it, and the marker follows the new view.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/editor/EditorInstance.h"
#include "host/editor/Patch.h"
#include "host/editor/RecordingDrawing.h"
#include "tests/support/TestPaths.h"

namespace {

using mp_gui_api::DrawPoint;

// The left edge at which the marker's image is drawn in its last render (-1: none).
float markerX(const kvhost::RecordingDrawing& drawing) {
    float x = -1.0f;
    for (const auto& c : drawing.calls())
        if (c.target == "main" && c.op == "drawBitmap" && !c.args.empty()) x = c.args[0];
    return x;
}

TEST(DisplayAndMarker, MarkerFollowsTheDisplaysView) {
    const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    auto& file = kvtest::moduleFile("SamplerModules");
    kvhost::RecordingDrawing displayDrawing, markerDrawing;
    {
        kvhost::EditorInstance display(file.factory(), u"WavDisp", pins.at("WavDisp"), &displayDrawing);
        kvhost::EditorInstance marker(file.factory(), u"WavMarker", pins.at("WavMarker"), &markerDrawing);
        kvhost::Patch patch;
        for (const char* view : {"ViewStart", "ViewLength", "SampleCount"})
            patch.connect(display, display.pinIndex(view), marker, marker.pinIndex(view));

        std::vector<float> samples(129, 0.25f);
        std::vector<uint8_t> blob(samples.size() * 4);
        std::memcpy(blob.data(), samples.data(), blob.size());
        display.setBlob(display.pinIndex("Sample"), blob);
        patch.forward();
        EXPECT_EQ(marker.intValue(marker.pinIndex("ViewStart")), 0);
        EXPECT_EQ(marker.intValue(marker.pinIndex("ViewLength")), 129);
        EXPECT_EQ(marker.intValue(marker.pinIndex("SampleCount")), 129);

        // The marker at sample 64 of the whole view stands near the middle.
        marker.setInt(marker.pinIndex("Position"), 64);
        ASSERT_EQ(marker.render(65, 20), 0);
        const float whole = markerX(markerDrawing);
        EXPECT_GT(whole, 20.0f);
        EXPECT_LT(whole, 40.0f);

        // Dragging from x 16 to 48 on a 65-wide display zooms to samples 32..96.
        ASSERT_EQ(display.render(65, 20), 0);
        EXPECT_EQ(display.pointerPressed(0, DrawPoint{16.0f, 5.0f}), 1);
        EXPECT_EQ(display.pointerMoved(0, DrawPoint{48.0f, 5.0f}), 1);
        display.pointerReleased(0, DrawPoint{48.0f, 5.0f});
        EXPECT_FALSE(display.host().mouseCaptured());
        patch.forward();
        EXPECT_EQ(marker.intValue(marker.pinIndex("ViewStart")), 32);
        EXPECT_EQ(marker.intValue(marker.pinIndex("ViewLength")), 65);
        EXPECT_EQ(marker.intValue(marker.pinIndex("SampleCount")), 129);

        // In the zoomed view (samples 32 to 96) sample 64 still lies half way...
        markerDrawing.clearCalls();
        ASSERT_EQ(marker.render(65, 20), 0);
        const float zoomed = markerX(markerDrawing);
        EXPECT_GT(zoomed, 20.0f);
        EXPECT_LT(zoomed, 40.0f);
        // ...and sample 40, a third of the way in the whole view, now lies near the left edge.
        marker.setInt(marker.pinIndex("Position"), 40);
        markerDrawing.clearCalls();
        ASSERT_EQ(marker.render(65, 20), 0);
        EXPECT_LT(markerX(markerDrawing), zoomed - 10.0f);
    }
    EXPECT_EQ(displayDrawing.liveObjects(), 0);
    EXPECT_EQ(markerDrawing.liveObjects(), 0);
}

}  // namespace
