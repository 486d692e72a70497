// The window-based editor bases on the headless window layer: attachment,
// size, the window life cycle (close, close message, parent destroyed,
// several windows sharing one class registration), paint and invalidation,
// pointer input with negative coordinates and capture.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/editor/EditorRegistration.h"
#include "framework/processor/MpFactory.h"
#include "host/ModuleFile.h"
#include "host/editor/GdiHost.h"
#include "tests/framework/editor/fixture/WindowFixtureEditors.h"
#include "tests/support/TestPaths.h"

using namespace kv_win;

namespace {

const int registered = registerLegacyEditor<WindowFixtureEditor>(u"WindowFixture") +
                       registerLegacyEditor<KvWindowFixtureEditor>(u"KvWindowFixture");

// An editor created through the factory the way a host creates one, held by
// its primary reference.
template <typename Editor = WindowFixtureEditor>
struct Held {
    explicit Held(kvhost::GdiHost& host, const char16_t* id = u"WindowFixture") {
        void* out = nullptr;
        result = factoryInstance()->createModule(id, mp::PART_EDITOR, host.root(), &out);
        if (out != nullptr) e = static_cast<Editor*>(static_cast<mp::IMpUserInterface*>(out));
    }
    ~Held() {
        if (e != nullptr) static_cast<mp::IMpUserInterface*>(e)->Release();
    }
    int32_t result = 0;
    Editor* e = nullptr;
};

class WindowBases : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MpGuiWindowsGfxBase::windowCount, 0); }
    void TearDown() override { EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 0); }

    ModuleHandle moduleHandle() {
        return windows.moduleOfAddress(reinterpret_cast<const void*>(&MpGuiWindowsGfxBase::windowProcedure));
    }
    bool classRegistered() { return windows.isClassRegistered("DefaultMpWClass", moduleHandle()); }
    static WindowHandle open(MpGuiWindowsGfxBase* e, WindowHandle parent, GdiRect rect = {10, 60, 20, 100}) {
        e->placeView(&rect);
        WindowHandle handle = nullptr;
        EXPECT_EQ(e->openWindow(parent, &handle), 0);
        return handle;
    }

    kvhost::HeadlessWindows windows;
    kvhost::GdiHost host{windows};
    WindowHandle frame = windows.createFrame(400, 300);
};

}  // namespace

TEST_F(WindowBases, AttachmentNeedsEveryHostInterface) {
    ASSERT_GT(registered, -1);
    struct Case {
        const char16_t* id;
        kvhost::GdiHostGrants grants;
        int32_t result;
    } cases[] = {
        {u"WindowFixture", {true, true, true}, 0},     {u"WindowFixture", {true, true, false}, 0},
        {u"WindowFixture", {false, true, true}, -1},   {u"WindowFixture", {true, false, true}, -1},
        {u"KvWindowFixture", {true, true, true}, 0},   {u"KvWindowFixture", {true, true, false}, -1},
        {u"KvWindowFixture", {true, false, true}, -1},
    };
    for (const Case& c : cases) {
        kvhost::GdiHost limited(windows, c.grants);
        const int deletedBefore = WindowFixtureEditor::deleted + KvWindowFixtureEditor::deleted;
        if (std::u16string(c.id) == u"WindowFixture") {
            Held<WindowFixtureEditor> h(limited, c.id);
            EXPECT_EQ(h.result, c.result);
            EXPECT_EQ(h.e != nullptr, c.result == 0);
            if (h.e) {
                EXPECT_EQ(h.e->gdiHost, static_cast<mp::IGdiHost*>(&limited));
            }
        } else {
            Held<KvWindowFixtureEditor> h(limited, c.id);
            EXPECT_EQ(h.result, c.result);
            if (h.e) {
                EXPECT_EQ(h.e->gdiHostExtra, static_cast<mp::IGdiHostExtra*>(&limited));
            }
        }
        // Created either way, and released either way (a refused one by the factory).
        EXPECT_EQ(WindowFixtureEditor::deleted + KvWindowFixtureEditor::deleted, deletedBefore + 1);
    }
    // The refusal is the text the factory catches.
    WindowFixtureEditor bare;
    kvhost::GdiHost noGdi(windows, {true, false, true});
    try {
        bare.attachHost(noGdi.root());
        ADD_FAILURE() << "attachHost did not throw";
    } catch (const char* text) {
        EXPECT_STREQ(text, "host Interfaces not supported");
    }
}

