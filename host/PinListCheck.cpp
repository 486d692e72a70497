/*
 * Reads the pins a module part registered through its pin list and compares them with the pins its
 * description gives, naming the first difference in words. readRegisteredPins returns the
 * registered pins sorted by index. firstPinDifference sorts a copy of the described pins the same
 * way and walks both lists in step, so differences are found in ascending index order.
 */
#include "host/PinListCheck.h"

#include <algorithm>

#include "framework/processor/Ref.h"
#include "host/ModuleDescription.h"

namespace kvhost {

namespace {

// A module lists at most this many pins; a longer list is a module fault the
// comparison then reports as pins it does not describe.
constexpr int32_t MAX_LISTED_PINS = 1 << 20;

// Prefixes the direction only when the pin has one (>= 0), so an editor pin shows its datatype
// alone.
std::string shapeText(const PinShape& pin) {
    std::string kind = datatypeName(pin.datatype);
    if (pin.direction >= 0) kind = (pin.direction == mp::DIRECTION_IN ? "in " : "out ") + kind;
    return (pin.name.empty() ? std::string("an unnamed pin") : "\"" + pin.name + "\"") + " (" + kind + ")";
}

// Not symmetric: an unnamed registered pin matches any described name, but an unnamed described
// pin does not match a named registered one.
bool sameShape(const PinShape& described, const PinShape& registered) {
    return described.datatype == registered.datatype &&
           (described.direction < 0 || registered.direction < 0 || described.direction == registered.direction) &&
           (registered.name.empty() || described.name == registered.name);
}

}  // namespace

bool readRegisteredPins(mp::IMpUnknown* object, std::vector<PinShape>& out) {
    out.clear();
    const auto list = mp::queryInterface<mp::IMpPinList>(object, mp::IID_MP_PIN_LIST);
    if (!list) return false;
    // Positions 0, 1, 2... are read until readPin stops returning MP_OK; a position is not the pin
    // index, which readPin reports separately.
    for (int32_t position = 0; position < MAX_LISTED_PINS; ++position) {
        PinShape pin;
        const char* name = nullptr;
        if (list->readPin(position, &pin.index, &pin.direction, &pin.datatype, &name) != mp::MP_OK) break;
        if (name != nullptr) pin.name = name;
        out.push_back(std::move(pin));
    }
    // A stable sort keeps pins with the same index in the order read, so a duplicated index has
    // its second copy reported as not described.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return true;
}

std::string firstPinDifference(const std::string& label, const std::vector<PinShape>& described,
                               const std::vector<PinShape>& registered) {
    std::vector<PinShape> sorted = described;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    const auto prefix = [&](int32_t index) {
        return label + " " + std::to_string(index) + ": its description does not match the module (";
    };
    auto d = sorted.begin();
    auto r = registered.begin();
    // The side with the smaller index holds a pin the other lacks; equal indices are compared by
    // shape. Example: described {0,1}, registered {0,2}: 0 matches, then 1 < 2 gives "pin 1: ...
    // described as ..., not registered)".
    while (d != sorted.end() || r != registered.end()) {
        if (r == registered.end() || (d != sorted.end() && d->index < r->index))
            return prefix(d->index) + "described as " + shapeText(*d) + ", not registered)";
        if (d == sorted.end() || r->index < d->index)
            return prefix(r->index) + "registered as " + shapeText(*r) + ", not described)";
        if (!sameShape(*d, *r))
            return prefix(d->index) + "described as " + shapeText(*d) + ", registered as " + shapeText(*r) + ")";
        ++d, ++r;
    }
    return "";
}

}  // namespace kvhost
