// A small window layer for the window-based editor bases: window classes,
// child windows with user data, painting, invalidation, mouse capture and
// message dispatch. The host supplies an implementation (IGdiHost); the host
// layer's is headless (host/editor/HeadlessWindows.h).
#pragma once

#include <cstdint>

namespace kv_win {

// Opaque handles; null means none.
struct WindowTag;
using WindowHandle = WindowTag*;
struct ModuleTag;
using ModuleHandle = ModuleTag*;
struct DeviceContextTag;
using DeviceContext = DeviceContextTag*;

using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Message numbers, as the platform numbers them.
constexpr uint32_t MSG_DESTROY = 0x0002;
constexpr uint32_t MSG_PAINT = 0x000F;
constexpr uint32_t MSG_CLOSE = 0x0010;
constexpr uint32_t MSG_QUIT = 0x0012;
constexpr uint32_t MSG_TIMER = 0x0113;
constexpr uint32_t MSG_MOUSE_MOVE = 0x0200;
constexpr uint32_t MSG_LEFT_BUTTON_DOWN = 0x0201;
constexpr uint32_t MSG_LEFT_BUTTON_UP = 0x0202;

// Class styles: redraw on horizontal / vertical size change.
constexpr uint32_t CLASS_HREDRAW = 0x0002;
constexpr uint32_t CLASS_VREDRAW = 0x0001;
// Window styles: child, visible.
constexpr int32_t STYLE_CHILD = 0x40000000;
constexpr int32_t STYLE_VISIBLE = 0x10000000;

enum class Cursor : int32_t { None, Arrow };

// A window class; `size` is the record's byte size, set by whoever fills it.
struct WindowClassRecord {
    uint32_t size;
    uint32_t style;
    WindowProcedure procedure;
    int32_t classExtraBytes;
    int32_t windowExtraBytes;
    ModuleHandle instance;
    Cursor cursor;
    const char* className;
    uint8_t reserved[80 - 48];
};
static_assert(sizeof(WindowClassRecord) == 80);

// Window placement: int32 top, bottom, left, right.
struct GdiRect {
    int32_t top, bottom, left, right;
};

// The two signed 16-bit halves of a pointer message's lParam (x low, y
// high): a window left of or above its parent's origin reports negative
// coordinates, which must not come out as 65533.
inline int32_t pointerX(intptr_t lParam) { return static_cast<int16_t>(static_cast<uint32_t>(lParam) & 0xFFFFu); }
inline int32_t pointerY(intptr_t lParam) {
    return static_cast<int16_t>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFFu);
}
inline intptr_t pointerParam(int32_t x, int32_t y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// Every call is made on the editor (UI) thread.
class IWindowServices {
public:
    // Registers cls (size must be sizeof(WindowClassRecord)); false when the
    // name is already registered for that instance or the record is invalid.
    virtual bool registerClass(const WindowClassRecord& cls) = 0;
    // False when no such class is registered for instance.
    virtual bool unregisterClass(const char* className, ModuleHandle instance) = 0;
    // A new window of a registered class, null when the class is unknown.
    virtual WindowHandle createWindow(int32_t extendedStyle, const char* className, const char* title, int32_t style,
                                      int32_t x, int32_t y, int32_t width, int32_t height, WindowHandle parent,
                                      ModuleHandle instance) = 0;
    // Destroys the window and its children: each receives MSG_DESTROY (the
    // window before its children) and its handle becomes invalid. False for
    // an unknown handle.
    virtual bool destroyWindow(WindowHandle window) = 0;
    virtual WindowHandle parentOf(WindowHandle window) = 0;
    virtual void setUserData(WindowHandle window, void* data) = 0;
    virtual void* userData(WindowHandle window) = 0;
    // Painting, between beginPaint and endPaint; validates the window.
    virtual DeviceContext beginPaint(WindowHandle window) = 0;
    virtual void endPaint(WindowHandle window, DeviceContext context) = 0;
    // Marks rect (null: the whole window) as needing paint.
    virtual bool invalidateRect(WindowHandle window, const GdiRect* rect, bool erase) = 0;
    // Mouse capture; setCapture answers the previous holder.
    virtual WindowHandle setCapture(WindowHandle window) = 0;
    virtual bool releaseCapture() = 0;
    virtual WindowHandle captureWindow() = 0;
    // Calls the window's class procedure with the message and answers its result.
    virtual intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // The platform's default processing of a message.
    virtual intptr_t defaultProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual void postQuitMessage(int32_t code) = 0;
    // The module file that contains address, without changing its reference count.
    virtual ModuleHandle moduleOfAddress(const void* address) = 0;

protected:
    ~IWindowServices() = default;
};

}  // namespace kv_win