TEST_F(WindowBases, InterfacesCountsAndSize) {
    Held<KvWindowFixtureEditor> h(host, u"KvWindowFixture");
    ASSERT_NE(h.e, nullptr);
    void* side = nullptr;
    ASSERT_EQ(h.e->QueryInterface(&mp_gui_api::IID_MP_GRAPHICS_WIN_GDI, &side), 0);
    auto* gdi = static_cast<mp_gui_api::IMpGraphicsWinGdi*>(side);
    EXPECT_EQ(gdi, static_cast<mp_gui_api::IMpGraphicsWinGdi*>(h.e));
    EXPECT_EQ(h.e->kvRefCount, 2);  // the derived count serves the whole object
    EXPECT_EQ(h.e->windowsRefCount, 1);
    EXPECT_EQ(gdi->Release(), 1);
    void* legacy = nullptr;
    EXPECT_EQ(gdi->QueryInterface(&mp::IID_MP_LEGACY_INITIALIZATION, &legacy), 0);
    static_cast<mp::IMpUnknown*>(legacy)->Release();
    void* none = &side;
    EXPECT_EQ(gdi->QueryInterface(&mp::IID_GDI_HOST, &none), -2);
    EXPECT_EQ(none, nullptr);

    struct {
        int32_t w, h, ew, eh;
    } sizes[] = {{10, 500, 15, 100}, {50, 60, 50, 60}, {-5, 15, 15, 15}, {100, 101, 100, 100}};
    for (auto s : sizes) {
        int32_t desired[2] = {};
        EXPECT_EQ(gdi->reportDesiredSize(s.w, s.h, desired), 0);
        EXPECT_EQ(desired[0], s.ew);
        EXPECT_EQ(desired[1], s.eh);
    }
    EXPECT_EQ(gdi->reportDesiredSize(1, 1, nullptr), -1);
}

TEST_F(WindowBases, OpenPlacesAChildWindowAndClosingUnregistersTheClass) {
    Held h(host);
    ASSERT_NE(h.e, nullptr);
    const WindowHandle w = open(h.e, frame, {10, 60, 20, 100});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(h.e->windowHandle, w);
    EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 1);
    EXPECT_TRUE(classRegistered());
    const auto* win = windows.find(w);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->className, "DefaultMpWClass");
    EXPECT_EQ(win->parent, frame);
    EXPECT_EQ(win->style, 0x50000000);
    EXPECT_EQ(win->extendedStyle, 0);
    EXPECT_EQ(win->x, 20);
    EXPECT_EQ(win->y, 10);
    EXPECT_EQ(win->width, 80);
    EXPECT_EQ(win->height, 50);
    EXPECT_EQ(win->userData, static_cast<MpGuiWindowsGfxBase*>(h.e));
    EXPECT_NE(moduleHandle(), nullptr);

    EXPECT_EQ(h.e->closeWindow(), 0);
    EXPECT_FALSE(windows.isWindow(w));
    EXPECT_EQ(h.e->windowHandle, nullptr);
    EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 0);
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(windows.registerCalls, 1);
    EXPECT_EQ(windows.unregisterCalls, 1);
    // Closing again changes nothing; a child window posts no quit.
    EXPECT_EQ(h.e->closeWindow(), 0);
    EXPECT_EQ(windows.unregisterCalls, 1);
    EXPECT_TRUE(windows.quitCodes.empty());
}

