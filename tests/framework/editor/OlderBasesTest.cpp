// The older editor bases (MpGuiBase_base, MpGuiBase) and the composited base:
// attachment through a factory with hosts that grant or withhold the host
// interfaces, interface answers and the shared count, and, through the host
// layer with the fixture module file, pin traffic, size clamping, view
// placement and the composited host services in slot order.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "framework/editor/CompositedGfxBase.h"
#include "framework/editor/EditorRegistration.h"
#include "framework/processor/MpFactory.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/Utf.h"
#include "host/editor/CompositedHost.h"
#include "host/editor/LegacyEditorInstance.h"
#include "tests/support/TestPaths.h"
#include "tests/support/UntouchedBytes.h"

using namespace kvhost;
using mp_gui_api::CompositedRect;

namespace {

// ---------------------------------------------------------------------------
// In-process: editors of the test's own that count the live objects.

int liveEditors = 0;

// Counted adds one to liveEditors on construction and removes one on destruction, so a test can
// see whether the objects a creator made were destroyed. SetUp and the tests that count reset it
// to 0.
template <typename Base>
class Counted : public Base {
public:
    Counted() { ++liveEditors; }
    ~Counted() override { --liveEditors; }
};

// The three classes under test; idOf gives each one's registered id, and kindName gives its name
// for traces.
enum class Kind { Base, Layer, Composited };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Base:
            return "MpGuiBase_base";
        case Kind::Layer:
            return "MpGuiBase";
        case Kind::Composited:
            return "KvGuiCompositedGfxBase";
    }
    // Reached only for a value outside the three enumerators, since the switch returns for each of
    // them.
    return "?";
}

class OlderBasesFactoryTest : public ::testing::Test {
protected:
    // Resets the count, then registers a counted creator for each base under the id that idOf maps
    // it to.
    void SetUp() override {
        liveEditors = 0;
        factory.addCreator(u"base", mp::PART_EDITOR, &createLegacyEditor<Counted<MpGuiBase_base>>);
        factory.addCreator(u"layer", mp::PART_EDITOR, &createLegacyEditor<Counted<MpGuiBase>>);
        factory.addCreator(u"composited", mp::PART_EDITOR, &createLegacyEditor<Counted<KvGuiCompositedGfxBase>>);
    }
    static const char16_t* idOf(Kind kind) {
        return kind == Kind::Base ? u"base" : kind == Kind::Layer ? u"layer" : u"composited";
    }

    MpFactory factory;
    EditorHost editorHost;
    // host is built from a reference to editorHost, so editorHost must stay declared before it.
    CompositedHost host{editorHost};
};

TEST_F(OlderBasesFactoryTest, CreateModuleAttachesOrFailsWithMinusOneAndReleasesTheObject) {
    struct Case {
        Kind kind;
        bool legacy;
        bool composited;
        int32_t result;
    };
    // Each case gives the base, whether the host grants the legacy and the composited host
    // interfaces, and the expected result. The older bases need only the legacy host, while the
    // composited base needs both, so {Composited, true, false} gives -1.
    const Case cases[] = {
        {Kind::Base, true, true, 0},          {Kind::Base, true, false, 0},        {Kind::Base, false, true, -1},
        {Kind::Base, false, false, -1},       {Kind::Layer, true, false, 0},       {Kind::Layer, false, true, -1},
        {Kind::Composited, true, true, 0},    {Kind::Composited, true, false, -1}, {Kind::Composited, false, true, -1},
        {Kind::Composited, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " legacy " + std::to_string(c.legacy) + " composited " +
                     std::to_string(c.composited));
        host.offer(c.legacy, c.composited);
        // out starts non-null so the test can see createModule write null on failure.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory.createModule(idOf(c.kind), mp::PART_EDITOR, host.asUnknown(), &out), c.result);
        // On failure out is null and the created object has already been destroyed, so nothing is
        // left to release.
        if (c.result != 0) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(liveEditors, 0) << "an editor whose attachment failed must be released";
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(liveEditors, 1);
        auto* editor = static_cast<mp::IMpUserInterface*>(out);
        // Converting the returned IMpUserInterface pointer to the base gives access to its host
        // fields.
        auto* base = static_cast<MpGuiBase_base*>(editor);
        // Attachment stores editorHost's legacy host interface, reached through the unknown that
        // host hands out.
        EXPECT_EQ(base->legacyHost, static_cast<mp::ILegacyEditorHost*>(&editorHost));
        if (c.kind == Kind::Composited) {
            EXPECT_EQ(static_cast<KvGuiCompositedGfxBase*>(base)->compositedHost,
                      static_cast<mp_gui_api::ICompositedHost*>(&host));
        }
        // Release returning 0 shows the caller held the only reference, and the count of live
        // editors drops back to 0.
        EXPECT_EQ(editor->Release(), 0);
        EXPECT_EQ(liveEditors, 0);
    }
}

