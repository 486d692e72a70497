// Editor framework units: pin byte rules, callbacks, module-side writes,
// registration, QueryInterface tables, host attachment, size and placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiGfxBase.h"

using namespace mp_gui_api;

namespace {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into an identifier.
mp::InterfaceId guid(const char* text) {
    // Starting from a zeroed identifier leaves every field 0 if the text does not match.
    mp::InterfaceId id{};
    unsigned long d1;
    unsigned d2, d3, b[8];
    // %x needs unsigned int targets, so the fields are read into wide temporaries and narrowed
    // afterwards.
    std::sscanf(text, "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                &b[5], &b[6], &b[7]);
    id.data1 = static_cast<uint32_t>(d1);
    id.data2 = static_cast<uint16_t>(d2);
    id.data3 = static_cast<uint16_t>(d3);
    // The last eight bytes are read as pairs of hex digits, in the order they appear in the text.
    for (int i = 0; i < 8; ++i) id.data4[i] = static_cast<uint8_t>(b[i]);
    return id;
}

// A host that records what editors send and offers the interfaces it is told to.
class FakeHost : public mp::IEditorHost, public IGraphicsHost {
public:
    // The two offer flags decide which of the host's interfaces QueryInterface hands out; refs
    // tracks AddRef, Release and every successful query.
    bool offerEditor = true, offerGraphics = true;
    int32_t refs = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> sent;
    int invalidations = 0;

    // An unoffered identifier gives -2 and a null out pointer. Only a success adds a reference,
    // which lets the attach tests count what an editor keeps.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (offerEditor && *iid == mp::IID_EDITOR_HOST) *out = static_cast<mp::IEditorHost*>(this);
        if (offerGraphics && *iid == IID_GRAPHICS_HOST) *out = static_cast<IGraphicsHost*>(this);
        if (*out == nullptr) return -2;
        ++refs;
        return 0;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t acceptPinValue(int32_t pin, int32_t size, const void* data, int32_t) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // The bytes are copied here, so tests can compare what was sent after the caller's buffer
        // is gone.
        sent.emplace_back(pin, std::vector<uint8_t>(p, p + size));
        return 0;
    }
    int32_t sendToProcessor(int32_t, int32_t, const void*) override { return 0; }
    int32_t findResource(const char*, const char*, mp::IString*) override { return -1; }
    int32_t openResource(const char*, mp::IResourceStream** out) override { return *out = nullptr, -1; }
    int32_t getDrawingFactory(IDrawingFactory** out) override { return *out = nullptr, -1; }
    // Each repaint request is counted, so the placeView test can tell how many redraws a placement
    // caused.
    int32_t invalidateView(const DrawRect*) override { return ++invalidations, 0; }
    int32_t captureMouse() override { return 0; }
    int32_t queryMouseCapture(int32_t* c) override { return *c = 0, 0; }
    int32_t releaseMouse() override { return 0; }
    // The editor-host side is handed out as the object's IMpUnknown; the attach tests pass this
    // pointer.
    mp::IMpUnknown* unknown() { return static_cast<mp::IEditorHost*>(this); }
};

class PinEditor : public KvGuiInvisibleBase {
public:
    // Pins are numbered in registration order, so f, b, i, t and blob get indices 0 to 4. Only f
    // has a plain callback and b an indexed one.
    PinEditor() {
        registerGuiPin(f, &PinEditor::onF);
        registerGuiPinIndexed(b, &PinEditor::onB);
        registerGuiPin(i);
        registerGuiPin(t);
        registerGuiPin(blob);
        // Index 2 already belongs to i, so this pin is not added to the editor's pin list.
        registerGuiPin(2, duplicate);  // index 2 is taken by i
    }
    void onF() { ++fCalls; }
    void onB(int32_t voice) { voices.push_back(voice); }