TEST_F(WindowBases, SeveralWindowsShareOneRegistrationWhateverEndsThem) {
    // Each way a window can end: closeWindow, a close message, the parent
    // destroyed, the editor released with its window open. Every one must
    // clear the editor's handle, drop the count and, for the last window,
    // unregister the class exactly once.
    enum class End { CloseWindow, CloseMessage, ParentDestroyed, EditorReleased };
    for (End lastEnd : {End::CloseWindow, End::CloseMessage, End::ParentDestroyed, End::EditorReleased}) {
        SCOPED_TRACE(static_cast<int>(lastEnd));
        kvhost::HeadlessWindows layer;
        kvhost::GdiHost gdi(layer);
        const WindowHandle topFrame = layer.createFrame(400, 300);
        const WindowHandle otherFrame = layer.createFrame(400, 300);
        auto* a = new Held(gdi);
        Held b(gdi);
        const WindowHandle wa = open(a->e, topFrame);
        const WindowHandle wb = open(b.e, otherFrame);
        ASSERT_TRUE(wa && wb && wa != wb);
        EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 2);
        EXPECT_EQ(layer.registerCalls, 1);

        b.e->closeWindow();  // the first to go keeps the class
        EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 1);
        EXPECT_EQ(layer.unregisterCalls, 0);
        const ModuleHandle module =
            layer.moduleOfAddress(reinterpret_cast<const void*>(&MpGuiWindowsGfxBase::windowProcedure));
        EXPECT_TRUE(layer.isClassRegistered("DefaultMpWClass", module));

        switch (lastEnd) {
            case End::CloseWindow:
                a->e->closeWindow();
                break;
            case End::CloseMessage:
                EXPECT_EQ(layer.sendMessage(wa, MSG_CLOSE, 0, 0), 1);
                break;
            case End::ParentDestroyed:
                EXPECT_TRUE(layer.destroyWindow(topFrame));
                break;
            case End::EditorReleased: {
                const int deleted = WindowFixtureEditor::deleted;
                delete a;
                a = nullptr;
                EXPECT_EQ(WindowFixtureEditor::deleted, deleted + 1);
                break;
            }
        }
        EXPECT_FALSE(layer.isWindow(wa));
        if (a != nullptr) {
            EXPECT_EQ(a->e->windowHandle, nullptr);
        }
        EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 0);
        EXPECT_EQ(layer.unregisterCalls, 1);
        EXPECT_FALSE(layer.isClassRegistered("DefaultMpWClass", module));
        // A later close is harmless, and a new window registers the class again.
        if (a != nullptr) {
            EXPECT_EQ(a->e->closeWindow(), 0);
            EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 0);
        }
        ASSERT_NE(open(b.e, otherFrame), nullptr);
        EXPECT_EQ(layer.registerCalls, 2);
        b.e->closeWindow();
        EXPECT_EQ(layer.unregisterCalls, 2);
        delete a;
    }
}

TEST_F(WindowBases, ReopeningClosesTheFirstWindowAndRefusedWindowsAreNotCounted) {
    Held h(host);
    const WindowHandle first = open(h.e, frame);
    const WindowHandle second = open(h.e, frame);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(windows.isWindow(first));
    EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 1);
    h.e->closeWindow();

    // A parent the layer does not know: no window, nothing counted or left registered.
    WindowHandle out = frame;
    EXPECT_EQ(h.e->openWindow(reinterpret_cast<WindowHandle>(&out), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h.e->windowHandle, nullptr);
    EXPECT_EQ(MpGuiWindowsGfxBase::windowCount, 0);
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(h.e->openWindow(frame, nullptr), -1);
}

TEST_F(WindowBases, TopLevelWindowPostsQuitWhenDestroyed) {
    Held h(host);
    ASSERT_NE(open(h.e, nullptr), nullptr);
    h.e->closeWindow();
    EXPECT_EQ(windows.quitCodes, std::vector<int32_t>{0});
}

TEST_F(WindowBases, PaintAndInvalidation) {
    Held h(host);
    const WindowHandle w = open(h.e, frame);
    // A new window paints once through paintWindow, between begin and end paint.
    EXPECT_EQ(windows.paintPending(), 1);
    ASSERT_EQ(h.e->paints.size(), 1u);
    EXPECT_NE(h.e->paints[0], nullptr);
    EXPECT_EQ(windows.paintPending(), 0);

    // A pin change invalidates the window (the fixture's callback) ...
    const float v = 0.25f;
    h.e->receivePinValue(0, 0, 4, &v);
    h.e->raisePinEvent(0, 0);
    ASSERT_TRUE(windows.find(w)->needsPaint);
    EXPECT_TRUE(windows.find(w)->eraseBackground);
    // ... and so does a given rectangle.
    const GdiRect part{1, 5, 2, 7};
    h.e->invalidateWindowRect(&part, false);
    ASSERT_EQ(windows.find(w)->invalidated.size(), 2u);
    EXPECT_EQ(windows.find(w)->invalidated[1].right, 7);
    EXPECT_EQ(windows.paintPending(), 1);
    ASSERT_EQ(h.e->paints.size(), 2u);
    EXPECT_NE(h.e->paints[1], h.e->paints[0]);
    EXPECT_FALSE(windows.find(w)->needsPaint);

    // Without a window, invalidation is a no-op.
    h.e->closeWindow();
    h.e->invalidateWindowRect(nullptr, true);
    EXPECT_EQ(windows.paintPending(), 0);
}

