/*
 * Implements GuiPinOwner. Registration enters pins into the pins map by index.
 * pinRegistrationFault and refuseFaultyGuiPins check that map against the expected count, and
 * readRegisteredPin lists it for the host. The set and notify helpers route host values and events
 * to the pin found by index.
 */
#include "framework/editor/MpGuiPins.h"

#include <cassert>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "framework/editor/EditorRegistration.h"
#include "framework/processor/TextConvert.h"

void GuiPinOwner::enterPin(int32_t pinIndex, MpGuiPinBase& pin, IGuiPinCallbackImpl* callback) {
    pin.pinIndex = pinIndex;
    pin.owner = this;
    // The pin owns its callback: entering it again deletes the old one before taking the new.
    delete pin.callback;
    pin.callback = callback;
    // On a duplicate index the map keeps the first pin; only the first refused pin is remembered
    // for the fault report.
    if (!pins.emplace(pinIndex, &pin).second && refusedPin == nullptr) refusedPin = &pin;
}

void GuiPinOwner::registerGuiPin(int32_t pinIndex, const char* name, MpGuiPinBase& pin) {
    registerGuiPin(pinIndex, pin);
    nameLastPin(pin, name);
}

// Only the pointer is stored, so the text must outlive the pin.
void GuiPinOwner::nameLastPin(MpGuiPinBase& pin, const char* name) { pin.name = name; }

namespace {

std::string pinLabel(const MpGuiPinBase* pin) {
    return pin->name != nullptr ? "pin \"" + std::string(pin->name) + "\"" : "an unnamed pin";
}

}  // namespace

std::string GuiPinOwner::pinRegistrationFault(int32_t count) const {
    std::string fault;
    const auto add = [&fault](const std::string& line) { fault += (fault.empty() ? "" : "\n") + line; };
    if (refusedPin != nullptr)
        add(pinLabel(refusedPin) + " is registered under index " + std::to_string(refusedPin->pinIndex) + ", which " +
            pinLabel(pinAt(refusedPin->pinIndex)) + " already holds");
    // Example: count 3 with pins at 0 and 3 reports gaps at 1 and 2 and index 3 outside 0 to 2;
    // count 0 gives range 0 to -1 and no gap lines.
    const std::string range = "0 to " + std::to_string(count - 1);
    for (int32_t index = 0; index < count; ++index)
        if (pinAt(index) == nullptr) add("no pin is registered under index " + std::to_string(index) + " of " + range);
    for (const auto& [index, pin] : pins)
        if (index < 0 || index >= count)
            add(pinLabel(pin) + " is registered under index " + std::to_string(index) + ", outside " + range);
    return fault;
}

void refuseFaultyGuiPins(const GuiPinOwner& pins, mp::IMpUnknown* editor, int32_t count) {
    const std::string fault = pins.pinRegistrationFault(count);
    if (fault.empty()) return;
    std::fprintf(stderr, "pin registration fault: %s\n", fault.c_str());
    // With assertions enabled this stops the program here.
    assert(!"pin registration fault");
    // The editor's reference is dropped before the throw, so the caller gets only the exception.
    editor->Release();
    throw std::logic_error(fault);
}

int32_t GuiPinOwner::readRegisteredPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                                       const char** name) const {
    if (position < 0 || static_cast<size_t>(position) >= pins.size()) return mp::MP_FAIL;
    // position counts through the map's iteration order, stepping one entry at a time.
    const auto& [pinIndex, pin] = *std::next(pins.begin(), position);
    if (index != nullptr) *index = pinIndex;
    if (direction != nullptr) *direction = -1;
    if (datatype != nullptr) *datatype = pin->datatype();
    if (name != nullptr) *name = pin->name;
    return mp::MP_OK;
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
    // The callback runs only when assignBytes reports nonzero for the new value.
    if (pin->assignBytes(voice, byteSize, data) != 0) pin->notify(voice);
    return mp::MP_OK;
}

std::string StringGuiPin::toUtf8() const { return utf16ToUtf8(value); }

// The pin holds UTF-16 text; assignAndSend takes the converted value.
void StringGuiPin::assignUtf8(const std::string& utf8) { assignAndSend(utf8ToUtf16(utf8)); }