    MpGuiFloatPin f;
    MpGuiBoolPin b;
    MpGuiIntPin i;
    StringGuiPin t;
    MpGuiBlobPin blob;
    MpGuiIntPin duplicate;
    int fCalls = 0;
    std::vector<int32_t> voices;
};

// Holds an editor object for one test; released at the end.
struct EditorRef {
    // The editor is created with new and is freed only through Release, never with delete.
    PinEditor* e = new PinEditor();
    ~EditorRef() { e->Release(); }
};

TEST(EditorIdentifiers, MatchTheirTextForm) {
    // Each built-in identifier must equal its text form field by field.
    EXPECT_EQ(mp::IID_MP_USER_INTERFACE2, guid("{21B0EC11-6B66-4B72-928E-77E93A31A628}"));
    EXPECT_EQ(mp::IID_MP_USER_INTERFACE2B, guid("{9CD06775-F5C2-4321-812D-0958153294B8}"));
    EXPECT_EQ(IID_MP_GRAPHICS, guid("{6AEF51B9-C92A-472B-A53E-4A476DF85C85}"));
    EXPECT_EQ(IID_MP_GRAPHICS2, guid("{4540C6EE-98AB-4C79-B857-66AE64249125}"));
    EXPECT_EQ(mp::IID_EDITOR_HOST, guid("{DE009D92-E281-4F92-9996-200F49690028}"));
    EXPECT_EQ(mp::IID_LEGACY_EDITOR_HOST, guid("{174F9DDC-1850-40DB-BAF0-E0B41D079645}"));
    EXPECT_EQ(IID_GRAPHICS_HOST, guid("{E394AF51-C4D0-4885-84F1-963CA8182964}"));
    EXPECT_EQ(IID_DRAWING_CONTEXT, guid("{A1D9751D-0C43-4F57-8958-E0BCE359B2FD}"));
    EXPECT_EQ(IID_FONT_COLLECTION, guid("{61568E7F-5256-49C6-95E6-10327EB33EC4}"));
}

TEST(EditorPins, RegistrationNumbersPinsAndKeepsTheFirstOfAnIndex) {
    EditorRef r;
    // Five pins, not six: the duplicate of index 2 was not added, though its own pinIndex still
    // reads 2 and pinAt(2) still returns i.
    ASSERT_EQ(r.e->pins.size(), 5u);
    EXPECT_EQ(r.e->f.pinIndex, 0);
    EXPECT_EQ(r.e->blob.pinIndex, 4);
    EXPECT_EQ(r.e->duplicate.pinIndex, 2);
    EXPECT_EQ(r.e->pinAt(2), &r.e->i);
    EXPECT_EQ(r.e->f.owner, static_cast<GuiPinOwner*>(r.e));
}

TEST(EditorPins, DatatypesAndByteForms) {
    EditorRef r;
    EXPECT_EQ(r.e->f.datatype(), mp::DATATYPE_FLOAT);
    EXPECT_EQ(r.e->b.datatype(), mp::DATATYPE_BOOL);
    EXPECT_EQ(r.e->i.datatype(), mp::DATATYPE_INT);
    EXPECT_EQ(r.e->t.datatype(), mp::DATATYPE_TEXT);
    EXPECT_EQ(r.e->blob.datatype(), mp::DATATYPE_BLOB);
    // A bool travels as one byte, and text as two bytes per UTF-16 unit: "abc" is 6 bytes.
    EXPECT_EQ(r.e->b.byteSize(), 1);
    EXPECT_EQ(r.e->blob.bytes(), nullptr);  // never assigned
    r.e->t.value = u"abc";
    EXPECT_EQ(r.e->t.byteSize(), 6);
    // emptyRecord gives at least 16 zero bytes, and the loop reads all 16 of them.
    const auto* zeros = static_cast<const uint8_t*>(r.e->f.emptyRecord());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(zeros[k], 0);
}

TEST(EditorPins, ReceiveStoresAndOnlyRaiseRunsTheCallback) {
    EditorRef r;
    const float v = 0.5f;
    // The arguments are pin, voice, byte count and data. Receiving stores the value without
    // running the callback.
    EXPECT_EQ(r.e->receivePinValue(0, 0, 4, &v), 0);
    EXPECT_EQ(r.e->f.value, 0.5f);
    EXPECT_EQ(r.e->fCalls, 0);
    // Only raising the pin's event runs its callback.
    EXPECT_EQ(r.e->raisePinEvent(0, 3), 0);
    EXPECT_EQ(r.e->fCalls, 1);
    // Indexed callbacks get the voice; pins without a callback do nothing.
    const uint8_t one = 1;
    // The indexed callback receives the voice passed to raisePinEvent, here 5.
    r.e->receivePinValue(1, 5, 1, &one);
    EXPECT_EQ(r.e->raisePinEvent(1, 5), 0);
    EXPECT_EQ(r.e->voices, std::vector<int32_t>{5});
    // Pin 2 (i) has no callback, yet raising it still succeeds.
    EXPECT_EQ(r.e->raisePinEvent(2, 0), 0);
    // Unknown pins change nothing.
    EXPECT_EQ(r.e->receivePinValue(9, 0, 4, &v), -1);
    EXPECT_EQ(r.e->raisePinEvent(9, 0), -1);
    // A negative pin index is refused with -1, like an index past the end.
    EXPECT_EQ(r.e->notifyPin(-1, 0), -1);
}

TEST(EditorPins, SetAndNotifyRunsTheCallbackOnlyOnChange) {
    EditorRef r;
    const float v = 2.0f;
    // The first call changes 0.0 to 2.0 and runs the callback. The identical second call changes
    // nothing, so the count stays at 1.
    r.e->setPinValueAndNotify(0, 0, 4, &v);
    r.e->setPinValueAndNotify(0, 0, 4, &v);
    EXPECT_EQ(r.e->fCalls, 1);
}

// One assignBytes case: before is written first to set up the old value, then bytes goes in with
// the stated size, which may disagree with bytes.size().
struct ByteCase {
    const char* name;
    int pin;
    std::vector<uint8_t> before;  // assigned first (empty: nothing)
    std::vector<uint8_t> bytes;
    int32_t size;  // passed size (may differ from bytes.size())
    int32_t expectResult;
};

std::vector<uint8_t> floatBytes(float f) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}
std::vector<uint8_t> intBytes(int32_t i) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &i, 4);
    return b;
}