TEST_F(WindowBases, PointerCoordinatesAreSignedAndCaptureFollowsTheButton) {
    Held h(host);
    const WindowHandle w = open(h.e, frame, {-20, 40, -10, 60});
    struct {
        int32_t x, y;
    } points[] = {{-3, 5}, {4, -1}, {-32768, 32767}, {0, 0}, {65, -200}};
    std::vector<WindowFixtureInput> expected;
    for (auto p : points) {
        EXPECT_EQ(windows.sendMessage(w, MSG_MOUSE_MOVE, 8, pointerParam(p.x, p.y)), 1);
        expected.push_back({8, p.x, p.y});
    }
    EXPECT_EQ(h.e->moves, expected);
    // Raw lParam halves: 0xFFFD in the low half is x = -3, not 65533.
    windows.sendMessage(w, MSG_MOUSE_MOVE, 0, static_cast<intptr_t>(0x0002FFFDu));
    ASSERT_FALSE(h.e->moves.empty());
    EXPECT_EQ(h.e->moves.back(), (WindowFixtureInput{0, -3, 2}));

    EXPECT_FALSE(h.e->hasWindowCapture());
    EXPECT_EQ(windows.sendMessage(w, MSG_LEFT_BUTTON_DOWN, 1, pointerParam(-3, -4)), 1);
    EXPECT_EQ(h.e->presses, (std::vector<WindowFixtureInput>{{1, -3, -4}}));
    EXPECT_TRUE(h.e->hasWindowCapture());
    EXPECT_EQ(windows.captureWindow(), w);
    EXPECT_EQ(windows.sendMessage(w, MSG_LEFT_BUTTON_UP, 0, pointerParam(7, -9)), 1);
    EXPECT_EQ(h.e->releases, (std::vector<WindowFixtureInput>{{0, 7, -9}}));
    EXPECT_FALSE(h.e->hasWindowCapture());

    EXPECT_EQ(windows.sendMessage(w, MSG_TIMER, 1, 0), 1);
    EXPECT_EQ(h.e->timers, 1);
    // Other messages get the layer's default processing.
    EXPECT_EQ(windows.sendMessage(w, 0x0100, 0, 0), 0);

    // A capture held when the window goes is dropped with it.
    windows.sendMessage(w, MSG_LEFT_BUTTON_DOWN, 1, 0);
    h.e->closeWindow();
    EXPECT_EQ(windows.captureWindow(), nullptr);
    EXPECT_FALSE(h.e->hasWindowCapture());
}

TEST_F(WindowBases, WindowClassRecord) {
    Held h(host);
    WindowClassRecord record{};
    record.size = sizeof(record);
    EXPECT_EQ(h.e->describeWindowClass(&record), 0);
    EXPECT_EQ(record.size, 80u);
    EXPECT_EQ(record.style, 3u);
    EXPECT_EQ(record.procedure, &MpGuiWindowsGfxBase::windowProcedure);
    EXPECT_EQ(record.instance, moduleHandle());
    EXPECT_EQ(record.cursor, Cursor::Arrow);
    EXPECT_STREQ(record.className, "DefaultMpWClass");
    int32_t style = 0, extended = 7;
    h.e->chooseWindowStyle(&style, &extended);
    EXPECT_EQ(style, 0x50000000);
    EXPECT_EQ(extended, 7);
}

