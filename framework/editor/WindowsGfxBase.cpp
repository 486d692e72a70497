/*
 * Hosts an editor in a child window of its own. openWindow creates the window through the host's
 * window services and stores the editor as the window's user data. The static windowProcedure
 * finds the editor again from that user data and passes each message to handleWindowMessage.
 * windowGone does the bookkeeping however the window ends. windowCount and classServices are
 * shared by every editor of these bases in the module file: the window class is registered when
 * the count goes from 0 to 1 and unregistered when it returns to 0. Without an attached IGdiHost,
 * services() is null and no window can be opened.
 */
#include "framework/editor/WindowsGfxBase.h"

#include <algorithm>

using namespace kv_win;

namespace {

// Begins a paint and ends it however the painting code leaves: a window left
// inside a paint never paints again, and a real window system would send the
// paint message again and again.
struct PaintScope {
    PaintScope(IWindowServices& services, WindowHandle paintedWindow)
        : windows(services), window(paintedWindow), context(services.beginPaint(paintedWindow)) {}
    ~PaintScope() { windows.endPaint(window, context); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    IWindowServices& windows;
    const WindowHandle window;
    // The value beginPaint returned, handed back unchanged to endPaint by the destructor.
    const DeviceContext context;
};

}  // namespace

// AddRef is virtual, so the count raised is the one the most derived class keeps (kvRefCount in
// KvGuiWindowsGfxBase).
int32_t MpGuiWindowsGfxBase::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out != nullptr && iid != nullptr && *iid == mp_gui_api::IID_MP_GRAPHICS_WIN_GDI) {
        *out = static_cast<mp_gui_api::IMpGraphicsWinGdi*>(this);
        AddRef();
        return mp::MP_OK;
    }
    return MpGuiBase::QueryInterface(iid, out);
}

// The count starts at 1, so the creator's single Release deletes the object unless someone else
// took a reference through AddRef.
int32_t MpGuiWindowsGfxBase::Release() {
    const int32_t count = --windowsRefCount;
    if (count == 0) delete this;
    return count;
}

// User data is cleared first, so the destroy message goes to the window layer's default procedure
// instead of this editor. closeWindow then calls windowGone itself to clear the handle and drop
// windowCount.
MpGuiWindowsGfxBase::~MpGuiWindowsGfxBase() {
    if (windowHandle == nullptr) return;
    // The object is half destroyed: no message may reach it any more.
    if (IWindowServices* windows = services()) windows->setUserData(windowHandle, nullptr);
    closeWindow();
}

int32_t MpGuiWindowsGfxBase::queryGdiHost(mp::IMpUnknown* host) {
    queryLegacyHost(host);
    if (legacyHost == nullptr) hostNotSupported();
    void* found = nullptr;
    const int32_t result = host->QueryInterface(&mp::IID_GDI_HOST, &found);
    // gdiHost keeps whatever QueryInterface wrote, so a refusing host leaves it null and
    // services() null with it.
    gdiHost = static_cast<mp::IGdiHost*>(found);
    if (gdiHost == nullptr) hostNotSupported();
    return result;
}

int32_t MpGuiWindowsGfxBase::attachHost(mp::IMpUnknown* host) { return queryGdiHost(host); }

int32_t MpGuiWindowsGfxBase::reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) {
    if (desired == nullptr) return mp::MP_FAIL;
    // Example: 200 by 8 gives 100 by 15.
    desired[0] = std::clamp(width, kMinViewSize, kMaxViewSize);
    desired[1] = std::clamp(height, kMinViewSize, kMaxViewSize);
    return mp::MP_OK;
}

int32_t MpGuiWindowsGfxBase::placeView(const GdiRect* rect) {
    if (rect == nullptr) return mp::MP_FAIL;
    // Only stored: an open window is not moved, and the next openWindow uses the rect.
    windowRect = *rect;
    return mp::MP_OK;
}

