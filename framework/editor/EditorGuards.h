// The objects the factory creates for editor modules: the editor itself, with
// every operation of its binary interfaces guarded (the module's overrides
// included), so no exception leaves the module file; an operation whose code
// throws answers -1. One layer per interface an editor base implements.
#pragma once

#include <type_traits>

#include "framework/editor/CompositedGfxBase.h"
#include "framework/editor/MpGuiBase.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "framework/editor/WindowsGfxBase.h"
#include "framework/processor/BoundaryGuard.h"
#include "framework/processor/MpFactory.h"

namespace mp_boundary {

// The editor interface of MpGuiBase2 editors.
template <typename Editor>
class EditorGuard : public Editor {
public:
    // Each override runs the editor's own implementation inside guarded, with the lambda capturing
    // the arguments by reference, so they pass through unchanged. An exception thrown by the
    // editor or its bases becomes -1 at the binary interface instead of crossing it.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        return guarded([&] { return Editor::QueryInterface(iid, out); });
    }
    // Unlike the older bases, this path has no unguarded factory attachment, so every exception
    // from attaching answers -1.
    int32_t attachHost(mp::IMpUnknown* host) override {
        return guarded([&] { return Editor::attachHost(host); });
    }
    int32_t startEditor() override {
        return guarded([&] { return Editor::startEditor(); });
    }
    // The data pointer and byte size reach the editor exactly as the host passed them; the guard
    // adds no checking of them.
    int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) override {
        return guarded([&] { return Editor::receivePinValue(pinIndex, voice, byteSize, data); });
    }
    int32_t receiveProcessorMessage(int32_t id, int32_t byteSize, const void* data) override {
        return guarded([&] { return Editor::receiveProcessorMessage(id, byteSize, data); });
    }
    int32_t declineHostCall7() override {
        return guarded([&] { return Editor::declineHostCall7(); });
    }
    int32_t declineHostCall8() override {
        return guarded([&] { return Editor::declineHostCall8(); });
    }
    int32_t declineHostCall9() override {
        return guarded([&] { return Editor::declineHostCall9(); });
    }
    int32_t raisePinEvent(int32_t pinIndex, int32_t voice) override {
        return guarded([&] { return Editor::raisePinEvent(pinIndex, voice); });
    }
    // The output pointers are passed through untouched; if the editor throws partway, whatever it
    // had already written stays written.
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override {
        return guarded([&] { return Editor::readPin(position, index, direction, datatype, name); });
    }
};

// Drawing editors add the graphics interface.
template <typename Editor>
class GfxEditorGuard : public EditorGuard<Editor> {
public:
    // Overrides the MpGuiGfxBase drawing interface; the calls go to Editor:: so that the module's
    // own overrides, not only the base's, run inside the guard.
    int32_t reportDesiredSize(mp_gui_api::DrawSize available, mp_gui_api::DrawSize* desired) override {
        return guarded([&] { return Editor::reportDesiredSize(available, desired); });
    }
    int32_t placeView(const mp_gui_api::DrawRect* finalRect) override {
        return guarded([&] { return Editor::placeView(finalRect); });
    }
    // Rendering exceptions are absorbed here as well, so a throwing draw call answers -1 for that
    // frame only.
    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        return guarded([&] { return Editor::renderView(drawingHost); });
    }
    int32_t pointerPressed(int32_t flags, mp_gui_api::DrawPoint point) override {
        return guarded([&] { return Editor::pointerPressed(flags, point); });
    }
    int32_t pointerMoved(int32_t flags, mp_gui_api::DrawPoint point) override {
        return guarded([&] { return Editor::pointerMoved(flags, point); });
    }
    int32_t pointerReleased(int32_t flags, mp_gui_api::DrawPoint point) override {
        return guarded([&] { return Editor::pointerReleased(flags, point); });
    }
    int32_t containsPoint(mp_gui_api::DrawPoint point) override {
        return guarded([&] { return Editor::containsPoint(point); });
    }
    int32_t declineGraphicsCall() override {
        return guarded([&] { return Editor::declineGraphicsCall(); });
    }
};

