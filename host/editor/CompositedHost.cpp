/*
 * Records each ICompositedHost call in calls_ with its slot, keeps a capture flag that setCapture
 * and releaseCapture switch and getCapture reports, and answers QueryInterface itself for
 * ICompositedHost and the root, passing every other interface to the EditorHost.
 */
#include "host/editor/CompositedHost.h"

namespace kvhost {

int32_t CompositedHost::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (*iid == mp_gui_api::IID_COMPOSITED_HOST) {
        if (!offerComposited_) return mp::MP_NOSUPPORT;
        *out = static_cast<mp_gui_api::ICompositedHost*>(this);
        AddRef();
        return mp::MP_OK;
    }
    if (*iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IMpUnknown*>(this);
        AddRef();
        return mp::MP_OK;
    }
    // A withheld legacy interface is refused here instead of being passed on.
    if (*iid == mp::IID_LEGACY_EDITOR_HOST && !offerLegacy_) return mp::MP_NOSUPPORT;
    return editorHost_.QueryInterface(iid, out);
}

int32_t CompositedHost::invalidateRect(const mp_gui_api::CompositedRect* rect) {
    calls_.push_back({kInvalidateSlot, rect != nullptr ? std::optional(*rect) : std::nullopt});
    return mp::MP_OK;
}

int32_t CompositedHost::getCapture(int32_t* captured) {
    // The call is recorded first, so a null pointer still counts.
    calls_.push_back({kGetCaptureSlot, std::nullopt});
    if (captured == nullptr) return mp::MP_FAIL;
    *captured = captured_ ? 1 : 0;
    return mp::MP_OK;
}

int32_t CompositedHost::setCapture() {
    calls_.push_back({kSetCaptureSlot, std::nullopt});
    captured_ = true;
    return mp::MP_OK;
}

int32_t CompositedHost::releaseCapture() {
    calls_.push_back({kReleaseCaptureSlot, std::nullopt});
    captured_ = false;
    return mp::MP_OK;
}

}  // namespace kvhost
