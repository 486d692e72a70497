#include "framework/editor/MpGuiPins.h"

#include "framework/processor/TextConvert.h"

void GuiPinOwner::enterPin(int32_t pinIndex, MpGuiPinBase& pin, IGuiPinCallbackImpl* callback) {
    pin.pinIndex = pinIndex;
    pin.owner = this;
    delete pin.callback;
    pin.callback = callback;
    addPin(pinIndex, &pin);
}

MpGuiPinBase* GuiPinOwner::pinAt(int32_t pinIndex) const {
    const auto it = pins.find(pinIndex);
    return it == pins.end() ? nullptr : it->second;
}

int32_t GuiPinOwner::setPinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) {
    MpGuiPinBase* pin = pinAt(pinIndex);
    if (pin == nullptr) return mp::MP_FAIL;
    pin->assignBytes(voice, byteSize, data);
    return mp::MP_OK;
}

int32_t GuiPinOwner::notifyPin(int32_t pinIndex, int32_t voice) {
    MpGuiPinBase* pin = pinAt(pinIndex);
    if (pin == nullptr) return mp::MP_FAIL;
    pin->notify(voice);
    return mp::MP_OK;
}

int32_t GuiPinOwner::setPinValueAndNotify(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data) {
    MpGuiPinBase* pin = pinAt(pinIndex);
    if (pin == nullptr) return mp::MP_FAIL;
    if (pin->assignBytes(voice, byteSize, data) != 0) pin->notify(voice);
    return mp::MP_OK;
}

std::string StringGuiPin::toUtf8() const { return utf16ToUtf8(value); }

void StringGuiPin::assignUtf8(const std::string& utf8) { assignAndSend(utf8ToUtf16(utf8)); }
