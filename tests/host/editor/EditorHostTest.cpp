// The editor host layer with the fixture module file: pins and messages both
// ways between the two parts, layer caching, mouse capture, injected drawing
// failures and the live-object count.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/ProcessorLink.h"
#include "host/editor/RecordingDrawing.h"
#include "tests/support/TestPaths.h"
#include "tests/support/UntouchedBytes.h"

using namespace kvhost;
using mp_gui_api::DrawPoint;

namespace {

class EditorHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<ModuleFile>(kvtest::testKvxDir() / "EditorFixture.kvx");
        editorPins = loadEditorPins(KV_EDITOR_FIXTURE_DESCRIPTION);
        descriptions = loadDescriptions(KV_EDITOR_FIXTURE_DESCRIPTION);
    }
    std::unique_ptr<EditorInstance> editor(const char* id, DrawingBackend* drawing = nullptr) {
        std::u16string wide(id, id + std::strlen(id));
        return std::make_unique<EditorInstance>(file->factory(), wide, editorPins[id], drawing);
    }
    static float floatOf(const std::vector<uint8_t>& b) {
        float f = 0;
        if (b.size() == 4) std::memcpy(&f, b.data(), 4);
        return f;
    }
    static int32_t intOf(const std::vector<uint8_t>& b) {
        int32_t i = -12345;
        if (b.size() == 4) std::memcpy(&i, b.data(), 4);
        return i;
    }
    std::unique_ptr<ModuleFile> file;
    std::map<std::string, std::vector<EditorPinDescription>> editorPins;
    std::vector<ModuleDescription> descriptions;
};

TEST_F(EditorHostTest, EditorStartsAttachedAndGetsItsDefaults) {
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    EXPECT_EQ(e->attachResult(), 0);
    EXPECT_EQ(e->startResult(), 0);
    EXPECT_TRUE(e->draws());
    ASSERT_EQ(e->deliveries().size(), 1u);  // the Colour default
    EXPECT_EQ(e->deliveries()[0].index, 1);
    try {
        EditorInstance(file->factory(), u"No such editor");
        ADD_FAILURE() << "an editor that is not there was created";
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "module \"No such editor\" has no editor part in this module file");
    }
    auto invisible = editor("KV Test Invisible");
    EXPECT_FALSE(invisible->draws());
    EXPECT_EQ(invisible->render(10, 10), -2);
}

TEST_F(EditorHostTest, CallbacksAndModuleWritesReachTheHost) {
    auto e = editor("KV Test Invisible");
    EditorHost& host = e->host();
    e->setFloat(0, 1.0f);
    e->setFloat(0, 1.0f);  // the callback runs on every raise, the count changes
    e->setBool(1, true);
    e->setPin(1, std::vector<uint8_t>{1}, 9);  // same value, voice 9: the callback still runs
    e->setText(3, u"ab");
    EXPECT_EQ(e->setInt(42, 1), -1);  // unknown pin
    const auto& sent = host.pinValues();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].pin, 5);
    EXPECT_EQ(intOf(sent[0].bytes), 1);
    EXPECT_EQ(intOf(sent[1].bytes), 2);
    EXPECT_EQ(sent[2].pin, 6);
    EXPECT_EQ(intOf(sent[2].bytes), 9);  // voice 0 wrote nothing (equal to 0)
    EXPECT_EQ(sent[3].pin, 7);
    EXPECT_EQ(sent[3].bytes, (std::vector<uint8_t>{'a', 0, 'b', 0, '!', 0}));
}

TEST_F(EditorHostTest, MessagesAndValuesTravelBothWays) {
    const ModuleDescription* d = findModule(descriptions, u"KV Test Fixture");
    ASSERT_NE(d, nullptr);
    ProcessorInstance processor(file->factory(), *d);
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    ProcessorInstanceLink link(processor, *e);

    processor.setFloat(0, 0.25f);
    link.renderBlock();
    // Processor -> editor: pin 1 (doubled) reaches editor pin 0 and its
    // callback writes Echo, which goes back to processor input 0.
    const auto& sent = e->host().pinValues();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].pin, 5);
    EXPECT_EQ(floatOf(sent[0].bytes), 0.5f);
    // The posted message reached receiveProcessorMessage, which answered.
    bool gotMessage = false;
    for (const auto& delivery : e->deliveries())
        if (delivery.message && delivery.index == 7) gotMessage = delivery.result == 0;
    EXPECT_TRUE(gotMessage);
    ASSERT_EQ(e->host().messages().size(), 1u);
    EXPECT_EQ(e->host().messages()[0].id, 8);
    EXPECT_EQ(floatOf(e->host().messages()[0].bytes), 0.25f);

    // Editor -> processor happens between blocks: the message sets
    // LastMessage, and Echo (0.5) becomes the processor's input.
    EXPECT_TRUE(link.messageResults().empty());
    processor.host().clearCalls();
    link.renderBlock();
    ASSERT_EQ(link.messageResults(), std::vector<int32_t>{0});
    bool lastMessage = false, doubled = false;
    for (const auto& call : processor.host().callsOf(CallKind::PinValue)) {
        const auto bytes = processor.host().bytesOf(call);
        std::vector<uint8_t> b(bytes.begin(), bytes.end());
        if (call.pin == 3) lastMessage = intOf(b) == 8;
        if (call.pin == 1) doubled = floatOf(b) == 1.0f;
    }
    EXPECT_TRUE(lastMessage);
    EXPECT_TRUE(doubled);

    // Sent while the processor is between calls, a message is delivered at
    // once: a record pointing into the editor's memory is read while valid.
    link.deliverToProcessor();  // what the last block queued
    const size_t delivered = link.messageResults().size();
    const float level = 0.75f;
    EXPECT_EQ(e->deliverProcessorMessage(7, 4, &level), 0);
    EXPECT_EQ(link.messageResults().size(), delivered + 1);
}

