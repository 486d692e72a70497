// The editor side of the module boundary through the host layer: a message the
// editor sends while the processor is inside a block waits for the next block
// with a copy of the bytes it lends; an editor whose code throws answers -1
// from every operation and stays usable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/editor/MpGuiInterfaces.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/editor/EditorHost.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/ProcessorLink.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;

namespace {

ModuleFile& fixtureFile() {
    static ModuleFile file(kvtest::testKvxDir() / "EditorFixture.kvx");
    return file;
}

// "KV Test Lender": processor 0 Ask (float in), 1 Received (blob out); editor 0 Held (blob).
ModuleDescription lenderDescription() {
    ModuleDescription d;
    d.id = u"KV Test Lender";
    d.idUtf8 = "KV Test Lender";
    const auto pin = [&d](int32_t id, const char* name, int32_t direction, int32_t datatype) {
        PinDescription p;
        p.id = id, p.name = name, p.direction = direction, p.datatype = datatype;
        d.pins.push_back(p);
    };
    pin(0, "Ask", mp::DIRECTION_IN, mp::DATATYPE_FLOAT);
    pin(1, "Received", mp::DIRECTION_OUT, mp::DATATYPE_BLOB);
    return d;
}

std::vector<uint8_t> lastReceived(ProcessorInstance& processor) {
    const auto values = processor.host().callsOf(CallKind::PinValue);
    if (values.empty()) return {};
    const auto bytes = processor.host().bytesOf(values.back());
    return {bytes.begin(), bytes.end()};
}

// The editor lends its Held bytes (A) while the processor is in a block; before
// the next block the editor's value changes in place (B, same size) or is
// replaced, freeing A's bytes (C). The processor still receives A.
TEST(DeferredEditorMessage, TheLentBytesAreCopiedWhileTheEditorHoldsThem) {
    const std::vector<uint8_t> a(64, 0xA1), b(64, 0xB2), c(4000, 0xC3);
    for (const auto* next : {&b, &c}) {
        SCOPED_TRACE(next == &b ? "changed in place" : "freed");
        ProcessorInstance processor(fixtureFile().factory(), lenderDescription(), InstanceOptions(48000.0f, 16));
        EditorInstance editor(fixtureFile().factory(), u"KV Test Lender",
                              {{0, "Held", mp::DATATYPE_BLOB, mp::DIRECTION_IN, {}, -1}});
        ProcessorInstanceLink link(processor, editor);
        editor.setBlob(0, a);
        processor.setFloat(0, 1.0f);
        link.renderBlock();  // Ask: the editor lends A inside the block
        EXPECT_TRUE(link.messageResults().empty()) << "the message waits for the next block";
        editor.setBlob(0, *next);
        link.renderBlock();
        ASSERT_EQ(std::vector<int32_t>{0}, link.messageResults());
        EXPECT_EQ(a, lastReceived(processor));
    }
}

// Between blocks the message is delivered at once, lending the editor's bytes
// as they are.
TEST(DeferredEditorMessage, AMessageBetweenBlocksIsDeliveredAtOnce) {
    ProcessorInstance processor(fixtureFile().factory(), lenderDescription(), InstanceOptions(48000.0f, 16));
    EditorInstance editor(fixtureFile().factory(), u"KV Test Lender",
                          {{0, "Held", mp::DATATYPE_BLOB, mp::DIRECTION_IN, {}, -1}});
    ProcessorInstanceLink link(processor, editor);
    const std::vector<uint8_t> a(24, 0x5A);
    editor.setBlob(0, a);
    EXPECT_EQ(0, editor.deliverProcessorMessage(1, 0, nullptr));  // the processor's ask, outside its block
    EXPECT_EQ(std::vector<int32_t>{0}, link.messageResults());
    EXPECT_EQ(a, lastReceived(processor));
}

TEST(ThrowingEditor, EveryOperationAnswersFailureAndTheEditorStaysUsable) {
    void* created = nullptr;
    ASSERT_EQ(0, fixtureFile().factory2()->createModule2(u"KV Test Throwing", mp::PART_EDITOR, &created));
    auto* editor = static_cast<mp::IMpUserInterface2*>(created);
    void* side = nullptr;
    ASSERT_EQ(0, editor->QueryInterface(&mp_gui_api::IID_MP_GRAPHICS2, &side));
    auto* graphics = static_cast<mp_gui_api::IMpGraphics2*>(side);
    EditorHost host;
    const int32_t one = 1;
    const float level = 0.5f;
    mp_gui_api::DrawSize size{};
    const mp_gui_api::DrawRect rect{0, 0, 10, 10};
    const mp_gui_api::DrawPoint point{1, 1};
    struct Call {
        const char* name;
        std::function<int32_t()> call;
    };
    const Call calls[] = {
        {"attachHost", [&] { return editor->attachHost(host.asUnknown()); }},
        {"startEditor", [&] { return editor->startEditor(); }},
        {"receivePinValue", [&] { return editor->receivePinValue(1, 0, 4, &level); }},
        {"raisePinEvent", [&] { return editor->raisePinEvent(0, 0); }},
        {"receiveProcessorMessage", [&] { return editor->receiveProcessorMessage(0, 4, &one); }},
        {"reportDesiredSize", [&] { return graphics->reportDesiredSize(size, &size); }},
        {"placeView", [&] { return graphics->placeView(&rect); }},
        {"renderView", [&] { return graphics->renderView(host.asUnknown()); }},
        {"pointerPressed", [&] { return graphics->pointerPressed(1, point); }},
        {"pointerMoved", [&] { return graphics->pointerMoved(1, point); }},
        {"pointerReleased", [&] { return graphics->pointerReleased(1, point); }},
        {"containsPoint", [&] { return graphics->containsPoint(point); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(0, editor->receivePinValue(2, 0, 4, &level)) << "the next call is served";
    }
    graphics->Release();
    EXPECT_EQ(0, editor->Release());
}

// The host layer keeps the first start value the editor refused, whether it
// came from the description's default or from the caller, and only values
// that receivePinValue refused (a callback that throws is not a refusal).
TEST(ThrowingEditor, TheFirstRefusedStartValueIsKept) {
    const auto pin = [](int32_t id, const char* name, int32_t datatype, std::optional<std::string> value) {
        return EditorPinDescription{id, name, datatype, mp::DIRECTION_IN, std::move(value), -1};
    };
    const EditorPinDescription trap = pin(0, "Trap", mp::DATATYPE_INT, "1");
    const EditorPinDescription fragile = pin(1, "Fragile", mp::DATATYPE_FLOAT, "0.5");
    const EditorPinDescription plain = pin(2, "Plain", mp::DATATYPE_FLOAT, "0.25");
    const EditorPinDescription absent = pin(7, "Absent", mp::DATATYPE_FLOAT, "1");
    const float given = 0.75f;
    const std::vector<uint8_t> givenBytes(reinterpret_cast<const uint8_t*>(&given),
                                          reinterpret_cast<const uint8_t*>(&given) + 4);
    struct Case {
        const char* name;
        std::vector<EditorPinDescription> pins;
        std::map<int32_t, std::vector<uint8_t>> start;
        std::optional<int32_t> refusedPin;
    };
    const EditorPinDescription fragileUnset = pin(1, "Fragile", mp::DATATYPE_FLOAT, std::nullopt);
    const Case cases[] = {
        {"no value for the fragile pin", {trap, fragileUnset, plain}, {}, std::nullopt},
        {"a default refused", {trap, fragile, plain}, {}, 1},
        {"a given value refused", {trap, fragileUnset, plain}, {{1, givenBytes}}, 1},
    };
    // A described pin the editor lacks is refused when the editor is created,
    // before any start value is sent.
    const auto createWithAbsentPin = [&] {
        EditorInstance editor(fixtureFile().factory(), u"KV Test Throwing", {trap, fragile, plain, absent}, nullptr,
                              {});
    };
    EXPECT_THROW(createWithAbsentPin(), HostError);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorInstance editor(fixtureFile().factory(), u"KV Test Throwing", c.pins, nullptr, c.start);
        const auto refused = editor.refusedStartValue();
        ASSERT_EQ(c.refusedPin.has_value(), refused.has_value());
        if (refused) {
            EXPECT_EQ(*c.refusedPin, refused->pin);
            EXPECT_EQ(-1, refused->result);
        }
    }
}

}  // namespace
