// The window-based editor bases: editors that draw into a child window of
// their own on the host's window services (IGdiHost) instead of the host's
// drawing context. MpGuiWindowsGfxBase opens and closes the window, registers
// the window class "DefaultMpWClass" while any window of these bases is open
// in the module file, and turns window messages into paint, pointer and timer
// calls that derived editors override. KvGuiWindowsGfxBase also asks the host
// for IGdiHostExtra and keeps a count of its own.
#pragma once

#include <cstdint>

#include "framework/editor/GdiHostInterfaces.h"
#include "framework/editor/MpGuiBase.h"

class MpGuiWindowsGfxBase : public MpGuiBase, public mp_gui_api::IMpGraphicsWinGdi {
public:
    static constexpr const char* kWindowClassName = "DefaultMpWClass";
    static constexpr int32_t kMinViewSize = 15;
    static constexpr int32_t kMaxViewSize = 100;

    // IMpGraphicsWinGdi gives the window side; the rest as MpGuiBase_base.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    // One count for the whole object, this part's own.
    int32_t AddRef() override { return ++windowsRefCount; }
    int32_t Release() override;
    // Closes a window still open, so the window layer never calls a dead editor.
    ~MpGuiWindowsGfxBase() override;
    // Asks host for ILegacyEditorHost, then IGdiHost; returns the second
    // result, or throws "host Interfaces not supported" when either is missing.
    int32_t attachHost(mp::IMpUnknown* host) override;

    // Width and height each clamped to 15 .. 100; -1 when desired is null.
    int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) override;
    // Keeps rect in windowRect for the next openWindow; -1 when null.
    int32_t placeView(const kv_win::GdiRect* rect) override;
    // Opens the window at windowRect as a child of parent (a window already
    // open is closed first); *out is the handle, null when the window layer
    // refuses or no host is attached. 0, or -1 when out is null.
    int32_t openWindow(kv_win::WindowHandle parent, kv_win::WindowHandle* out) override;
    // Destroys the open window, if any. 0.
    int32_t closeWindow() override;
    // The answer to a message for this editor's window: destroy (posts quit
    // for a window without parent), paint, close (destroys the window), timer
    // and left-button and mouse-move messages (signed coordinates) give 1;
    // anything else the window layer's default processing.
    virtual intptr_t handleWindowMessage(kv_win::WindowHandle window, uint32_t message, uintptr_t wParam,
                                         intptr_t lParam);
    // Class style 3, windowProcedure, this module file's instance, the arrow
    // cursor, "DefaultMpWClass". 0.
    virtual int32_t describeWindowClass(kv_win::WindowClassRecord* record);
    // Child and visible (0x50000000); the extended style is left as given.
    virtual void chooseWindowStyle(int32_t* style, int32_t* extendedStyle);
    virtual int32_t registerWindowClass();
    virtual int32_t unregisterWindowClass();
    // Overridden by derived editors; the base does nothing and returns 0.
    virtual int32_t paintWindow(kv_win::DeviceContext context);
    virtual int32_t leftButtonPressed(int32_t flags, const int32_t point[2]);
    virtual int32_t leftButtonReleased(int32_t flags, const int32_t point[2]);
    virtual int32_t mouseMovedInWindow(int32_t flags, const int32_t point[2]);
    virtual int32_t timerFired();

    // Window services for editors; each does nothing while no window is open.
    void invalidateWindowRect(const kv_win::GdiRect* rect, bool erase);
    void setWindowCapture();
    void releaseWindowCapture();
    bool hasWindowCapture();

    // The class procedure: hands a message to the editor stored as the
    // window's user data, the window layer's default without one.
    static intptr_t windowProcedure(kv_win::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Open windows of these bases in this module file.
    static inline int32_t windowCount = 0;

    int32_t windowsRefCount = 1;
    kv_win::WindowHandle windowHandle = nullptr;
    mp::IGdiHost* gdiHost = nullptr;  // not a holder, as legacyHost
    kv_win::GdiRect windowRect{};

protected:
    // Asks for ILegacyEditorHost and IGdiHost; the IGdiHost result.
    int32_t queryGdiHost(mp::IMpUnknown* host);

private:
    // The bookkeeping once the window is gone, however it went (closeWindow,
    // a close message, its parent destroyed): handle cleared, count dropped,
    // class unregistered after the last window. Nothing for another handle.
    void windowGone(kv_win::WindowHandle window);
    kv_win::IWindowServices* services() const { return gdiHost != nullptr ? gdiHost->windowServices() : nullptr; }

    // The services the class was registered with, for the class procedure.
    static inline kv_win::IWindowServices* classServices = nullptr;
};

class KvGuiWindowsGfxBase : public MpGuiWindowsGfxBase {
public:
    // This count replaces the base's for the whole object.
    int32_t AddRef() override { return ++kvRefCount; }
    int32_t Release() override;
    ~KvGuiWindowsGfxBase() override = default;
    // As MpGuiWindowsGfxBase's, then IGdiHostExtra; returns that last result.
    int32_t attachHost(mp::IMpUnknown* host) override;

    int32_t kvRefCount = 1;
    mp::IGdiHostExtra* gdiHostExtra = nullptr;  // not a holder
};
