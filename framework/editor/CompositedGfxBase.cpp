/*
 * Implements the older composited editor. It answers the composited drawing interface and keeps
 * one reference count for the whole object. attachHost requires both the legacy and the composited
 * host interfaces, and once it has stored the composited host, repaint and capture requests are
 * forwarded to it. Size and placement calls only clamp or record values.
 */
#include "framework/editor/CompositedGfxBase.h"

#include <algorithm>

int32_t KvGuiCompositedGfxBase::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out != nullptr && iid != nullptr && *iid == mp_gui_api::IID_KV_GRAPHICS_COMPOSITED) {
        *out = static_cast<mp_gui_api::IKvGraphicsComposited*>(this);
        AddRef();
        return mp::MP_OK;
    }
    return MpGuiBase::QueryInterface(iid, out);
}

// The count can reach zero only through Release, since it starts at 1 for the creator's reference;
// the object is then destroyed, and the returned 0 must not be followed by any further use.
int32_t KvGuiCompositedGfxBase::Release() {
    const int32_t count = --compositedRefCount;
    if (count == 0) delete this;
    return count;
}

// The legacy host is required first; the composited host is queried only when that succeeds. The
// value returned is the composited query's own result.
int32_t KvGuiCompositedGfxBase::attachHost(mp::IMpUnknown* host) {
    queryLegacyHost(host);
    if (legacyHost == nullptr) hostNotSupported();
    void* found = nullptr;
    const int32_t result = host->QueryInterface(&mp_gui_api::IID_COMPOSITED_HOST, &found);
    compositedHost = static_cast<mp_gui_api::ICompositedHost*>(found);
    if (compositedHost == nullptr) hostNotSupported();
    return result;
}

int32_t KvGuiCompositedGfxBase::reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) {
    if (desired == nullptr) return mp::MP_FAIL;
    // A request of 200 by 10 yields 100 by 15.
    desired[0] = std::clamp(width, kMinViewSize, kMaxViewSize);
    desired[1] = std::clamp(height, kMinViewSize, kMaxViewSize);
    return mp::MP_OK;
}

int32_t KvGuiCompositedGfxBase::placeView(const mp_gui_api::CompositedRect* rect) {
    if (rect == nullptr) return mp::MP_FAIL;
    viewRect = *rect;
    return mp::MP_OK;
}

int32_t KvGuiCompositedGfxBase::invalidateRect(const mp_gui_api::CompositedRect* rect) {
    return compositedHost != nullptr ? compositedHost->invalidateRect(rect) : mp::MP_FAIL;
}

int32_t KvGuiCompositedGfxBase::setCapture() {
    return compositedHost != nullptr ? compositedHost->setCapture() : mp::MP_FAIL;
}

bool KvGuiCompositedGfxBase::getCapture() {
    if (compositedHost == nullptr) return false;
    int32_t captured = 0;
    // The host's return value is ignored; captured stays 0 when the call fails, which reports no
    // capture.
    compositedHost->getCapture(&captured);
    return captured != 0;
}

int32_t KvGuiCompositedGfxBase::releaseCapture() {
    return compositedHost != nullptr ? compositedHost->releaseCapture() : mp::MP_FAIL;
}
