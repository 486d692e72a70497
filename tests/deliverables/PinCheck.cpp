#include "tests/deliverables/PinCheck.h"

#include <map>
#include <memory>

#include "framework/processor/MpPluginBase.h"
#include "host/HostError.h"
#include "host/ProcessorInstance.h"

namespace kvtest {

namespace {

struct PinShape {
    int32_t direction;
    int32_t datatype;
};

std::string directionName(int32_t direction) { return direction == mp::DIRECTION_IN ? "in" : "out"; }

std::string shapeText(const PinShape& p) { return directionName(p.direction) + " " + kvhost::datatypeName(p.datatype); }

// The pins the module registered, read from the module object itself. Every
// module in the module files derives from the framework's MpPluginBase, and
// this test is compiled against the same framework headers with the same
// compiler, so the object layout is the one the module file was built with:
// the IMpPlugin2 (or IMpPlugin) pointer the host holds is a base subobject of
// that MpPluginBase, a static_cast gives the object, and its `pins` map
// (index -> pin) and the pins' virtual direction()/datatype() can be read
// without any change to the binary interface.
std::map<int32_t, PinShape> registeredPins(kvhost::ProcessorInstance& instance) {
    const MpPluginBase* module = instance.plugin2() ? static_cast<const MpPluginBase*>(instance.plugin2())
                                                    : static_cast<const MpPluginBase*>(instance.plugin());
    std::map<int32_t, PinShape> out;
    for (const auto& [index, pin] : module->pins) out[index] = {pin->direction(), pin->datatype()};
    return out;
}

}  // namespace

std::vector<std::string> pinMismatches(mp::IMpFactory* factory, const kvhost::ModuleDescription& description) {
    std::vector<std::string> found;
    std::unique_ptr<kvhost::ProcessorInstance> instance;
    try {
        instance = std::make_unique<kvhost::ProcessorInstance>(factory, description);
    } catch (const kvhost::HostError& e) {
        found.push_back(e.what());
        return found;
    }
    // Pins the module makes per listed copy of a repeated pin exist now: the
    // instance has prepared the module with the host's pin list.
    auto registered = registeredPins(*instance);
    for (const auto& pin : description.instancePins()) {
        const PinShape described{pin.direction, pin.datatype};
        const std::string name = "pin " + std::to_string(pin.id) + " \"" + pin.name + "\"";
        auto it = registered.find(pin.id);
        if (it == registered.end()) {
            found.push_back(name + " (" + shapeText(described) + ") is described but not registered");
            continue;
        }
        if (it->second.direction != described.direction || it->second.datatype != described.datatype)
            found.push_back(name + " is described as " + shapeText(described) + " but registered as " +
                            shapeText(it->second));
        registered.erase(it);
    }
    for (const auto& [index, shape] : registered)
        found.push_back("pin " + std::to_string(index) + " (" + shapeText(shape) + ") is registered but not described");
    return found;
}

}  // namespace kvtest
