// The older editor bases. MpGuiBase_base answers the older editor interface,
// is attached by the factory's createModule (mp::IMpLegacyInitialization) or by
// a host through IoldSchoolInitialisation, keeps the pin map and the legacy
// editor host and counts its references. MpGuiBase is the layer the composited
// and window-based bases derive from.
#pragma once

#include <cstdint>

#include "framework/editor/LegacyGuiInterfaces.h"
#include "framework/editor/MpGuiPins.h"

class MpGuiBase_base : public mp::IMpUserInterface,
                       public mp::IoldSchoolInitialisation,
                       public mp::IMpLegacyInitialization,
                       public mp::IMpPinList,
                       public GuiPinOwner {
public:
    MpGuiBase_base() = default;
    MpGuiBase_base(const MpGuiBase_base&) = delete;
    MpGuiBase_base& operator=(const MpGuiBase_base&) = delete;

    // IMpUserInterface and the root give the primary interface,
    // IMpLegacyInitialization that side; anything else -2 with a null result.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return ++refCount; }
    // Deletes the object at 0; returns the new count.
    int32_t Release() override;
    int32_t startEditor() override { return mp::MP_OK; }
    int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) override;
    int32_t raisePinEvent(int32_t pinIndex, int32_t voice) override;
    int32_t acceptHostCall6() override { return mp::MP_OK; }
    int32_t acceptHostCall7() override { return mp::MP_OK; }
    int32_t acceptHostCall8() override { return mp::MP_OK; }
    virtual ~MpGuiBase_base() = default;
    // mp::IMpPinList: the registered pins, for the host's description check.
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override {
        return readRegisteredPin(position, index, direction, datatype, name);
    }
    // Asks host for ILegacyEditorHost and returns that result; throws the text
    // "host Interfaces not supported" when the host has none (the factory turns
    // that into -1). The host reference is kept for the editor's life and not
    // released by it.
    int32_t attachHost(mp::IMpUnknown* host) override;
    // Passes the value to the legacy host's acceptPinValue; -1 while no host is attached.
    int32_t sendPinToHost(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) override;

    int32_t refCount = 1;
    mp::ILegacyEditorHost* legacyHost = nullptr;  // not a holder, see attachHost

protected:
    // Asks host for ILegacyEditorHost into legacyHost; the QueryInterface result.
    int32_t queryLegacyHost(mp::IMpUnknown* host);
    [[noreturn]] static void hostNotSupported();
};

// The layer under the composited and window-based bases.
class MpGuiBase : public MpGuiBase_base {
public:
    ~MpGuiBase() override = default;

    int32_t layerMark = 1;  // set at construction, read by nothing
};
