// Host services of the window-based editor bases (MpGuiWindowsGfxBase,
// KvGuiWindowsGfxBase) and the window side those editors show the host. Same
// layout rules as GuiHostInterfaces.h.
#pragma once

#include <cstdint>

#include "framework/editor/WindowServices.h"
#include "framework/processor/MpInterfaces.h"

namespace mp {

constexpr InterfaceId IID_GDI_HOST = {0xE52FAA41, 0x42C3, 0x40A6, {0xA1, 0x1A, 0xE6, 0x9D, 0xB3, 0x35, 0xCE, 0x50}};
constexpr InterfaceId IID_GDI_HOST_EXTRA = {
    0xB1EFF8C9, 0x9ADC, 0x450B, {0xBC, 0xD6, 0xD3, 0x59, 0xCF, 0xDC, 0x82, 0x75}};

// The host side of window-based editors: the window layer they open their
// windows on. The services live as long as the host.
class IGdiHost : public IMpUnknown {
public:
    // The host's window services; never null.
    virtual kv_win::IWindowServices* windowServices() = 0;
};

// Asked for by KvGuiWindowsGfxBase after IGdiHost; it has no operations of
// its own beyond the root's.
class IGdiHostExtra : public IMpUnknown {};

}  // namespace mp

namespace mp_gui_api {

constexpr mp::InterfaceId IID_MP_GRAPHICS_WIN_GDI = {
    0x76FAC807, 0x0C89, 0x465D, {0x9F, 0xAF, 0x49, 0xB1, 0x2D, 0x96, 0x41, 0x18}};

// The window side of a window-based editor (QueryInterface
// IID_MP_GRAPHICS_WIN_GDI); the host holds its own reference to it.
class IMpGraphicsWinGdi : public mp::IMpUnknown {
public:
    // The size wanted, each of width and height clamped to 15 .. 100. 0.
    virtual int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) = 0;
    // Where the next window opens, in the parent's coordinates. 0.
    virtual int32_t placeView(const kv_win::GdiRect* rect) = 0;
    // Opens the editor's window as a child of parent, its handle into *out
    // (null when the window layer refuses). 0.
    virtual int32_t openWindow(kv_win::WindowHandle parent, kv_win::WindowHandle* out) = 0;
    // Closes the window if one is open. 0.
    virtual int32_t closeWindow() = 0;
};

}  // namespace mp_gui_api