TEST(EditorPins, AssignBytesResultsByType) {
    std::vector<uint8_t> eight = floatBytes(1.5f);
    const auto tail = floatBytes(7.0f);
    eight.insert(eight.end(), tail.begin(), tail.end());
    // A result of 0 means unchanged and 1 means changed. Floats are compared bit for bit and only
    // when exactly 4 bytes come in: -0.0 after 0.0 counts as a change. Bools are compared only at
    // exactly 1 byte, so any other size reports a change even for equal bytes.
    const ByteCase cases[] = {
        {"float same 4 bytes", 0, floatBytes(1.0f), floatBytes(1.0f), 4, 0},
        {"float -0 after 0 changes", 0, floatBytes(0.0f), floatBytes(-0.0f), 4, 1},
        {"float 8 bytes not compared", 0, floatBytes(1.5f), eight, 8, 1},
        {"float 0 bytes", 0, floatBytes(1.0f), {}, 0, 1},
        {"float negative size", 0, floatBytes(1.0f), {}, -4, 1},
        {"bool same byte", 1, {1}, {1}, 1, 0},
        {"bool 4 bytes always change", 1, {1}, intBytes(256), 4, 1},
        {"bool 2 bytes not compared", 1, {0}, {0, 0}, 2, 1},
        {"bool 0 bytes", 1, {1}, {}, 0, 1},
        {"int same", 2, intBytes(7), intBytes(7), 4, 0},
        {"text same", 3, {'a', 0}, {'a', 0}, 2, 0},
        {"text odd size", 3, {}, {'a', 0, 'b', 0, 'c'}, 5, 1},
        {"blob same", 4, {1, 2, 3}, {1, 2, 3}, 3, 0},
        {"blob empty first", 4, {}, {}, 0, 0},
        {"blob negative size", 4, {1}, {}, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh editor, so no value carries over from the case before.
        EditorRef r;
        MpGuiPinBase* pin = r.e->pinAt(c.pin);
        if (!c.before.empty()) pin->assignBytes(0, static_cast<int32_t>(c.before.size()), c.before.data());
        // An empty byte list is passed as a null pointer with the case's size.
        EXPECT_EQ(pin->assignBytes(0, c.size, c.bytes.empty() ? nullptr : c.bytes.data()), c.expectResult);
    }
}

TEST(EditorPins, AssignBytesValuesByType) {
    EditorRef r;
    std::vector<uint8_t> eight = floatBytes(1.5f);
    eight.resize(8, 0xFF);
    // Eight bytes come in, but only the first four, which hold 1.5, are stored.
    r.e->f.assignBytes(0, 8, eight.data());
    EXPECT_EQ(r.e->f.value, 1.5f);
    r.e->f.assignBytes(0, -3, eight.data());
    EXPECT_EQ(r.e->f.value, 1.5f);  // a negative size copies nothing

    const auto b256 = intBytes(256);
    // A 4-byte value of 256 is stored as true.
    r.e->b.assignBytes(0, 4, b256.data());
    EXPECT_TRUE(r.e->b.value);
    const uint8_t zero = 0;
    r.e->b.assignBytes(0, 1, &zero);
    EXPECT_FALSE(r.e->b.value);
    r.e->b.value = true;
    // With no byte to read, the earlier true is kept rather than cleared.
    r.e->b.assignBytes(0, 0, nullptr);  // no byte to read: the value stays
    EXPECT_TRUE(r.e->b.value);

    const char16_t units[] = {u'x', u'y', u'z'};
    // Five bytes make two whole UTF-16 units; the odd byte and the third unit are dropped.
    r.e->t.assignBytes(0, 5, units);
    EXPECT_EQ(r.e->t.value, u"xy");
    // A negative size stores empty text, unlike the float case, where a negative size keeps the
    // old value.
    r.e->t.assignBytes(0, -2, units);
    EXPECT_EQ(r.e->t.value, u"");

    const uint8_t bytes[] = {9, 8, 7};
    r.e->blob.assignBytes(0, 3, bytes);
    ASSERT_EQ(r.e->blob.byteSize(), 3);
    EXPECT_EQ(std::memcmp(r.e->blob.bytes(), bytes, 3), 0);
    // Null data empties the blob even though a size of 5 was passed.
    r.e->blob.assignBytes(0, 5, nullptr);  // null data holds no bytes
    EXPECT_EQ(r.e->blob.byteSize(), 0);
}

TEST(EditorPins, ModuleWritesSendOnlyChangedValues) {
    FakeHost host;
    EditorRef r;
    ASSERT_EQ(r.e->attachHost(host.unknown()), 0);
    // A pin assignment sends to the host only when the value changes; 0.0 is the float's starting
    // value, so nothing is sent.
    r.e->f = 0.0f;  // equal to the initial value
    EXPECT_TRUE(host.sent.empty());
    r.e->f = 2.0f;
    r.e->f = 2.0f;
    r.e->b = true;
    r.e->t = std::u16string(u"hi");
    const uint8_t bytes[] = {1, 2};
    MpBlob blob;
    blob.assign(2, bytes);
    r.e->blob = blob;
    r.e->blob = blob;
    r.e->t.assignUtf8("hi");  // same text
    // Four sends: float 2.0 once, bool true, text "hi" and the blob once. The repeated float and
    // blob, and the same text given as UTF-8, send nothing.
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[0].first, 0);
    EXPECT_EQ(host.sent[0].second, floatBytes(2.0f));
    EXPECT_EQ(host.sent[1].second, std::vector<uint8_t>{1});
    // Text is sent as UTF-16 code units, low byte first: "hi" becomes h, 0, i, 0.
    EXPECT_EQ(host.sent[2].second, (std::vector<uint8_t>{'h', 0, 'i', 0}));
    EXPECT_EQ(host.sent[3].first, 4);
    EXPECT_EQ(host.sent[3].second, (std::vector<uint8_t>{1, 2}));
    // assignUtf8 decodes two-byte UTF-8 into one UTF-16 unit, and toUtf8 turns it back into the
    // same bytes.
    r.e->t.assignUtf8("\xC3\xA4");
    EXPECT_EQ(r.e->t.value, u"\u00E4");
    EXPECT_EQ(r.e->t.toUtf8(), "\xC3\xA4");
}

