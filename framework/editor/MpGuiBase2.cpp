/*
 * Implements MpGuiBase2. QueryInterface and attachHost set up the object's sides and its editor
 * host, and host pin calls go to the GuiPinOwner pin map. The two senders reach the host only
 * after attachHost found an IEditorHost. KvGuiInvisibleBase supplies the reference count.
 */
#include "framework/editor/MpGuiBase2.h"

bool MpGuiBase2::isEditorIdentifier(const mp::InterfaceId& iid) const {
    return iid == mp::IID_MP_USER_INTERFACE2 || iid == mp::IID_MP_USER_INTERFACE2B || iid == mp::IID_MP_UNKNOWN;
}

int32_t MpGuiBase2::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (isEditorIdentifier(*iid)) {
        *out = static_cast<mp::IMpUserInterface2B*>(this);
    } else if (*iid == mp::IID_MP_PIN_LIST) {
        *out = static_cast<mp::IMpPinList*>(this);
    } else {
        return mp::MP_NOSUPPORT;
    }
    // MpGuiBase2 has two IMpUnknown bases, so the cast picks one to make the call unambiguous; the
    // derived class's AddRef overrides both.
    static_cast<mp::IMpUserInterface2B*>(this)->AddRef();
    return mp::MP_OK;
}

int32_t MpGuiBase2::attachHost(mp::IMpUnknown* host) {
    // A null host returns -2 and keeps any editor host attached before.
    if (host == nullptr) return mp::MP_NOSUPPORT;
    void* found = nullptr;
    // The QueryInterface result is not used: the answer rests on found alone, and a failed second
    // attachment leaves editorHost null.
    host->QueryInterface(&mp::IID_EDITOR_HOST, &found);
    editorHost = static_cast<mp::IEditorHost*>(found);
    return editorHost != nullptr ? mp::MP_OK : mp::MP_NOSUPPORT;
}

int32_t MpGuiBase2::receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) {
    return setPinValue(pinIndex, voice, byteSize, data);
}

int32_t MpGuiBase2::receiveProcessorMessage(int32_t, int32_t, const void*) { return mp::MP_FAIL; }

int32_t MpGuiBase2::raisePinEvent(int32_t pinIndex, int32_t voice) { return notifyPin(pinIndex, voice); }

int32_t MpGuiBase2::sendPinToHost(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) {
    if (editorHost == nullptr) return mp::MP_FAIL;
    return editorHost->acceptPinValue(pinIndex, byteSize, data, voice);
}

int32_t MpGuiBase2::sendToProcessor(int32_t id, int32_t byteSize, const void* data) {
    if (editorHost == nullptr) return mp::MP_FAIL;
    return editorHost->sendToProcessor(id, byteSize, data);
}

int32_t KvGuiInvisibleBase::Release() {
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}
