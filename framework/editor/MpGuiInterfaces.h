// The editor side of the binary contract: identifiers and slot order of the
// editor interface and of the graphics interface of drawing editors. The host
// services they use are in GuiHostInterfaces.h. Same layout rules as
// framework/processor/MpInterfaces.h: no virtual destructors, int32 results
// (0 success, -1 failure, -2 not supported).
//
// Every operation here is called by the host on the editor (UI) thread, one
// call at a time: a call the editor makes back into the host that would
// re-enter it (a pin value echoed back, say) is delivered after the current
// call returns. Pointers passed in are valid only during the call.
#pragma once

#include <cstdint>

#include "framework/editor/GuiHostInterfaces.h"
#include "framework/processor/MpInterfaces.h"

namespace mp {

constexpr InterfaceId IID_MP_USER_INTERFACE2 = {
    0x21B0EC11, 0x6B66, 0x4B72, {0x92, 0x8E, 0x77, 0xE9, 0x3A, 0x31, 0xA6, 0x28}};
constexpr InterfaceId IID_MP_USER_INTERFACE2B = {
    0x9CD06775, 0xF5C2, 0x4321, {0x81, 0x2D, 0x09, 0x58, 0x15, 0x32, 0x94, 0xB8}};

// The editor part as the host sees it. The host creates it with
// createModule2 (PART_EDITOR), holds one reference and releases it when the
// editor closes.
class IMpUserInterface2 : public IMpUnknown {
public:
    // Host calls once, right after creation. Asks host for IEditorHost
    // (drawing editors first for IGraphicsHost) and keeps what it gets for the
    // editor's life; 0, or -2 when the host has no IEditorHost.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
    // Host calls once after attachHost, before any pin value arrives. 0.
    virtual int32_t startEditor() = 0;
    // Host calls for each new value of an editor pin (its default at start,
    // then values from the processor or the host): stores it without running
    // the pin's callback. data (byteSize bytes) is read during the call only.
    // 0, or -1 for an unknown pin.
    virtual int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) = 0;
    // Host calls with a message the processor part posted; data (byteSize
    // bytes) is valid during the call only. 0 when taken; the base refuses (-1).
    virtual int32_t receiveProcessorMessage(int32_t id, int32_t byteSize, const void* data) = 0;
    // Slots 7 to 9 are not used by this host; the framework answers -1.
    virtual int32_t declineHostCall7() = 0;
    virtual int32_t declineHostCall8() = 0;
    virtual int32_t declineHostCall9() = 0;
    // Host calls after a receivePinValue that returned 0: runs the pin's
    // callback. 0, or -1 for an unknown pin.
    virtual int32_t raisePinEvent(int32_t pinIndex, int32_t voice) = 0;
};

// The same slots under the newer identifier.
class IMpUserInterface2B : public IMpUserInterface2 {};

}  // namespace mp

namespace mp_gui_api {

constexpr mp::InterfaceId IID_MP_GRAPHICS = {
    0x6AEF51B9, 0xC92A, 0x472B, {0xA5, 0x3E, 0x4A, 0x47, 0x6D, 0xF8, 0x5C, 0x85}};
constexpr mp::InterfaceId IID_MP_GRAPHICS2 = {
    0x4540C6EE, 0x98AB, 0x4C79, {0xB8, 0x57, 0x66, 0xAE, 0x64, 0x24, 0x91, 0x25}};

// The drawing side of a drawing editor, a second side of the same object
// (QueryInterface IID_MP_GRAPHICS2); the host holds its own reference to it.
class IMpGraphics2 : public mp::IMpUnknown {
public:
    // Host calls before placing the view: the size the editor wants given
    // the space available, into *desired (at least 1 x 1). 0, or -1 when
    // desired is null.
    virtual int32_t reportDesiredSize(DrawSize available, DrawSize* desired) = 0;
    // Host calls: where the view is placed, in the host's view coordinates; a
    // new place asks for a repaint. 0, or -1 when finalRect is null.
    virtual int32_t placeView(const DrawRect* finalRect) = 0;
    // Host calls to paint: drawingHost answers IID_DRAWING_CONTEXT and is
    // valid during the call only; objects the editor obtains during the call
    // are released by it before returning. 0.
    virtual int32_t renderView(mp::IMpUnknown* drawingHost) = 0;
    // Host calls with pointer input at point (view coordinates), flags the
    // buttons and keys held: 1 taken, 0 not taken, -1 outside the view.
    virtual int32_t pointerPressed(int32_t flags, DrawPoint point) = 0;
    virtual int32_t pointerMoved(int32_t flags, DrawPoint point) = 0;
    virtual int32_t pointerReleased(int32_t flags, DrawPoint point) = 0;
    // Host calls to hit-test: 0 when the point belongs to the view, -1 when not.
    virtual int32_t containsPoint(DrawPoint point) = 0;
    // Not used by this host; the framework answers -1.
    virtual int32_t declineGraphicsCall() = 0;
};

}  // namespace mp_gui_api