TEST(EditorPins, WritesWithoutHostSendNothingAndDoNotCrash) {
    EditorRef r;
    r.e->f = 3.0f;
    EXPECT_EQ(r.e->f.value, 3.0f);
    // With no host attached, the local value is still set and an explicit send reports -1.
    EXPECT_EQ(r.e->sendPinToHost(0, 4, &r.e->f.value, 0), -1);
}

class GfxEditor : public mp_gui::MpGuiGfxBase {
public:
    int32_t inside = 0;
    // The pointer tests set inside to choose what containsPoint reports.
    int32_t containsPoint(DrawPoint) override { return inside; }
};

template <typename T>
void* query(mp::IMpUnknown* object, const mp::InterfaceId& iid, int32_t* result) {
    // The out pointer starts at a non-null marker, so a refused query must write null itself for
    // the checks to pass.
    void* out = reinterpret_cast<void*>(1);
    *result = object->QueryInterface(&iid, &out);
    return out;
}

TEST(EditorQueryInterface, InvisibleEditorTable) {
    EditorRef r;
    mp::IMpUnknown* unknown = static_cast<mp::IMpUserInterface2B*>(r.e);
    int32_t result;
    for (const auto& iid : {mp::IID_MP_USER_INTERFACE2, mp::IID_MP_USER_INTERFACE2B, mp::IID_MP_UNKNOWN}) {
        // All three identifiers return the same primary pointer with result 0.
        EXPECT_EQ(query<void>(unknown, iid, &result), unknown);
        EXPECT_EQ(result, 0);
    }
    // The editor starts with one reference, and each of the three successful queries adds one.
    EXPECT_EQ(r.e->refCount, 4);
    for (const auto& iid : {IID_MP_GRAPHICS, IID_MP_GRAPHICS2, mp::IID_MP_LEGACY_INITIALIZATION, mp::IID_MP_PLUGIN2}) {
        // An invisible editor refuses the graphics and the plugin identifiers with -2.
        EXPECT_EQ(query<void>(unknown, iid, &result), nullptr);
        EXPECT_EQ(result, -2);
    }
    // These three releases undo the queries, leaving the one reference that EditorRef releases.
    for (int k = 0; k < 3; ++k) r.e->Release();
}

