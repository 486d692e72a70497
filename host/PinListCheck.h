// Holds a module part's described pins against the pins it registered, read
// through the part's pin list (mp::IMpPinList): index, direction, datatype
// and name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"

namespace kvhost {

// One pin as a description or a module has it. Editor pins have no
// direction (-1); a registered pin without a name has an empty one and
// matches any described name.
struct PinShape {
    int32_t index = 0;
    int32_t direction = -1;
    int32_t datatype = 0;
    std::string name;
};

// The pins object registered, in index order; false when it offers no pin list.
bool readRegisteredPins(mp::IMpUnknown* object, std::vector<PinShape>& out);

// The first pin, in index order, where the two lists differ, with the
// difference in words ("pin 0: its description does not match the module
// (described as \"Coefficient\" (in float), registered as \"In\" (in audio))");
// empty when they match. label is "pin" or "editor pin".
std::string firstPinDifference(const std::string& label, const std::vector<PinShape>& described,
                               const std::vector<PinShape>& registered);

}  // namespace kvhost
