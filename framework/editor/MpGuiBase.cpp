/*
 * Implements the older editor base. QueryInterface hands out the primary, legacy-initialization
 * and pin-list sides under one reference count. Host pin calls go to the GuiPinOwner pin map.
 * attachHost must find an ILegacyEditorHost, which sendPinToHost then uses.
 */
#include "framework/editor/MpGuiBase.h"

int32_t MpGuiBase_base::QueryInterface(const mp::InterfaceId* iid, void** out) {
    // out is cleared before iid is checked, so a -2 answer always leaves a null result, and AddRef
    // runs only on success.
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (*iid == mp::IID_MP_USER_INTERFACE || *iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IMpUserInterface*>(this);
    } else if (*iid == mp::IID_MP_LEGACY_INITIALIZATION) {
        *out = static_cast<mp::IMpLegacyInitialization*>(this);
    } else if (*iid == mp::IID_MP_PIN_LIST) {
        *out = static_cast<mp::IMpPinList*>(this);
    } else {
        return mp::MP_NOSUPPORT;
    }
    AddRef();
    return mp::MP_OK;
}

int32_t MpGuiBase_base::Release() {
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}

int32_t MpGuiBase_base::receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) {
    return setPinValue(pinIndex, voice, byteSize, data);
}

int32_t MpGuiBase_base::raisePinEvent(int32_t pinIndex, int32_t voice) { return notifyPin(pinIndex, voice); }

int32_t MpGuiBase_base::queryLegacyHost(mp::IMpUnknown* host) {
    void* found = nullptr;
    const int32_t result =
        host != nullptr ? host->QueryInterface(&mp::IID_LEGACY_EDITOR_HOST, &found) : mp::MP_NOSUPPORT;
    // legacyHost is overwritten whatever the answer, so a failed later query, or a null host (-2
    // without asking), clears a host found before.
    legacyHost = static_cast<mp::ILegacyEditorHost*>(found);
    return result;
}

void MpGuiBase_base::hostNotSupported() { throw "host Interfaces not supported"; }

int32_t MpGuiBase_base::attachHost(mp::IMpUnknown* host) {
    const int32_t result = queryLegacyHost(host);
    // Reached with a null host too, so attachHost returns a result only when a legacy host was
    // found.
    if (legacyHost == nullptr) hostNotSupported();
    return result;
}

int32_t MpGuiBase_base::sendPinToHost(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) {
    if (legacyHost == nullptr) return mp::MP_FAIL;
    return legacyHost->acceptPinValue(pinIndex, byteSize, data, voice);
}
