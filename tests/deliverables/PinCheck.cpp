#include "tests/deliverables/PinCheck.h"

#include <map>
#include <memory>
#include <string>

#include "framework/processor/MpPluginBase.h"
#include "framework/processor/Ref.h"
#include "host/HostError.h"
#include "host/ProcessorHost.h"

namespace kvtest {

namespace {

struct PinShape {
    int32_t direction;
    int32_t datatype;
};

std::string directionName(int32_t direction) { return direction == mp::DIRECTION_IN ? "in" : "out"; }

std::string shapeText(const PinShape& p) { return directionName(p.direction) + " " + kvhost::datatypeName(p.datatype); }

// The module created and prepared on a host that lists the description's pins
// (so pins made per listed copy exist), without the instance runner, which
// refuses a module whose pins differ from its description before a test could
// list the differences; and the pins it registered, read from the module
// object itself. Every module in the module files derives from the
// framework's MpPluginBase, and this test is compiled against the same
// framework headers with the same compiler, so the object layout is the one
// the module file was built with: the IMpPlugin pointer the host holds is a
// base subobject of that MpPluginBase, a static_cast gives the object, and its
// `pins` map (index -> pin) and the pins' virtual direction()/datatype() can be
// read without any change to the binary interface.
std::map<int32_t, PinShape> preparedPins(mp::IMpFactory* factory, const kvhost::ModuleDescription& description) {
    std::vector<kvhost::ListedPin> listed;
    for (const auto& pin : description.listedPins()) listed.push_back({pin.id, pin.direction, pin.datatype});
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 64, std::move(listed));
    void* created = nullptr;
    const int32_t result =
        factory->createModule(description.id.c_str(), mp::PART_PROCESSOR, host.asUnknown(), &created);
    if (result != mp::MP_OK || created == nullptr)
        throw kvhost::HostError("creating module \"" + description.idUtf8 + "\" failed (" + std::to_string(result) +
                                ")");
    const mp::Ref<mp::IMpUnknown> object(static_cast<mp::IMpUnknown*>(created));
    const auto plugin = mp::queryInterface<mp::IMpPlugin>(object.get(), mp::IID_MP_PLUGIN);
    if (!plugin) throw kvhost::HostError("module \"" + description.idUtf8 + "\" is not a processor");
    plugin->prepare();
    std::map<int32_t, PinShape> out;
    for (const auto& [index, pin] : static_cast<const MpPluginBase*>(plugin.get())->pins)
        out[index] = {pin->direction(), pin->datatype()};
    return out;
}

}  // namespace

std::vector<std::string> pinMismatches(mp::IMpFactory* factory, const kvhost::ModuleDescription& description) {
    std::vector<std::string> found;
    std::map<int32_t, PinShape> registered;
    try {
        registered = preparedPins(factory, description);
    } catch (const kvhost::HostError& e) {
        found.push_back(e.what());
        return found;
    }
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