// A long run keeps its records within a limit: every kind stops at it, while
// what the editor and the processor send still travels both ways.
TEST_F(EditorHostTest, ALimitedRecordStopsGrowingAndEverythingStillTravels) {
    const ModuleDescription* d = findModule(descriptions, u"KV Test Fixture");
    ASSERT_NE(d, nullptr);
    ProcessorInstance processor(file->factory(), *d);
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    ProcessorInstanceLink link(processor, *e);
    constexpr size_t LIMIT = 3;
    e->host().setRecordLimit(LIMIT);
    constexpr int BLOCKS = 40;
    for (int i = 1; i <= BLOCKS; ++i) {
        processor.setFloat(0, static_cast<float>(i));
        link.renderBlock();
        e->pointerPressed(0, DrawPoint{1.0f, 1.0f});
        e->pointerReleased(0, DrawPoint{1.0f, 1.0f});
    }
    EXPECT_EQ(e->host().pinValues().size(), LIMIT);
    EXPECT_GE(e->host().pinValuesSent(), static_cast<size_t>(BLOCKS));
    EXPECT_EQ(e->host().messages().size(), LIMIT);
    EXPECT_EQ(e->host().captureCalls().size(), LIMIT);
    EXPECT_EQ(e->deliveries().size(), LIMIT);
    EXPECT_EQ(link.messageResults().size(), LIMIT);
    EXPECT_EQ(floatOf(e->host().pinValues()[0].bytes), 2.0f);  // the first values are kept
    // Past the limit values still travel: Echo goes back into the processor's
    // input, which comes back doubled as the editor's next value.
    processor.host().clearCalls();
    link.renderBlock();
    std::vector<float> doubled;
    for (const auto& call : processor.host().callsOf(CallKind::PinValue)) {
        const auto bytes = processor.host().bytesOf(call);
        if (call.pin == 1) doubled.push_back(floatOf(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    ASSERT_EQ(doubled.size(), 1u);
    EXPECT_GT(doubled[0], 2.0f * BLOCKS);
    EXPECT_EQ(e->floatValue(5), doubled[0]);
}

TEST_F(EditorHostTest, LayersAreCachedUntilAPinOrTheSizeChanges) {
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    ASSERT_EQ(e->render(40, 30), 0);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 2u);
    EXPECT_EQ(drawing.count("drawBitmap", "main"), 3u);
    EXPECT_EQ(drawing.count("newBitmap"), 1u);

    drawing.clearCalls();
    e->render(40, 30);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 0u);  // everything reused
    EXPECT_EQ(drawing.count("drawBitmap", "main"), 3u);

    drawing.clearCalls();
    e->setFloat(0, 0.5f);  // the level layer only
    e->render(40, 30);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 1u);
    EXPECT_EQ(drawing.count("fillRect"), 1u);

    drawing.clearCalls();
    e->setFloat(0, 0.5f);  // equal value: the callback still drops the layer
    e->setInt(3, 4);       // a pin without a callback: nothing dropped
    e->render(40, 30);
    EXPECT_EQ(drawing.count("newOffscreenContext"), 1u);

    drawing.clearCalls();
    e->render(41, 30);  // a new size rebuilds both layers; the raster stays
    EXPECT_EQ(drawing.count("newOffscreenContext"), 2u);
    EXPECT_EQ(drawing.count("newBitmap"), 0u);
    // The view sits at the host's origin: destination and source coincide.
    for (const auto& call : drawing.calls())
        if (call.op == "drawBitmap") {
            EXPECT_EQ(std::vector<float>(call.args.begin(), call.args.begin() + 4),
                      std::vector<float>(call.args.begin() + 6, call.args.end()));
            EXPECT_EQ(call.args[5], 1.0f);  // bilinear
        }
}

