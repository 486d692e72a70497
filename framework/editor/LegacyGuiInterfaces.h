// The editor side of the older editor bases: the older editor interface, the
// composited drawing interface and the host service it uses. Same layout rules
// as MpGuiInterfaces.h: no virtual destructors, int32 results (0 success, -1
// failure, -2 not supported). The older bases are attached by the factory's
// createModule through mp::IMpLegacyInitialization; they talk to the host
// through mp::ILegacyEditorHost (GuiHostInterfaces.h).
#pragma once

#include <cstdint>

#include "framework/editor/GuiHostInterfaces.h"
#include "framework/processor/MpInterfaces.h"

namespace mp {

constexpr InterfaceId IID_MP_USER_INTERFACE = {
    0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};

// The older editor interface. The host creates the editor with createModule
// (PART_EDITOR), which attaches it, and holds one reference.
class IMpUserInterface : public IMpUnknown {
public:
    // Host calls once after creation. 0.
    virtual int32_t startEditor() = 0;
    // As IMpUserInterface2::receivePinValue.
    virtual int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) = 0;
    // As IMpUserInterface2::raisePinEvent.
    virtual int32_t raisePinEvent(int32_t pinIndex, int32_t voice) = 0;
    // Slots 6 to 8 have fixed answers (0) and no effect.
    virtual int32_t acceptHostCall6() = 0;
    virtual int32_t acceptHostCall7() = 0;
    virtual int32_t acceptHostCall8() = 0;
};

}  // namespace mp

namespace mp_gui_api {

// A view rectangle of the composited interface, in whole pixels.
struct CompositedRect {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(CompositedRect) == 16);

constexpr mp::InterfaceId IID_KV_GRAPHICS_COMPOSITED = {
    0x0157347B, 0x3FD3, 0x4CEE, {0x94, 0x7E, 0x88, 0xF6, 0x94, 0x34, 0x92, 0x54}};

// The drawing side of a composited editor (a second side of the object).
class IKvGraphicsComposited : public mp::IMpUnknown {
public:
    virtual int32_t acceptCompositedCall3() = 0;
    // The size the editor wants for an offered width x height into
    // desired[0], desired[1]. 0, or -1 when desired is null.
    virtual int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) = 0;
    // Where the view is placed. 0, or -1 when rect is null.
    virtual int32_t placeView(const CompositedRect* rect) = 0;
    // Slots 6 to 10 have fixed answers (0) and no effect.
    virtual int32_t acceptCompositedCall6() = 0;
    virtual int32_t acceptCompositedCall7() = 0;
    virtual int32_t acceptCompositedCall8() = 0;
    virtual int32_t acceptCompositedCall9() = 0;
    virtual int32_t acceptCompositedCall10() = 0;
};

constexpr mp::InterfaceId IID_COMPOSITED_HOST = {
    0x2A3F4D28, 0x52C5, 0x4A31, {0xBF, 0x85, 0xB7, 0x98, 0x53, 0x26, 0x5F, 0x65}};

// Host services of composited editors: repaint and pointer capture, slots 3 to 6.
class ICompositedHost : public mp::IMpUnknown {
public:
    // Asks for a repaint of rect (null: the whole view). 0.
    virtual int32_t invalidateRect(const CompositedRect* rect) = 0;
    // Whether the pointer is captured by the view, into *captured (nonzero while
    // captured). 0, or -1 for a null pointer.
    virtual int32_t getCapture(int32_t* captured) = 0;
    // Captures the pointer for the view. 0.
    virtual int32_t setCapture() = 0;
    // Releases a capture. 0.
    virtual int32_t releaseCapture() = 0;
};

}  // namespace mp_gui_api
