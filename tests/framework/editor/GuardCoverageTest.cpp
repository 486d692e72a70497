// Every guard layer against the interfaces it stands for: for each interface
// a layer covers, the table below lists every operation once (all but AddRef
// and Release, which only count), and the test fails when the interface has
// an operation the table lacks, when the layer does not override a listed
// operation, or when an operation whose module code throws lets the
// exception out. Module classes here throw from every operation.
//
// This executable also has allocation functions that can be made to fail, for
// the text holder a host fills.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "framework/editor/EditorGuards.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpString.h"

namespace {

// Read by every replacement allocation function below; while it is true, each global operator new
// and new[] throws std::bad_alloc. Only the MpString test sets it, around a single call, and it
// clears it on both the return path and the throw path.
std::atomic<bool> allocationsFail{false};

// A zero-byte request becomes one byte because malloc(0) may return null, which would be read as
// exhaustion, and operator new must hand out a distinct non-null pointer even for size 0.
void* allocate(size_t size) {
    if (allocationsFail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replacing the global forms sends every allocation made through operator new in this executable
// through allocate, so setting allocationsFail makes them all fail at once.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// Every delete form, sized and unsized, frees with std::free to match the std::malloc in allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// ---------------------------------------------------------------------------
// Slots of an interface's table of operations (Itanium C++ ABI)

// The slot a pointer to a virtual operation designates: the pointer holds
// 1 + the slot's byte offset (on ARM the offset, the flag being elsewhere).
template <typename Member>
size_t slotOf(Member member) {
    // Under the Itanium ABI a pointer to member function is two words: a function pointer or table
    // offset, then a this-adjustment. The assertion stops the build where the representation
    // differs from the struct read below.
    static_assert(sizeof(Member) == 2 * sizeof(void*));
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    // A member pointer cannot be cast to an integer, so its bytes are copied into the two-word
    // struct instead.
    std::memcpy(&raw, &member, sizeof raw);
#if defined(__arm__) || defined(__aarch64__)
    // ARM keeps the virtual flag in the adjustment word, so the first word is the byte offset
    // itself; on a 64-bit target an offset of 24 gives slot 3.
    return raw.pointer / sizeof(void*);
#else
    // On other targets a virtual member is marked by an odd first word. An even value is a plain
    // function address, and a slot computed from it would mean nothing, so it is reported.
    EXPECT_EQ(1u, raw.pointer % 2) << "not a virtual operation";
    // The flag is removed and the offset divided by the word size: a first word of 25 on a 64-bit
    // target gives (25 - 1) / 8 = slot 3.
    return (raw.pointer - 1) / sizeof(void*);
#endif
}

// An operation declared after Interface's last: its slot is Interface's count.
template <typename Interface>
struct OnePastTheLast : Interface {
    // Because this pure function is declared in a class derived from Interface, it takes the first
    // slot after all of Interface's, so its slot number equals the number of slots in Interface's
    // table. The struct is never instantiated; only the member pointer is taken.
    virtual void pastTheLast() = 0;
};

// AddRef and Release are counted too: an interface with QueryInterface, AddRef, Release and two
// further operations gives 5.
template <typename Interface>
size_t operationCount() {
    return slotOf(&OnePastTheLast<Interface>::pastTheLast);
}

// The function in slot of side's table.
template <typename Interface>
const void* tableEntry(Interface* side, size_t slot) {
    // side must already point at the Interface subobject, as the static_casts in checkInterface
    // ensure. Under the ABI that subobject's first word is its table pointer, so the table read is
    // that interface's and not the object's primary one.
    const void* const* table;
    // memcpy reads the table pointer without casting the object to an unrelated pointer type.
    std::memcpy(&table, static_cast<const void*>(side), sizeof table);
    // The entry is only compared as an address, never called.
    return table[slot];
}

// ---------------------------------------------------------------------------
// Tables of operations

template <typename Interface>
struct Operation {
    // Shown in failure messages, in traces and in the report of a slot listed twice.
    const char* name;
    // Computed from the member pointer; checkInterface compares the set of listed slots with the
    // interface's own and reads this entry from both tables.
    size_t slot;
    // The operation's result, or nullopt for one without.
    std::function<std::optional<int32_t>(Interface*)> call;
};

// An operation of Interface (declared there or in a base) called with args.
template <typename Interface, typename Owner, typename Result, typename... Parameters, typename... Arguments>
Operation<Interface> op(const char* name, Result (Owner::*member)(Parameters...), Arguments... args) {
    // Owner must be Interface or one of its bases, so calling member through an Interface pointer
    // compiles and the slot is one that Interface declares or inherits.
    static_assert(std::is_base_of_v<Owner, Interface> || std::is_same_v<Owner, Interface>);
    // The arguments are captured by value. Those that point into a Scratch stay valid only while
    // the caller's Scratch lives, which in each test is the whole test body.
    return {name, slotOf(member), [member, args...](Interface* side) -> std::optional<int32_t> {
                // An operation returning void gives nullopt, so checkInterface skips the result
                // check for it; any other result is returned as int32_t and compared with -1.
                if constexpr (std::is_void_v<Result>) {
                    (side->*member)(args...);
                    return std::nullopt;
                } else {
                    return (side->*member)(args...);
                }
            }};
}

// Arguments the operations are called with.
struct Scratch {
    // Operations that take a pointer are handed a real object here rather than null; out receives
    // whatever QueryInterface writes.
    void* out = nullptr;
    // Given to bindBuffer as its buffer, and as four bytes to receivePinValue and
    // receiveProcessorMessage.
    float buffer[16] = {};
    int32_t index = 0;
    // The two-element output for the reportDesiredSize forms that take a width and a height.
    int32_t desired[2] = {};
    mp_gui_api::DrawSize size{};
    mp_gui_api::DrawRect rect{0, 0, 10, 10};
    mp_gui_api::DrawPoint point{1, 1};
    mp_gui_api::CompositedRect compositedRect{0, 0, 10, 10};
    kv_win::GdiRect gdiRect{0, 0, 10, 10};
    // openWindow's output handle; name below is readPin's output text.
    kv_win::WindowHandle window = nullptr;
    const char* name = nullptr;
};

// This is the QueryInterface entry that every interface derived from IMpUnknown lists. It asks for
// IID_MP_UNKNOWN and has the answer written to s.out.
template <typename Interface>
Operation<Interface> queryInterface(Scratch& s) {
    return op<Interface>("QueryInterface", &mp::IMpUnknown::QueryInterface, &mp::IID_MP_UNKNOWN, &s.out);
}

std::vector<Operation<mp::IMpPlugin>> pluginOperations(Scratch& s) {
    using I = mp::IMpPlugin;
    return {queryInterface<I>(s), op<I>("prepare", &I::prepare), op<I>("bindBuffer", &I::bindBuffer, 0, s.buffer),
            op<I>("processBlockLegacy", &I::processBlockLegacy, 16, nullptr),
            op<I>("receiveEditorMessageLegacy", &I::receiveEditorMessageLegacy, 1, 0, nullptr)};
}

// prepare and bindBuffer appear again even though IMpPlugin lists them too, because each interface
// is checked against its own table.
std::vector<Operation<mp::IMpPlugin2>> plugin2Operations(Scratch& s) {
    using I = mp::IMpPlugin2;
    return {queryInterface<I>(s),
            op<I>("attachHost", &I::attachHost, nullptr),
            op<I>("prepare", &I::prepare),
            op<I>("bindBuffer", &I::bindBuffer, 0, s.buffer),
            op<I>("processBlock", &I::processBlock, 16, nullptr),
            op<I>("receiveEditorMessage", &I::receiveEditorMessage, 1, 0, nullptr)};
}

std::vector<Operation<mp::IMpPinCheck>> pinCheckOperations(Scratch& s) {
    using I = mp::IMpPinCheck;
    // Both pin-check operations write through a pointer, here to s.index.
    return {queryInterface<I>(s), op<I>("checkPins", &I::checkPins, &s.index),
            op<I>("processingState", &I::processingState, &s.index)};
}

std::vector<Operation<mp::IMpPinList>> pinListOperations(Scratch& s) {
    using I = mp::IMpPinList;
    // readPin's three integer outputs all point at s.index, and its text output points at s.name.
    return {queryInterface<I>(s), op<I>("readPin", &I::readPin, 0, &s.index, &s.index, &s.index, &s.name)};
}

std::vector<Operation<mp::IMpLegacyInitialization>> legacyInitializationOperations(Scratch& s) {
    using I = mp::IMpLegacyInitialization;
    return {queryInterface<I>(s), op<I>("attachHost", &I::attachHost, nullptr)};
}

// Takes no Scratch and lists no QueryInterface. checkInterface removes the counting slots only for
// interfaces derived from IMpUnknown, so this check passes only while IoldSchoolInitialisation's
// table holds attachHost alone.
std::vector<Operation<mp::IoldSchoolInitialisation>> oldSchoolOperations() {
    using I = mp::IoldSchoolInitialisation;
    return {op<I>("attachHost", &I::attachHost, nullptr)};
}

std::vector<Operation<mp::IMpUserInterface2>> userInterface2Operations(Scratch& s) {
    using I = mp::IMpUserInterface2;
    return {queryInterface<I>(s),
            op<I>("attachHost", &I::attachHost, nullptr),
            op<I>("startEditor", &I::startEditor),
            op<I>("receivePinValue", &I::receivePinValue, 0, 0, 4, s.buffer),
            op<I>("receiveProcessorMessage", &I::receiveProcessorMessage, 0, 4, s.buffer),
            op<I>("declineHostCall7", &I::declineHostCall7),
            op<I>("declineHostCall8", &I::declineHostCall8),
            op<I>("declineHostCall9", &I::declineHostCall9),
            op<I>("raisePinEvent", &I::raisePinEvent, 0, 0)};
}

std::vector<Operation<mp_gui_api::IMpGraphics2>> graphics2Operations(Scratch& s) {
    using I = mp_gui_api::IMpGraphics2;
    // reportDesiredSize is handed s.size both by value and as its output.
    return {queryInterface<I>(s),
            op<I>("reportDesiredSize", &I::reportDesiredSize, s.size, &s.size),
            op<I>("placeView", &I::placeView, &s.rect),
            op<I>("renderView", &I::renderView, nullptr),
            op<I>("pointerPressed", &I::pointerPressed, 1, s.point),
            op<I>("pointerMoved", &I::pointerMoved, 1, s.point),
            op<I>("pointerReleased", &I::pointerReleased, 1, s.point),
            op<I>("containsPoint", &I::containsPoint, s.point),
            op<I>("declineGraphicsCall", &I::declineGraphicsCall)};
}

std::vector<Operation<mp::IMpUserInterface>> userInterfaceOperations(Scratch& s) {
    using I = mp::IMpUserInterface;
    return {queryInterface<I>(s),
            op<I>("startEditor", &I::startEditor),
            op<I>("receivePinValue", &I::receivePinValue, 0, 0, 4, s.buffer),
            op<I>("raisePinEvent", &I::raisePinEvent, 0, 0),
            op<I>("acceptHostCall6", &I::acceptHostCall6),
            op<I>("acceptHostCall7", &I::acceptHostCall7),
            op<I>("acceptHostCall8", &I::acceptHostCall8)};
}

std::vector<Operation<mp_gui_api::IKvGraphicsComposited>> compositedOperations(Scratch& s) {
    using I = mp_gui_api::IKvGraphicsComposited;
    // This reportDesiredSize form takes a width, a height and a two-element output, here 20, 20
    // and s.desired.
    return {queryInterface<I>(s),
            op<I>("acceptCompositedCall3", &I::acceptCompositedCall3),
            op<I>("reportDesiredSize", &I::reportDesiredSize, 20, 20, s.desired),
            op<I>("placeView", &I::placeView, &s.compositedRect),
            op<I>("acceptCompositedCall6", &I::acceptCompositedCall6),
            op<I>("acceptCompositedCall7", &I::acceptCompositedCall7),
            op<I>("acceptCompositedCall8", &I::acceptCompositedCall8),
            op<I>("acceptCompositedCall9", &I::acceptCompositedCall9),
            op<I>("acceptCompositedCall10", &I::acceptCompositedCall10)};
}

std::vector<Operation<mp_gui_api::IMpGraphicsWinGdi>> windowOperations(Scratch& s) {
    using I = mp_gui_api::IMpGraphicsWinGdi;
    return {queryInterface<I>(s), op<I>("reportDesiredSize", &I::reportDesiredSize, 20, 20, s.desired),
            op<I>("placeView", &I::placeView, &s.gdiRect), op<I>("openWindow", &I::openWindow, nullptr, &s.window),
            op<I>("closeWindow", &I::closeWindow)};
}

// The check of one interface of one guard layer: guarded is the object the
// factory would create, plain the same module class without the guard layer.
template <typename Interface, typename Guarded, typename Plain>
void checkInterface(const char* interfaceName, Guarded* guarded, Plain* plain,
                    const std::vector<Operation<Interface>>& operations) {
    // Every failure in this check names the interface, and the inner trace adds the operation.
    SCOPED_TRACE(interfaceName);
    std::set<size_t> expected;
    // Starts from every slot of Interface's table.
    for (size_t slot = 0; slot < operationCount<Interface>(); ++slot) expected.insert(slot);
    // AddRef and Release are only counted, never listed, so their slots are removed; for an
    // interface outside IMpUnknown nothing is removed.
    if constexpr (std::is_base_of_v<mp::IMpUnknown, Interface>) {
        expected.erase(slotOf(&mp::IMpUnknown::AddRef));
        expected.erase(slotOf(&mp::IMpUnknown::Release));
    }
    std::set<size_t> listed;
    for (const auto& operation : operations)
        EXPECT_TRUE(listed.insert(operation.slot).second) << operation.name << " is listed twice";
    // A slot only in expected is an operation the table lacks; a slot only in listed lies beyond
    // the interface's table.
    EXPECT_EQ(expected, listed) << "every operation of the interface but the reference counting is listed";

    // Both casts adjust to the Interface subobject, so both tableEntry reads come from that
    // interface's table in each object.
    Interface* guardedSide = static_cast<Interface*>(guarded);
    Interface* plainSide = static_cast<Interface*>(plain);
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        // plain is the module class without the layer. An equal entry means the guarded object
        // inherits the module's function in this slot, so calls reach module code unguarded.
        EXPECT_NE(tableEntry(plainSide, operation.slot), tableEntry(guardedSide, operation.slot))
            << "the guard layer does not override it";
        std::optional<int32_t> result;
        // Every module operation throws, so an exception escaping here passed through the layer
        // uncaught.
        EXPECT_NO_THROW(result = operation.call(guardedSide));
        // An operation with a result must answer -1 once the layer has caught the module's
        // exception; void operations have nothing to compare.
        if (result) {
            EXPECT_EQ(-1, *result);
        }
    }
}

// ---------------------------------------------------------------------------
// Module classes whose code throws from every operation

[[noreturn]] void fault() { throw std::runtime_error("module code"); }

// Throws from every operation of the processor interfaces listed above. The throwing helper is
// [[noreturn]], so the int32_t overrides need no return statement.
class ThrowingProcessor : public MpBase2 {
public:
    int32_t QueryInterface(const mp::InterfaceId*, void**) override { fault(); }
    int32_t attachHost(mp::IMpUnknown*) override { fault(); }
    int32_t prepare() override { fault(); }
    int32_t bindBuffer(int32_t, float*) override { fault(); }
    void processBlock(int32_t, const mp::MpTimedEvent*) override { fault(); }
    void processBlockLegacy(int32_t, const mp::MpTimedEvent*) override { fault(); }
    int32_t receiveEditorMessage(int32_t, int32_t, const void*) override { fault(); }
    int32_t receiveEditorMessageLegacy(int32_t, int32_t, const void*) override { fault(); }
    int32_t checkPins(int32_t*) override { fault(); }
    int32_t processingState(int32_t*) override { fault(); }
    int32_t readPin(int32_t, int32_t*, int32_t*, int32_t*, const char**) override { fault(); }
};

// Templated on the base, so the same throwing overrides sit on the invisible base and, through
// ThrowsGraphics2, on the drawing base; readPin covers the IMpPinList side.
template <typename Base>
class ThrowsUserInterface2 : public Base {
public:
    int32_t QueryInterface(const mp::InterfaceId*, void**) override { fault(); }
    int32_t attachHost(mp::IMpUnknown*) override { fault(); }
    int32_t startEditor() override { fault(); }
    int32_t receivePinValue(int32_t, int32_t, int32_t, const void*) override { fault(); }
    int32_t receiveProcessorMessage(int32_t, int32_t, const void*) override { fault(); }
    int32_t declineHostCall7() override { fault(); }
    int32_t declineHostCall8() override { fault(); }
    int32_t declineHostCall9() override { fault(); }
    int32_t raisePinEvent(int32_t, int32_t) override { fault(); }
    int32_t readPin(int32_t, int32_t*, int32_t*, int32_t*, const char**) override { fault(); }
};

// Adds throwing overrides of every IMpGraphics2 operation on top of the IMpUserInterface2 ones.
template <typename Base>
class ThrowsGraphics2 : public ThrowsUserInterface2<Base> {
public:
    int32_t reportDesiredSize(mp_gui_api::DrawSize, mp_gui_api::DrawSize*) override { fault(); }
    int32_t placeView(const mp_gui_api::DrawRect*) override { fault(); }
    int32_t renderView(mp::IMpUnknown*) override { fault(); }
    int32_t pointerPressed(int32_t, mp_gui_api::DrawPoint) override { fault(); }
    int32_t pointerMoved(int32_t, mp_gui_api::DrawPoint) override { fault(); }
    int32_t pointerReleased(int32_t, mp_gui_api::DrawPoint) override { fault(); }
    int32_t containsPoint(mp_gui_api::DrawPoint) override { fault(); }
    int32_t declineGraphicsCall() override { fault(); }
};

// This is the throwing form of the older editor interface, shared by the older, composited and
// window-based editors. Its single attachHost override stands for every base that declares that
// signature.
template <typename Base>
class ThrowsUserInterface : public Base {
public:
    int32_t QueryInterface(const mp::InterfaceId*, void**) override { fault(); }
    int32_t attachHost(mp::IMpUnknown*) override { fault(); }
    int32_t startEditor() override { fault(); }
    int32_t receivePinValue(int32_t, int32_t, int32_t, const void*) override { fault(); }
    int32_t raisePinEvent(int32_t, int32_t) override { fault(); }
    int32_t acceptHostCall6() override { fault(); }
    int32_t acceptHostCall7() override { fault(); }
    int32_t acceptHostCall8() override { fault(); }
    int32_t readPin(int32_t, int32_t*, int32_t*, int32_t*, const char**) override { fault(); }
};

// Adds the composited interface's operations to the older editor's, on the composited base.
class ThrowsComposited : public ThrowsUserInterface<KvGuiCompositedGfxBase> {
public:
    int32_t acceptCompositedCall3() override { fault(); }
    int32_t reportDesiredSize(int32_t, int32_t, int32_t[2]) override { fault(); }
    int32_t placeView(const mp_gui_api::CompositedRect*) override { fault(); }
    int32_t acceptCompositedCall6() override { fault(); }
    int32_t acceptCompositedCall7() override { fault(); }
    int32_t acceptCompositedCall8() override { fault(); }
    int32_t acceptCompositedCall9() override { fault(); }
    int32_t acceptCompositedCall10() override { fault(); }
};

// Adds the window interface's operations; it is templated on the base and used here with
// KvGuiWindowsGfxBase.
template <typename Base>
class ThrowsWindows : public ThrowsUserInterface<Base> {
public:
    int32_t reportDesiredSize(int32_t, int32_t, int32_t[2]) override { fault(); }
    int32_t placeView(const kv_win::GdiRect*) override { fault(); }
    int32_t openWindow(kv_win::WindowHandle, kv_win::WindowHandle*) override { fault(); }
    int32_t closeWindow() override { fault(); }
};

// The layer's guarded object, released at the end of the scope.
template <typename Guarded, typename Primary>
struct Created {
    // The object is released and never deleted, so its own counting decides when it is destroyed.
    Created() : object(new Guarded()) {}
    // The cast names the one interface that Release is called through, since several of Guarded's
    // interfaces declare it.
    ~Created() { static_cast<Primary*>(object)->Release(); }
    Guarded* object;
};

// The older editor layers share their older editor interface and attachment sides.
template <typename Guarded, typename Plain>
void checkOlderEditorSides(Guarded* guarded, Plain* plain, Scratch& s) {
    // These are the four interfaces that every older layer in this file is checked against; the
    // composited and window-based layers then add their graphics interface.
    checkInterface("IMpUserInterface", guarded, plain, userInterfaceOperations(s));
    checkInterface("IMpLegacyInitialization", guarded, plain, legacyInitializationOperations(s));
    checkInterface("IoldSchoolInitialisation", guarded, plain, oldSchoolOperations());
    checkInterface("IMpPinList", guarded, plain, pinListOperations(s));
}

// plain is never called; only its tables are read, as the layer-free reference for each slot.
TEST(GuardCoverage, TheProcessorLayerGuardsEveryOperation) {
    Scratch s;
    // The guarded processor is released through IMpPlugin2.
    Created<GuardedProcessor<ThrowingProcessor>, mp::IMpPlugin2> guarded;
    ThrowingProcessor plain;
    checkInterface("IMpPlugin", guarded.object, &plain, pluginOperations(s));
    checkInterface("IMpPlugin2", guarded.object, &plain, plugin2Operations(s));
    checkInterface("IMpPinCheck", guarded.object, &plain, pinCheckOperations(s));
    checkInterface("IMpPinList", guarded.object, &plain, pinListOperations(s));
    checkInterface("IMpLegacyInitialization", guarded.object, &plain, legacyInitializationOperations(s));
    checkInterface("IoldSchoolInitialisation", guarded.object, &plain, oldSchoolOperations());
}

TEST(GuardCoverage, TheEditorLayersGuardEveryOperation) {
    Scratch s;
    {
        SCOPED_TRACE("invisible editor");
        using Editor = ThrowsUserInterface2<KvGuiInvisibleBase>;
        // Each editor block has its own scope, so its guarded object is released before the next
        // one is built.
        Created<mp_boundary::GuardedEditor<Editor>, mp::IMpUserInterface2> guarded;
        Editor plain;
        checkInterface("IMpUserInterface2", guarded.object, &plain, userInterface2Operations(s));
        checkInterface("IMpPinList", guarded.object, &plain, pinListOperations(s));
    }
    {
        SCOPED_TRACE("drawing editor");
        using Editor = ThrowsGraphics2<mp_gui::MpGuiGfxBase>;
        Created<mp_boundary::GuardedEditor<Editor>, mp::IMpUserInterface2> guarded;
        Editor plain;
        checkInterface("IMpUserInterface2", guarded.object, &plain, userInterface2Operations(s));
        checkInterface("IMpGraphics2", guarded.object, &plain, graphics2Operations(s));
        checkInterface("IMpPinList", guarded.object, &plain, pinListOperations(s));
    }
}

TEST(GuardCoverage, TheOlderEditorLayersGuardEveryOperation) {
    Scratch s;
    {
        SCOPED_TRACE("older editor");
        using Editor = ThrowsUserInterface<MpGuiBase>;
        // The older layers are released through IMpUserInterface.
        Created<mp_boundary::GuardedLegacyEditor<Editor>, mp::IMpUserInterface> guarded;
        Editor plain;
        checkOlderEditorSides(guarded.object, &plain, s);
    }
    {
        SCOPED_TRACE("composited editor");
        Created<mp_boundary::GuardedLegacyEditor<ThrowsComposited>, mp::IMpUserInterface> guarded;
        ThrowsComposited plain;
        checkOlderEditorSides(guarded.object, &plain, s);
        checkInterface("IKvGraphicsComposited", guarded.object, &plain, compositedOperations(s));
    }
    {
        SCOPED_TRACE("window-based editor");
        using Editor = ThrowsWindows<KvGuiWindowsGfxBase>;
        Created<mp_boundary::GuardedLegacyEditor<Editor>, mp::IMpUserInterface> guarded;
        Editor plain;
        checkOlderEditorSides(guarded.object, &plain, s);
        checkInterface("IMpGraphicsWinGdi", guarded.object, &plain, windowOperations(s));
    }
}

// The text holder is filled by host code: a copy that cannot be allocated is
// answered -1 and leaves the text as it was.
TEST(MpString, ACopyThatCannotBeAllocatedIsAnsweredWithFailure) {
    mp_sdk::MpString text;
    mp::IString* side = &text;
    // assignText answers 0 on success; this sets the text that the failed copy must leave in
    // place.
    ASSERT_EQ(0, side->assignText("kept", 4));
    // 1000 bytes, far longer than the kept four.
    const std::vector<char> longer(1000, 'x');
    // The copy while allocations fail; nullopt when it threw.
    const auto failingCopy = [&]() -> std::optional<int32_t> {
        // The flag is cleared on both exits, so gtest's own allocations in the expectations that
        // follow succeed.
        allocationsFail = true;
        try {
            const int32_t result = side->assignText(longer.data(), static_cast<int32_t>(longer.size()));
            allocationsFail = false;
            return result;
        } catch (...) {
            allocationsFail = false;
            // nullopt marks an exception that escaped assignText.
            return std::nullopt;
        }
    };
    EXPECT_EQ(std::optional<int32_t>(-1), failingCopy()) << "answered, not thrown";
    // The failed copy left the kept text untouched.
    EXPECT_EQ("kept", text.text);
    // With allocation working, the same copy succeeds, which shows the earlier -1 came from the
    // failed allocation.
    EXPECT_EQ(0, side->assignText(longer.data(), static_cast<int32_t>(longer.size())));
    EXPECT_EQ(1000, side->textSize());
}

}  // namespace
