// Editor bases. MpGuiBase2 is the root of every editor: it answers the editor
// interface, keeps the editor host and the pin map, stores pin values the host
// sends and runs pin callbacks. KvGuiInvisibleBase adds the reference count for
// editors that draw nothing.
#pragma once

#include <cstdint>

#include "framework/editor/MpGuiInterfaces.h"
#include "framework/editor/MpGuiPins.h"

class MpGuiBase2 : public mp::IMpUserInterface2B, public mp::IMpPinList, public GuiPinOwner {
public:
    MpGuiBase2() = default;
    MpGuiBase2(const MpGuiBase2&) = delete;
    MpGuiBase2& operator=(const MpGuiBase2&) = delete;

    // The editor identifiers and the root give the primary interface (0);
    // anything else -2 with a null result.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    // Asks host for IEditorHost: 0 when granted, else -2. The editor host is
    // kept for the editor's life and not released by it.
    int32_t attachHost(mp::IMpUnknown* host) override;
    int32_t startEditor() override { return mp::MP_OK; }
    int32_t receivePinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) override;
    // Editors that take messages override this; the base refuses them (-1).
    int32_t receiveProcessorMessage(int32_t id, int32_t byteSize, const void* data) override;
    int32_t declineHostCall7() override { return mp::MP_FAIL; }
    int32_t declineHostCall8() override { return mp::MP_FAIL; }
    int32_t declineHostCall9() override { return mp::MP_FAIL; }
    int32_t raisePinEvent(int32_t pinIndex, int32_t voice) override;
    virtual ~MpGuiBase2() = default;
    // mp::IMpPinList: the registered pins, for the host's description check.
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override {
        return readRegisteredPin(position, index, direction, datatype, name);
    }
    // Passes the value to the editor host's acceptPinValue; -1 while no host is attached.
    int32_t sendPinToHost(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) override;

    // Sends a message to the processor part through the editor host; -1 without host.
    int32_t sendToProcessor(int32_t id, int32_t byteSize, const void* data);

    // Not a holder: the reference attachHost obtains is kept for the editor's
    // life and deliberately never released (hosts count on that), and a second
    // attachment overwrites it.
    mp::IEditorHost* editorHost = nullptr;

protected:
    // The answer for the editor identifiers, shared by the derived bases.
    bool isEditorIdentifier(const mp::InterfaceId& iid) const;
};

// Base of editors that draw nothing: one reference count for the object.
class KvGuiInvisibleBase : public MpGuiBase2 {
public:
    int32_t AddRef() override { return ++refCount; }
    // Deletes the object at 0.
    int32_t Release() override;
    ~KvGuiInvisibleBase() override = default;

    int32_t refCount = 1;
};