// The older editor interface and its attachment sides. The bases throw "host
// Interfaces not supported" from attachHost when the host lacks an interface;
// a host calling attachHost gets -1 instead, while the factory's own
// attachment lets the exception reach the factory, which refuses the editor.
template <typename Editor>
class LegacyEditorGuard : public Editor, public FactoryAttachment {
public:
    // The same guarding as EditorGuard, applied to the older editor interface; the class also
    // provides the factory attachment side.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        return guarded([&] { return Editor::QueryInterface(iid, out); });
    }
    // This path serves a host calling attachHost directly, so a missing host interface reaches the
    // host as -1.
    int32_t attachHost(mp::IMpUnknown* host) override {
        return guarded([&] { return Editor::attachHost(host); });
    }
    int32_t startEditor() override {
        return guarded([&] { return Editor::startEditor(); });
    }
    int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) override {
        return guarded([&] { return Editor::receivePinValue(pinIndex, voice, byteSize, data); });
    }
    int32_t raisePinEvent(int32_t pinIndex, int32_t voice) override {
        return guarded([&] { return Editor::raisePinEvent(pinIndex, voice); });
    }
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override {
        return guarded([&] { return Editor::readPin(position, index, direction, datatype, name); });
    }
    int32_t acceptHostCall6() override {
        return guarded([&] { return Editor::acceptHostCall6(); });
    }
    int32_t acceptHostCall7() override {
        return guarded([&] { return Editor::acceptHostCall7(); });
    }
    int32_t acceptHostCall8() override {
        return guarded([&] { return Editor::acceptHostCall8(); });
    }

    // Deliberately unguarded: the exception from a missing host interface propagates to the
    // factory, which can then refuse the editor instead of receiving a half-attached one.
    int32_t attachFromFactory(mp::IMpUnknown* host) override { return Editor::attachHost(host); }
};

// Composited editors add their drawing side.
template <typename Editor>
class CompositedEditorGuard : public LegacyEditorGuard<Editor> {
public:
    // Wraps the composited drawing calls of KvGuiCompositedGfxBase, including those that only
    // return success, so that module overrides of them are guarded too.
    int32_t acceptCompositedCall3() override {
        return guarded([&] { return Editor::acceptCompositedCall3(); });
    }
    // With the base implementation, the clamp to 15 .. 100 runs inside the guard.
    int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) override {
        return guarded([&] { return Editor::reportDesiredSize(width, height, desired); });
    }
    int32_t placeView(const mp_gui_api::CompositedRect* rect) override {
        return guarded([&] { return Editor::placeView(rect); });
    }
    int32_t acceptCompositedCall6() override {
        return guarded([&] { return Editor::acceptCompositedCall6(); });
    }
    int32_t acceptCompositedCall7() override {
        return guarded([&] { return Editor::acceptCompositedCall7(); });
    }
    int32_t acceptCompositedCall8() override {
        return guarded([&] { return Editor::acceptCompositedCall8(); });
    }
    int32_t acceptCompositedCall9() override {
        return guarded([&] { return Editor::acceptCompositedCall9(); });
    }
    int32_t acceptCompositedCall10() override {
        return guarded([&] { return Editor::acceptCompositedCall10(); });
    }
};

// Window-based editors add their window side; the window layer's calls into
// the editor go through the base's window procedure, which guards them itself.
template <typename Editor>
class WindowsEditorGuard : public LegacyEditorGuard<Editor> {
public:
    // Window-based editors take GDI rectangles in placeView, so this layer overrides a different
    // placeView signature from the composited one.
    int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) override {
        return guarded([&] { return Editor::reportDesiredSize(width, height, desired); });
    }
    int32_t placeView(const kv_win::GdiRect* rect) override {
        return guarded([&] { return Editor::placeView(rect); });
    }
    // The window handle returned through out is the editor's, unaltered; later window messages are
    // guarded by the base's window procedure rather than by this layer.
    int32_t openWindow(kv_win::WindowHandle parent, kv_win::WindowHandle* out) override {
        return guarded([&] { return Editor::openWindow(parent, out); });
    }
    int32_t closeWindow() override {
        return guarded([&] { return Editor::closeWindow(); });
    }
};

// Selects the drawing guard for editors derived from MpGuiGfxBase and the plain editor guard
// otherwise, so each layer overrides only functions the editor really has.
template <typename Editor>
using GuardedEditor =
    std::conditional_t<std::is_base_of_v<mp_gui::MpGuiGfxBase, Editor>, GfxEditorGuard<Editor>, EditorGuard<Editor>>;

// Composited bases are tested first, then window bases; an editor on neither gets only the legacy
// guard.
template <typename Editor>
using GuardedLegacyEditor =
    std::conditional_t<std::is_base_of_v<KvGuiCompositedGfxBase, Editor>, CompositedEditorGuard<Editor>,
                       std::conditional_t<std::is_base_of_v<MpGuiWindowsGfxBase, Editor>, WindowsEditorGuard<Editor>,
                                          LegacyEditorGuard<Editor>>>;

}  // namespace mp_boundary