TEST_F(OlderBasesFactoryTest, CreateModule2DoesNotAttach) {
    for (const Kind kind : {Kind::Base, Kind::Composited}) {
        void* out = nullptr;
        // createModule2 creates the editor without a host, so legacyHost stays null.
        ASSERT_EQ(factory.createModule2(idOf(kind), mp::PART_EDITOR, &out), 0);
        auto* editor = static_cast<mp::IMpUserInterface*>(out);
        EXPECT_EQ(static_cast<MpGuiBase_base*>(editor)->legacyHost, nullptr);
        // Without a host, pin values the module writes go nowhere.
        EXPECT_EQ(static_cast<MpGuiBase_base*>(editor)->sendPinToHost(0, 0, nullptr, 0), -1);
        editor->Release();
    }
    EXPECT_EQ(liveEditors, 0);
}

TEST(OlderBases, AttachHostThrowsTheTextWhenAnInterfaceIsMissing) {
    EditorHost editorHost;
    CompositedHost host{editorHost};
    auto* base = new MpGuiBase();
    auto* composited = new KvGuiCompositedGfxBase();
    // attachHost reports a missing host interface by throwing a C string; this returns that text,
    // or a marker when nothing is thrown.
    const auto thrownText = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const char* text) {
            return text;
        }
        return "(nothing thrown)";
    };
    // With the legacy host withheld, MpGuiBase throws, and a null host is refused the same way.
    host.offer(false, true);
    EXPECT_EQ(thrownText([&] { base->attachHost(host.asUnknown()); }), "host Interfaces not supported");
    EXPECT_EQ(thrownText([&] { base->attachHost(nullptr); }), "host Interfaces not supported");
    // With the composited host withheld, the composited base throws and keeps compositedHost null.
    host.offer(true, false);
    EXPECT_EQ(thrownText([&] { composited->attachHost(host.asUnknown()); }), "host Interfaces not supported");
    EXPECT_EQ(composited->compositedHost, nullptr);
    host.offer(true, true);
    // Through the IoldSchoolInitialisation side, as the primary attachHost.
    EXPECT_EQ(static_cast<mp::IoldSchoolInitialisation*>(base)->attachHost(host.asUnknown()), 0);
    EXPECT_NE(base->legacyHost, nullptr);
    EXPECT_EQ(static_cast<mp::IoldSchoolInitialisation*>(composited)->attachHost(host.asUnknown()), 0);
    EXPECT_NE(composited->compositedHost, nullptr);
    // Both objects are released through their IMpUserInterface side.
    static_cast<mp::IMpUserInterface*>(base)->Release();
    static_cast<mp::IMpUserInterface*>(composited)->Release();
}