// The same editors in EditorFixture.kvx, created through its factory as a
// host does: the class is registered for the module file's own instance, and
// the module file's count ends the registration when the last window goes.
TEST(WindowBasesInModuleFile, LifeCycleThroughTheFactory) {
    kvhost::ModuleFile file(kvtest::testKvxDir() / "EditorFixture.kvx");
    kvhost::HeadlessWindows windows;
    kvhost::GdiHost host(windows);
    kvhost::GdiHost noExtra(windows, {true, true, false});
    const WindowHandle frame = windows.createFrame(300, 200);
    void* out = &out;
    EXPECT_EQ(file.factory()->createModule(u"KV Test KvWindow", mp::PART_EDITOR, noExtra.root(), &out), -1);
    EXPECT_EQ(out, nullptr);

    mp::IMpUnknown* editors[2] = {};
    mp_gui_api::IMpGraphicsWinGdi* sides[2] = {};
    WindowHandle handles[2] = {};
    const char16_t* ids[2] = {u"KV Test Window", u"KV Test KvWindow"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(file.factory()->createModule(ids[i], mp::PART_EDITOR, host.root(), &out), 0);
        editors[i] = static_cast<mp::IMpUnknown*>(out);
        void* side = nullptr;
        ASSERT_EQ(editors[i]->QueryInterface(&mp_gui_api::IID_MP_GRAPHICS_WIN_GDI, &side), 0);
        sides[i] = static_cast<mp_gui_api::IMpGraphicsWinGdi*>(side);
        const GdiRect rect{-5, 45, -8, 92};
        sides[i]->placeView(&rect);
        ASSERT_EQ(sides[i]->openWindow(frame, &handles[i]), 0);
        ASSERT_NE(handles[i], nullptr);
    }
    EXPECT_EQ(windows.registerCalls, 1);
    const auto* w = windows.find(handles[0]);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x, -8);
    EXPECT_EQ(w->width, 100);
    // The class belongs to the module file, not to this executable.
    const ModuleHandle here =
        windows.moduleOfAddress(reinterpret_cast<const void*>(&MpGuiWindowsGfxBase::windowProcedure));
    EXPECT_FALSE(windows.isClassRegistered("DefaultMpWClass", here));
    // Its procedure answers messages: a pointer left of the window is negative.
    EXPECT_EQ(windows.sendMessage(handles[1], MSG_MOUSE_MOVE, 0, pointerParam(-3, -1)), 1);
    auto* kv = static_cast<KvWindowFixtureEditor*>(static_cast<mp::IMpUserInterface*>(editors[1]));
    EXPECT_EQ(kv->moves, (std::vector<WindowFixtureInput>{{0, -3, -1}}));

    // The host frame goes: both windows end, and the class with the last one.
    EXPECT_TRUE(windows.destroyWindow(frame));
    EXPECT_EQ(windows.windowTotal(), 0u);
    EXPECT_EQ(windows.unregisterCalls, 1);
    EXPECT_EQ(windows.registerCalls, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sides[i]->closeWindow(), 0);
        EXPECT_EQ(sides[i]->Release(), 1);
        EXPECT_EQ(editors[i]->Release(), 0);
    }
    EXPECT_EQ(windows.unregisterCalls, 1);

    // Released with a window open, the editor closes it and unregisters.
    ASSERT_EQ(file.factory()->createModule(ids[0], mp::PART_EDITOR, host.root(), &out), 0);
    auto* editor = static_cast<mp::IMpUnknown*>(out);
    void* side = nullptr;
    editor->QueryInterface(&mp_gui_api::IID_MP_GRAPHICS_WIN_GDI, &side);
    WindowHandle handle = nullptr;
    static_cast<mp_gui_api::IMpGraphicsWinGdi*>(side)->openWindow(windows.createFrame(10, 10), &handle);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(windows.registerCalls, 2);
    static_cast<mp::IMpUnknown*>(side)->Release();
    EXPECT_EQ(editor->Release(), 0);
    EXPECT_FALSE(windows.isWindow(handle));
    EXPECT_EQ(windows.unregisterCalls, 2);
}

// What the editor's code throws stays in the module file: a window message
// whose handling throws is answered 0 and the next one is handled; an
// attachment through the interface answers -1 where the base throws.
TEST_F(WindowBases, ExceptionsStayInsideTheModuleFile) {
    Held<KvWindowFixtureEditor> h(host, u"KvWindowFixture");
    ASSERT_NE(h.e, nullptr);
    const WindowHandle w = open(h.e, frame);
    h.e->throwFromTimer = true;
    EXPECT_EQ(windows.sendMessage(w, MSG_TIMER, 1, 0), 0);
    h.e->throwFromTimer = false;
    EXPECT_EQ(windows.sendMessage(w, MSG_TIMER, 1, 0), 1);
    EXPECT_EQ(h.e->timers, 1);
    EXPECT_EQ(h.e->closeWindow(), 0);
    kvhost::GdiHost noGdi(windows, {true, false, true});
    EXPECT_EQ(static_cast<mp::IMpLegacyInitialization*>(h.e)->attachHost(noGdi.root()), -1);
    const float level = 0.5f;
    EXPECT_EQ(static_cast<mp::IMpUserInterface*>(h.e)->receivePinValue(0, 0, 4, &level), 0) << "still answers";
}

// A paint whose code throws still ends the paint: the window is not left
// painting, and the next invalidation paints it again.
TEST_F(WindowBases, APaintThatThrowsStillEndsThePaint) {
    Held h(host);
    const WindowHandle w = open(h.e, frame);
    h.e->throwFromPaint = true;
    EXPECT_EQ(windows.paintPending(), 1);
    ASSERT_EQ(h.e->paints.size(), 1u);
    EXPECT_NE(h.e->paints[0], nullptr);
    EXPECT_FALSE(windows.find(w)->painting);
    EXPECT_FALSE(windows.find(w)->needsPaint);
    h.e->throwFromPaint = false;
    h.e->invalidateWindowRect(nullptr, false);
    EXPECT_EQ(windows.paintPending(), 1);
    ASSERT_EQ(h.e->paints.size(), 2u);
    EXPECT_NE(h.e->paints[1], nullptr) << "the second paint got a device context";
    EXPECT_FALSE(windows.find(w)->painting);
}