TEST(EditorQueryInterface, DrawingEditorGivesTheSameSidesFromBothSides) {
    auto* e = new GfxEditor();
    mp::IMpUnknown* primary = static_cast<mp::IMpUserInterface2B*>(e);
    mp::IMpUnknown* graphics = static_cast<IMpGraphics2*>(e);
    int32_t r1, r2;
    // Graphics identifiers asked of either side return the IMpGraphics2 side.
    void* g1 = query<void>(primary, IID_MP_GRAPHICS2, &r1);
    void* g2 = query<void>(graphics, IID_MP_GRAPHICS, &r2);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(g1, graphics);
    EXPECT_EQ(g2, graphics);
    // User-interface identifiers and IMpUnknown asked of the graphics side return the primary
    // side.
    EXPECT_EQ(query<void>(graphics, mp::IID_MP_USER_INTERFACE2, &r1), primary);
    EXPECT_EQ(query<void>(graphics, mp::IID_MP_UNKNOWN, &r1), primary);
    // One starting reference plus four successful queries gives 5.
    EXPECT_EQ(e->refCount, 5);
    EXPECT_EQ(query<void>(graphics, IID_DRAWING_CONTEXT, &r1), nullptr);
    EXPECT_EQ(r1, -2);
    // Four releases undo the queries, and the last one, from 5 down to 0, frees the editor.
    for (int k = 0; k < 4; ++k) graphics->Release();
    EXPECT_EQ(primary->Release(), 0);
}