TEST(OlderBases, QueryInterfaceAnswersAndOneCountForTheWholeObject) {
    liveEditors = 0;
    auto* editor = new Counted<KvGuiCompositedGfxBase>();
    mp::IMpUnknown* primary = static_cast<mp::IMpUserInterface*>(editor);
    struct Case {
        mp::InterfaceId iid;
        void* expected;
    };
    const Case cases[] = {
        {mp::IID_MP_USER_INTERFACE, static_cast<mp::IMpUserInterface*>(editor)},
        {mp::IID_MP_UNKNOWN, static_cast<mp::IMpUserInterface*>(editor)},
        {mp::IID_MP_LEGACY_INITIALIZATION, static_cast<mp::IMpLegacyInitialization*>(editor)},
        {mp_gui_api::IID_KV_GRAPHICS_COMPOSITED, static_cast<mp_gui_api::IKvGraphicsComposited*>(editor)},
        {mp::IID_MP_USER_INTERFACE2, nullptr},
        {mp_gui_api::IID_MP_GRAPHICS2, nullptr},
        {mp::IID_LEGACY_EDITOR_HOST, nullptr},
    };
    // The creation reference counts 1 and each successful answer adds one more, so the four
    // answered cases leave 5.
    int32_t count = 1;
    for (const auto& c : cases) {
        // out starts non-null so a refusal can be seen to write null; unsupported interfaces
        // answer -2.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(primary->QueryInterface(&c.iid, &out), c.expected ? 0 : -2);
        EXPECT_EQ(out, c.expected);
        if (c.expected) ++count;
    }
    // The older base alone has no composited side.
    auto* plain = new Counted<MpGuiBase_base>();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(static_cast<mp::IMpUserInterface*>(plain)->QueryInterface(&mp_gui_api::IID_KV_GRAPHICS_COMPOSITED, &out),
              -2);
    EXPECT_EQ(out, nullptr);
    // It is released through a side other than the one it was queried through, and its single
    // reference drops to 0.
    EXPECT_EQ(static_cast<mp::IMpLegacyInitialization*>(plain)->Release(), 0);
    EXPECT_EQ(liveEditors, 1);
    // References taken through any side are given back through any other.
    auto* graphics = static_cast<mp_gui_api::IKvGraphicsComposited*>(editor);
    auto* legacy = static_cast<mp::IMpLegacyInitialization*>(editor);
    // Each pass releases twice, through two different sides: 5 becomes 4 and then 3, then 2 and 1.
    // The loop stops at 1, so the last release can show the destruction.
    for (; count > 2; count -= 2) {
        EXPECT_EQ(graphics->Release(), count - 1);
        EXPECT_EQ(legacy->Release(), count - 2);
    }
    EXPECT_EQ(liveEditors, 1);
    // The last reference, given back through the primary side, destroys the editor.
    EXPECT_EQ(primary->Release(), 0);
    EXPECT_EQ(liveEditors, 0);
}

// ---------------------------------------------------------------------------
// Through the host layer with the fixture module file.

constexpr int32_t kLevel = 0, kGate = 1, kCount = 2, kLastVoice = 3, kEcho = 4, kCommand = 5, kCaptured = 6;
constexpr int32_t kReleasedPin = 99;  // the fixtures' report of their destruction

class OlderBasesHostTest : public ::testing::Test {
protected:
    // Each test loads the fixture module file afresh.
    void SetUp() override { file = std::make_unique<ModuleFile>(kvtest::testKvxDir() / "EditorFixture.kvx"); }
    std::unique_ptr<LegacyEditorInstance> editor(const char16_t* id) {
        // Builds an instance of the editor registered under id in the fixture file's factory.
        return std::make_unique<LegacyEditorInstance>(file->factory(), id);
    }
    // The last value the editor sent on pin, or nullopt.
    static std::optional<std::vector<uint8_t>> lastSent(const EditorHost& host, int32_t pin) {
        // Scans every sent value in order and keeps the last one on pin.
        std::optional<std::vector<uint8_t>> last;
        for (const auto& v : host.pinValues())
            if (v.pin == pin) last = v.bytes;
        return last;
    }
    static size_t sentCount(const EditorHost& host, int32_t pin) {
        size_t n = 0;
        for (const auto& v : host.pinValues()) n += v.pin == pin ? 1 : 0;
        return n;
    }
    template <typename T>
    static std::optional<T> lastAs(const EditorHost& host, int32_t pin) {
        const auto bytes = lastSent(host, pin);
        // A value of another size gives nullopt, so a send of the wrong width fails the comparison
        // instead of being partly read.
        if (!bytes || bytes->size() != sizeof(T)) return std::nullopt;
        T v;
        std::memcpy(&v, bytes->data(), sizeof(T));
        return v;
    }

    // Instances made in a test body are locals, destroyed before the fixture, so the file outlives
    // them.
    std::unique_ptr<ModuleFile> file;
};

