// The host object handed to editors on the older bases: ICompositedHost, whose
// calls it records in slot order, with everything else (ILegacyEditorHost,
// IEditorHost, IGraphicsHost) answered by an EditorHost. Either of the two
// interfaces the older bases need can be withheld, to see them refuse a host.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/editor/LegacyGuiInterfaces.h"
#include "host/editor/EditorHost.h"

namespace kvhost {

// One call an editor made on ICompositedHost: its slot (3 to 6) and, for
// invalidateRect, the rectangle (nullopt: the whole view).
struct CompositedCall {
    int32_t slot;
    std::optional<mp_gui_api::CompositedRect> rect;
};

class CompositedHost final : public mp_gui_api::ICompositedHost {
public:
    static constexpr int32_t kInvalidateSlot = 3;
    static constexpr int32_t kGetCaptureSlot = 4;
    static constexpr int32_t kSetCaptureSlot = 5;
    static constexpr int32_t kReleaseCaptureSlot = 6;

    explicit CompositedHost(EditorHost& editorHost) : editorHost_(editorHost) {}
    CompositedHost(const CompositedHost&) = delete;
    CompositedHost& operator=(const CompositedHost&) = delete;

    // The pointer to hand to attachHost (or createModule).
    mp::IMpUnknown* asUnknown() { return this; }
    // Which of the two interfaces QueryInterface grants (both by default).
    void offer(bool legacyHost, bool compositedHost) {
        offerLegacy_ = legacyHost;
        offerComposited_ = compositedHost;
    }

    // ICompositedHost and the root here, the rest from the editor host.
    // Counted, but the owner deletes the object.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override { return --refCount_; }
    int32_t invalidateRect(const mp_gui_api::CompositedRect* rect) override;
    int32_t getCapture(int32_t* captured) override;
    int32_t setCapture() override;
    int32_t releaseCapture() override;

    EditorHost& editorHost() { return editorHost_; }
    const std::vector<CompositedCall>& calls() const { return calls_; }
    bool captured() const { return captured_; }
    int32_t refCount() const { return refCount_; }

private:
    EditorHost& editorHost_;
    bool offerLegacy_ = true;
    bool offerComposited_ = true;
    int32_t refCount_ = 0;
    bool captured_ = false;
    std::vector<CompositedCall> calls_;
};

}  // namespace kvhost