TEST(EditorAttachHost, Results) {
    struct Case {
        bool editor, graphics;
        int32_t invisibleResult, drawingResult;
        bool keepsGraphics;
    } cases[] = {{true, true, 0, 0, true},
                 {true, false, 0, 0, false},
                 {false, true, -2, -2, true},
                 {false, false, -2, -2, false}};
    // Attaching fails with -2 whenever the host lacks the editor-host interface. A drawing editor
    // keeps a graphics host exactly when the host offers one, even if the attach failed.
    for (const auto& c : cases) {
        FakeHost host;
        host.offerEditor = c.editor;
        host.offerGraphics = c.graphics;
        {
            EditorRef r;
            EXPECT_EQ(r.e->attachHost(host.unknown()), c.invisibleResult);
            // Attaching a null host is refused with -2.
            EXPECT_EQ(r.e->attachHost(nullptr), -2);
        }
        auto* g = new GfxEditor();
        EXPECT_EQ(g->attachHost(host.unknown()), c.drawingResult);
        EXPECT_EQ(g->graphicsHost != nullptr, c.keepsGraphics);
        const int32_t before = host.refs;
        g->Release();
        // The graphics host is released with the editor; the editor host is not.
        EXPECT_EQ(host.refs, before - (c.keepsGraphics ? 1 : 0));
    }
}

TEST(DrawingEditor, ReportDesiredSize) {
    GfxEditor* e = new GfxEditor();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        DrawSize in, out;
    } cases[] = {{{0, 0}, {1, 1}}, {{-5, -1}, {1, 1}}, {{300, 0.5f}, {300, 1}}, {{nan, 20}, {1, 20}}};
    for (const auto& c : cases) {
        DrawSize d{};
        EXPECT_EQ(e->reportDesiredSize(c.in, &d), 0);
        EXPECT_EQ(d.width, c.out.width);
        EXPECT_EQ(d.height, c.out.height);
    }
    e->Release();
}

TEST(DrawingEditor, PlaceViewRepaintsOnChangeAndAlwaysForNaN) {
    FakeHost host;
    GfxEditor* e = new GfxEditor();
    e->attachHost(host.unknown());
    const DrawRect r{0, 0, 100, 50};
    e->placeView(&r);
    // Placing the same rectangle again does not repaint.
    e->placeView(&r);
    EXPECT_EQ(host.invalidations, 1);
    EXPECT_EQ(e->viewWidth(), 100.0f);
    const DrawRect n{0, 0, std::numeric_limits<float>::quiet_NaN(), 50};
    // NaN never equals the stored width, so both NaN placements repaint: 1 + 2 = 3.
    e->placeView(&n);
    e->placeView(&n);
    EXPECT_EQ(host.invalidations, 3);
    e->Release();
}

TEST(DrawingEditor, PointerOperationsAnswerContainsPoint) {
    GfxEditor* e = new GfxEditor();
    // The point lies far outside any view; only containsPoint decides the result.
    const DrawPoint p{1e9f, -1e9f};
    for (int32_t inside : {0, -1}) {
        e->inside = inside;
        EXPECT_EQ(e->pointerPressed(0, p), inside);
        EXPECT_EQ(e->pointerMoved(0, p), inside);
        // pointerReleased is called through IMpGraphics2.
        EXPECT_EQ(static_cast<IMpGraphics2*>(e)->pointerReleased(0, p), inside);
    }
    // These calls return fixed results whatever the editor holds.
    EXPECT_EQ(e->declineGraphicsCall(), -1);
    EXPECT_EQ(e->renderView(nullptr), 0);
    EXPECT_EQ(e->declineHostCall8(), -1);
    EXPECT_EQ(e->receiveProcessorMessage(1, 0, nullptr), -1);
    e->Release();
}

}  // namespace
