// Runs one editor part built on the older bases (MpGuiBase_base and the bases
// on it) the way a plug-in host does: the factory's createModule creates it
// and attaches the host (a CompositedHost over an EditorHost), then the host
// starts it and sends its pins values (receivePinValue then raisePinEvent).
// Composited editors also get their view sized and placed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/editor/LegacyGuiInterfaces.h"
#include "framework/processor/Ref.h"
#include "host/editor/CompositedHost.h"
#include "host/editor/EditorHost.h"

namespace kvhost {

class LegacyEditorInstance {
public:
    // Creates moduleId under PART_EDITOR with createModule, the host attached
    // on the way, asks for the older editor interface and, when offered, the
    // composited interface, and starts the editor. Throws HostError when the
    // factory creates nothing (a host the editor refuses gives -1 there) or
    // the object has no older editor interface.
    LegacyEditorInstance(mp::IMpFactory* factory, std::u16string_view moduleId);
    ~LegacyEditorInstance() { releaseEditor(); }
    LegacyEditorInstance(const LegacyEditorInstance&) = delete;
    LegacyEditorInstance& operator=(const LegacyEditorInstance&) = delete;

    EditorHost& host() { return host_; }
    CompositedHost& compositedHost() { return composited_; }
    mp::IMpUserInterface* editor() const { return editor_.get(); }
    mp_gui_api::IKvGraphicsComposited* graphics() const { return graphics_.get(); }
    int32_t startResult() const { return startResult_; }
    void releaseEditor();

    // receivePinValue, then raisePinEvent when the first returned 0; the
    // receivePinValue result.
    int32_t setPin(int32_t pin, std::span<const uint8_t> bytes, int32_t voice = 0);
    int32_t setFloat(int32_t pin, float v, int32_t voice = 0) { return setPin(pin, asBytes(&v, 4), voice); }
    int32_t setInt(int32_t pin, int32_t v, int32_t voice = 0) { return setPin(pin, asBytes(&v, 4), voice); }

    // The composited view; -2 for an editor without one.
    int32_t desiredSize(int32_t width, int32_t height, int32_t desired[2]);
    int32_t placeView(const mp_gui_api::CompositedRect& rect);

private:
    static std::span<const uint8_t> asBytes(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

    EditorHost host_;
    CompositedHost composited_{host_};
    mp::Ref<mp::IMpUserInterface> editor_;
    mp::Ref<mp_gui_api::IKvGraphicsComposited> graphics_;
    int32_t startResult_ = -1;
};

}  // namespace kvhost