TEST_F(OlderBasesHostTest, PinTrafficOnEachBase) {
    for (const char16_t* id : {u"KV Test OlderBase", u"KV Test OlderLayer", u"KV Test Composited"}) {
        SCOPED_TRACE(kvhost::utf16ToUtf8(id));
        auto instance = editor(id);
        EditorHost& host = instance->host();
        // Starting the editor sends nothing.
        EXPECT_EQ(instance->startResult(), 0);
        EXPECT_TRUE(host.pinValues().empty());

        // receivePinValue alone stores without running the handler.
        const float quarter = 0.25f;
        // Four bytes, the size of the float.
        EXPECT_EQ(instance->editor()->receivePinValue(kLevel, 0, 4, &quarter), 0);
        EXPECT_TRUE(host.pinValues().empty());
        EXPECT_EQ(instance->editor()->raisePinEvent(kLevel, 0), 0);
        // The handler's run shows on kCount and its echo on kEcho.
        EXPECT_EQ(lastAs<int32_t>(host, kCount), 1);
        EXPECT_EQ(lastAs<float>(host, kEcho), 0.5f);

        // The same level again runs the handler; the unchanged echo is not resent.
        EXPECT_EQ(instance->setFloat(kLevel, 0.25f), 0);
        EXPECT_EQ(lastAs<int32_t>(host, kCount), 2);
        EXPECT_EQ(sentCount(host, kEcho), 1u);

        // The indexed handler gets the voice.
        EXPECT_EQ(instance->setPin(kGate, std::vector<uint8_t>{1}, 7), 0);
        EXPECT_EQ(lastAs<int32_t>(host, kLastVoice), 7);

        // Unknown pins are refused and change nothing.
        const size_t sent = host.pinValues().size();
        EXPECT_EQ(instance->setFloat(42, 1.0f), -1);
        EXPECT_EQ(instance->editor()->raisePinEvent(-1, 0), -1);
        EXPECT_EQ(host.pinValues().size(), sent);

        // The fixed-result slots.
        EXPECT_EQ(instance->editor()->acceptHostCall6(), 0);
        EXPECT_EQ(instance->editor()->acceptHostCall8(), 0);

        // Releasing the editor makes the fixture report its destruction once on kReleasedPin.
        instance->releaseEditor();
        EXPECT_EQ(sentCount(host, kReleasedPin), 1u);
    }
}

// A value whose size the editor interface's signed 32-bit count cannot carry
// is refused without a call, never cut.
TEST_F(OlderBasesHostTest, RefusesAValueOf2To31Bytes) {
    // 2^31 bytes is one more than INT32_MAX, 2147483647, the largest count the signed field holds;
    // the test stops if the mapping could not be made.
    const kvtest::UntouchedBytes huge(size_t{1} << 31);
    ASSERT_TRUE(huge.mapped());
    auto instance = editor(u"KV Test OlderBase");
    EXPECT_EQ(instance->setPin(kGate, huge.bytes(), 0), -1);
    EXPECT_TRUE(instance->host().pinValues().empty()) << "the editor was not called";
}