int32_t MpGuiWindowsGfxBase::openWindow(WindowHandle parent, WindowHandle* out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    IWindowServices* windows = services();
    if (windows == nullptr) return mp::MP_OK;
    // One window per editor: a second open would lose the first one's handle
    // and leave it counted for ever.
    closeWindow();
    // Example: the first editor takes the count from 0 to 1 and registers the class; a second
    // takes it from 1 to 2 and reuses the class.
    if (windowCount++ == 0) registerWindowClass();
    int32_t style = STYLE_CHILD | STYLE_VISIBLE;
    int32_t extendedStyle = 0;
    // The base's chooseWindowStyle overwrites style with child and visible and leaves
    // extendedStyle at 0; derived editors may choose otherwise.
    chooseWindowStyle(&style, &extendedStyle);
    // Size comes from the stored rect: left 10 and right 110 give a width of 100. The instance is
    // the module holding windowProcedure, the same one the class was registered under.
    const WindowHandle window =
        windows->createWindow(extendedStyle, kWindowClassName, "", style, windowRect.left, windowRect.top,
                              windowRect.right - windowRect.left, windowRect.bottom - windowRect.top, parent,
                              windows->moduleOfAddress(reinterpret_cast<const void*>(&windowProcedure)));
    if (window == nullptr) {
        // Refused: nothing is open, so undo the count (and the class with it).
        if (--windowCount == 0) unregisterWindowClass();
        return mp::MP_OK;
    }
    // From here windowProcedure can route this window's messages to this editor.
    windowHandle = *out = window;
    windows->setUserData(window, this);
    return mp::MP_OK;
}

int32_t MpGuiWindowsGfxBase::closeWindow() {
    // Copied first because the destroy message sent by destroyWindow may already run windowGone
    // and clear windowHandle.
    const WindowHandle window = windowHandle;
    if (window == nullptr) return mp::MP_OK;
    if (IWindowServices* windows = services()) windows->destroyWindow(window);
    windowGone(window);  // nothing left to do when the destroy message did it
    return mp::MP_OK;
}

void MpGuiWindowsGfxBase::windowGone(WindowHandle window) {
    // A second call for the same window finds windowHandle already null and returns, so the count
    // drops once per window.
    if (window == nullptr || window != windowHandle) return;
    windowHandle = nullptr;
    // The windowCount > 0 test keeps the shared count from going below 0.
    if (windowCount > 0 && --windowCount == 0) unregisterWindowClass();
}

intptr_t MpGuiWindowsGfxBase::handleWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                                  intptr_t lParam) {
    IWindowServices* windows = services();
    if (windows == nullptr) return 0;
    switch (message) {
        case MSG_DESTROY:
            // Only a window without a parent ends the message loop; a child editor window just
            // reports the message handled.
            if (windows->parentOf(window) == nullptr) windows->postQuitMessage(0);
            return 1;
        case MSG_PAINT: {
            // The scope ends the paint even when paintWindow throws.
            const PaintScope paint(*windows, window);
            paintWindow(paint.context);
            return 1;
        }
        case MSG_CLOSE:
            windows->destroyWindow(window);
            return 1;
        case MSG_TIMER:
            timerFired();
            return 1;
        case MSG_LEFT_BUTTON_DOWN:
        case MSG_LEFT_BUTTON_UP:
        case MSG_MOUSE_MOVE: {
            // wParam carries the key and button flags; pointerX and pointerY take the position
            // from lParam.
            const int32_t flags = static_cast<int32_t>(wParam);
            const int32_t point[2] = {pointerX(lParam), pointerY(lParam)};
            if (message == MSG_LEFT_BUTTON_DOWN)
                leftButtonPressed(flags, point);
            else if (message == MSG_LEFT_BUTTON_UP)
                leftButtonReleased(flags, point);
            else
                mouseMovedInWindow(flags, point);
            return 1;
        }
        default:
            // Messages the editor does not handle get the window layer's default processing.
            return windows->defaultProcedure(window, message, wParam, lParam);
    }
}

intptr_t MpGuiWindowsGfxBase::windowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam) {
    // The static procedure has no editor in hand, so it uses the services stored when the class
    // was registered.
    IWindowServices* windows = classServices;
    if (windows == nullptr) return 0;
    auto* editor = static_cast<MpGuiWindowsGfxBase*>(windows->userData(window));
    if (editor == nullptr) return windows->defaultProcedure(window, message, wParam, lParam);
    // The window layer is outside the module file: what the editor's code
    // throws ends here, as a message the editor did not handle (0).
    intptr_t result = 0;
    try {
        result = editor->handleWindowMessage(window, message, wParam, lParam);
    } catch (...) {
        result = 0;
    }
    // A window destroyed by a close message or with its parent is gone for
    // the editor too, whatever a derived handleWindowMessage did with it.
    if (message == MSG_DESTROY) {
        // Cleared so any later message for the dying handle goes to default processing, not to
        // this editor.
        windows->setUserData(window, nullptr);
        editor->windowGone(window);
    }
    return result;
}