TEST_F(EditorHostTest, BadViewSizesDrawNothing) {
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto target = std::unique_ptr<mp::IMpUnknown, void (*)(mp::IMpUnknown*)>(drawing.newRenderHost(10, 10),
                                                                             [](mp::IMpUnknown* u) { u->Release(); });
    for (const mp_gui_api::DrawRect r :
         {mp_gui_api::DrawRect{0, 0, nan, 10}, mp_gui_api::DrawRect{0, 0, 0, 0}, mp_gui_api::DrawRect{10, 10, 0, 0}}) {
        drawing.clearCalls();
        e->placeView(r);
        EXPECT_EQ(e->renderWith(target.get()), 0);
        EXPECT_TRUE(drawing.calls().empty());
    }
}

TEST_F(EditorHostTest, InjectedFailuresSkipLayersAndLeakNothing) {
    RecordingDrawing drawing;
    const int64_t baseline = drawing.liveObjects();
    {
        auto e = editor("KV Test Fixture", &drawing);
        drawing.options().failContext = true;
        drawing.clearCalls();
        EXPECT_EQ(e->render(20, 20), 0);
        EXPECT_TRUE(drawing.calls().empty());

        drawing.options() = RecordingOptions{};
        drawing.options().failBitmap = true;
        EXPECT_EQ(e->render(20, 20), 0);
        EXPECT_EQ(drawing.count("drawBitmap"), 0u);

        drawing.options() = RecordingOptions{};
        drawing.options().failLock = true;
        drawing.clearCalls();
        EXPECT_EQ(e->render(20, 20), 0);
        EXPECT_EQ(drawing.count("drawBitmap", "main"), 3u);  // layers now exist; the raster is unwritten

        drawing.options() = RecordingOptions{};
        drawing.options().pixelLayout = 7;
        e->render(25, 20);
        EXPECT_GT(drawing.liveObjects(), baseline);  // cached bitmaps
    }
    EXPECT_EQ(drawing.liveObjects(), baseline);
}

TEST_F(EditorHostTest, PointerInputCapturesTheMouse) {
    RecordingDrawing drawing;
    auto e = editor("KV Test Fixture", &drawing);
    e->render(50, 50);
    EXPECT_EQ(e->pointerPressed(1, DrawPoint{60, 10}), 0);  // outside
    EXPECT_FALSE(e->host().mouseCaptured());
    EXPECT_EQ(e->pointerPressed(1, DrawPoint{10, 10}), 1);
    EXPECT_TRUE(e->host().mouseCaptured());
    ASSERT_EQ(e->host().pinValues().size(), 1u);
    EXPECT_EQ(e->host().pinValues()[0].pin, 3);
    EXPECT_EQ(intOf(e->host().pinValues()[0].bytes), 1);
    EXPECT_EQ(e->pointerMoved(0, DrawPoint{70, 70}), -1);  // the base answers containsPoint
    EXPECT_EQ(e->pointerReleased(0, DrawPoint{70, 70}), 1);
    EXPECT_FALSE(e->host().mouseCaptured());
    EXPECT_EQ(e->pointerReleased(0, DrawPoint{10, 10}), 0);
    EXPECT_EQ(e->host().captureCalls(), (std::vector<CaptureCall>{CaptureCall::Capture, CaptureCall::Query,
                                                                  CaptureCall::Release, CaptureCall::Query}));
    // placeView with a new size asked for a repaint; so did the pin callbacks.
    EXPECT_FALSE(e->host().invalidations().empty());
}

TEST_F(EditorHostTest, EditorPinDescriptionsParse) {
    const auto& pins = editorPins["KV Test Fixture"];
    ASSERT_EQ(pins.size(), 6u);
    EXPECT_EQ(pins[0].processorPin, 1);
    EXPECT_EQ(pins[1].datatype, mp::DATATYPE_TEXT);
    EXPECT_EQ(pins[3].direction, mp::DIRECTION_OUT);
    EXPECT_THROW(parseEditorPins("<PluginList><Plugin id='x'><GUI><Pin datatype='nope'/></GUI></Plugin></PluginList>"),
                 HostError);
    EXPECT_THROW(
        parseEditorPins("<PluginList><Plugin id='x'><GUI><Pin id='1' datatype='int'/><Pin id='1' datatype='int'/></GUI>"
                        "</Plugin></PluginList>"),
        HostError);
    EXPECT_EQ(valueBytes(mp::DATATYPE_BOOL, "true"), std::vector<uint8_t>{1});
    EXPECT_THROW(valueBytes(mp::DATATYPE_BOOL, "maybe"), HostError);
}

}  // namespace

// A value whose size the editor interface's signed 32-bit count cannot carry
// is refused without a call, never cut.
TEST_F(EditorHostTest, RefusesAValueOf2To31Bytes) {
    const kvtest::UntouchedBytes huge(size_t{1} << 31);
    ASSERT_TRUE(huge.mapped());
    auto e = editor("KV Test Invisible");
    const size_t delivered = e->deliveries().size();
    EXPECT_EQ(e->setPin(3, huge.bytes()), -1);
    EXPECT_EQ(e->deliveries().size(), delivered);
    EXPECT_FALSE(e->pinValue(3).has_value());
}