TEST_F(OlderBasesHostTest, RefusedHostGivesMinusOneThroughTheFactoryAndReleasesTheEditor) {
    EditorHost editorHost;
    CompositedHost host{editorHost};
    // Legacy host granted, composited host withheld: the composited editor
    // obtained the first, so its release reaches the host.
    host.offer(true, false);
    // out starts non-null so the test sees the factory write null on refusal.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(file->factory()->createModule(u"KV Test Composited", mp::PART_EDITOR, host.asUnknown(), &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sentCount(editorHost, kReleasedPin), 1u);
    // The older base alone is satisfied by the legacy host.
    EXPECT_EQ(file->factory()->createModule(u"KV Test OlderBase", mp::PART_EDITOR, host.asUnknown(), &out), 0);
    ASSERT_NE(out, nullptr);
    static_cast<mp::IMpUnknown*>(out)->Release();
    // Each release reaches the host, so the count is now 2.
    EXPECT_EQ(sentCount(editorHost, kReleasedPin), 2u);
    // With the legacy host withheld, the older layer cannot attach.
    host.offer(false, true);
    EXPECT_EQ(file->factory()->createModule(u"KV Test OlderLayer", mp::PART_EDITOR, host.asUnknown(), &out), -1);
    EXPECT_EQ(out, nullptr);
    // No host at all.
    EXPECT_EQ(file->factory()->createModule(u"KV Test OlderBase", mp::PART_EDITOR, nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(OlderBasesHostTest, DesiredSizeIsClampedToFifteenToAHundred) {
    auto instance = editor(u"KV Test Composited");
    struct Case {
        int32_t width, height, wantWidth, wantHeight;
    };
    // Each case gives the width and height asked for, then the clamped pair. Each side is held to
    // 15 through 100 on its own: 10 x 500 gives 15 x 100, 0 x -3 gives 15 x 15, and INT_MIN x
    // INT_MAX gives the two bounds.
    const Case cases[] = {
        {10, 500, 15, 100}, {50, 60, 50, 60},   {15, 100, 15, 100},          {14, 101, 15, 100},
        {0, -3, 15, 15},    {100, 15, 100, 15}, {INT_MIN, INT_MAX, 15, 100}, {101, 14, 100, 15},
    };
    for (const auto& c : cases) {
        // Preset to -1 so a side that is never written fails.
        int32_t desired[2] = {-1, -1};
        EXPECT_EQ(instance->desiredSize(c.width, c.height, desired), 0);
        EXPECT_EQ(desired[0], c.wantWidth) << c.width << " x " << c.height;
        EXPECT_EQ(desired[1], c.wantHeight) << c.width << " x " << c.height;
    }
    // A null output array is refused with -1.
    EXPECT_EQ(instance->graphics()->reportDesiredSize(50, 50, nullptr), -1);
    // The older bases without a composited side have no view.
    auto plain = editor(u"KV Test OlderLayer");
    EXPECT_EQ(plain->graphics(), nullptr);
    int32_t desired[2] = {};
    // desiredSize answers -2 for an editor without a composited side.
    EXPECT_EQ(plain->desiredSize(50, 50, desired), -2);
}

TEST_F(OlderBasesHostTest, CompositedHostCallsInSlotOrder) {
    auto instance = editor(u"KV Test Composited");
    CompositedHost& host = instance->compositedHost();
    // Placing the view keeps the rectangle and asks for no repaint.
    const CompositedRect placed{-4, 2, 96, 52};
    // The rectangle is kept, which the second invalidation below carries, and the host is not
    // called.
    EXPECT_EQ(instance->placeView(placed), 0);
    // A null rectangle is refused.
    EXPECT_EQ(instance->graphics()->placeView(nullptr), -1);
    EXPECT_TRUE(host.calls().empty());
    // These two answer 0 without calling the host.
    EXPECT_EQ(instance->graphics()->acceptCompositedCall3(), 0);
    EXPECT_EQ(instance->graphics()->acceptCompositedCall10(), 0);
    EXPECT_TRUE(host.calls().empty());

    // Command -> expected host slot; the capture read goes to the captured pin.
    struct Step {
        // The value written to kCommand, the host slot it must reach, and the value expected on
        // kCaptured, or nullopt when none is read.
        int32_t command;
        int32_t slot;
        std::optional<bool> captured;
    };
    // A capture read that finds the stored value (false) sends nothing, so the
    // reads come after a capture.
    const Step steps[] = {
        {1, CompositedHost::kInvalidateSlot, std::nullopt},     {2, CompositedHost::kInvalidateSlot, std::nullopt},
        {3, CompositedHost::kSetCaptureSlot, std::nullopt},     {4, CompositedHost::kGetCaptureSlot, true},
        {5, CompositedHost::kReleaseCaptureSlot, std::nullopt}, {4, CompositedHost::kGetCaptureSlot, false},
    };
    // Each command adds exactly one host call, so step i's call is calls()[i].
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        instance->setInt(kCommand, steps[i].command);
        ASSERT_EQ(host.calls().size(), i + 1);
        EXPECT_EQ(host.calls()[i].slot, steps[i].slot);
        if (steps[i].captured) {
            EXPECT_EQ(lastAs<bool>(instance->host(), kCaptured), *steps[i].captured);
        }
    }
    // The first invalidation carries no rectangle, and the second carries the placed one, compared
    // byte for byte.
    EXPECT_FALSE(host.calls()[0].rect.has_value());
    ASSERT_TRUE(host.calls()[1].rect.has_value());
    const CompositedRect got = *host.calls()[1].rect;
    EXPECT_EQ(std::memcmp(&got, &placed, sizeof placed), 0);
    // The capture release in step 5 leaves the host uncaptured.
    EXPECT_FALSE(host.captured());
}

TEST_F(OlderBasesHostTest, ModuleWithoutOlderEditorIsRefusedByTheInstance) {
    // A module file entry with no older editor makes the instance throw HostError.
    EXPECT_THROW(editor(u"KV Test Nothing"), HostError);
    // An editor on the newer base has no older editor interface.
    EXPECT_THROW(editor(u"KV Test Invisible"), HostError);
}

}  // namespace