int32_t MpGuiWindowsGfxBase::describeWindowClass(WindowClassRecord* record) {
    if (record == nullptr) return mp::MP_FAIL;
    IWindowServices* windows = services();
    record->style = CLASS_HREDRAW | CLASS_VREDRAW;
    record->procedure = &windowProcedure;
    // Without services, instance stays null.
    record->instance =
        windows != nullptr ? windows->moduleOfAddress(reinterpret_cast<const void*>(&windowProcedure)) : nullptr;
    record->cursor = Cursor::Arrow;
    record->className = kWindowClassName;
    return mp::MP_OK;
}

void MpGuiWindowsGfxBase::chooseWindowStyle(int32_t* style, int32_t*) {
    if (style != nullptr) *style = STYLE_CHILD | STYLE_VISIBLE;
}

int32_t MpGuiWindowsGfxBase::registerWindowClass() {
    IWindowServices* windows = services();
    if (windows == nullptr) return mp::MP_OK;
    WindowClassRecord record{};
    record.size = sizeof(record);
    describeWindowClass(&record);
    // windowProcedure reads classServices for every window of the class, so it is set before any
    // window can be created.
    classServices = windows;
    windows->registerClass(record);
    return mp::MP_OK;
}

int32_t MpGuiWindowsGfxBase::unregisterWindowClass() {
    // Unregisters with the same class name and module instance used at registration.
    if (IWindowServices* windows = services())
        windows->unregisterClass(kWindowClassName,
                                 windows->moduleOfAddress(reinterpret_cast<const void*>(&windowProcedure)));
    return mp::MP_OK;
}

// Default handlers: derived editors override the ones they need.
int32_t MpGuiWindowsGfxBase::paintWindow(DeviceContext) { return mp::MP_OK; }
int32_t MpGuiWindowsGfxBase::leftButtonPressed(int32_t, const int32_t[2]) { return mp::MP_OK; }
int32_t MpGuiWindowsGfxBase::leftButtonReleased(int32_t, const int32_t[2]) { return mp::MP_OK; }
int32_t MpGuiWindowsGfxBase::mouseMovedInWindow(int32_t, const int32_t[2]) { return mp::MP_OK; }
int32_t MpGuiWindowsGfxBase::timerFired() { return mp::MP_OK; }

void MpGuiWindowsGfxBase::invalidateWindowRect(const GdiRect* rect, bool erase) {
    IWindowServices* windows = services();
    if (windows != nullptr && windowHandle != nullptr) windows->invalidateRect(windowHandle, rect, erase);
}

void MpGuiWindowsGfxBase::setWindowCapture() {
    IWindowServices* windows = services();
    if (windows != nullptr && windowHandle != nullptr) windows->setCapture(windowHandle);
}

void MpGuiWindowsGfxBase::releaseWindowCapture() {
    IWindowServices* windows = services();
    // Only while a window is open.
    if (windows != nullptr && windowHandle != nullptr) windows->releaseCapture();
}

bool MpGuiWindowsGfxBase::hasWindowCapture() {
    IWindowServices* windows = services();
    // True only when the window layer names this editor's window as the capture window.
    return windows != nullptr && windowHandle != nullptr && windows->captureWindow() == windowHandle;
}

int32_t KvGuiWindowsGfxBase::Release() {
    // Uses its own count; windowsRefCount is left untouched because AddRef and Release are both
    // overridden.
    const int32_t count = --kvRefCount;
    if (count == 0) delete this;
    return count;
}

int32_t KvGuiWindowsGfxBase::attachHost(mp::IMpUnknown* host) {
    // queryGdiHost's result is dropped; only the IGdiHostExtra query's result is returned.
    queryGdiHost(host);
    void* found = nullptr;
    const int32_t result = host->QueryInterface(&mp::IID_GDI_HOST_EXTRA, &found);
    gdiHostExtra = static_cast<mp::IGdiHostExtra*>(found);
    if (gdiHostExtra == nullptr) hostNotSupported();
    return result;
}
