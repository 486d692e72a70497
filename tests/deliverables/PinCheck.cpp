#include "tests/deliverables/PinCheck.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "framework/editor/MpGuiBase.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/processor/MpPluginBase.h"
#include "framework/processor/Ref.h"
#include "host/HostError.h"
#include "host/ProcessorHost.h"

namespace kvtest {

namespace {

// Collects what this process writes to standard error while it lives (a
// module file that refuses a module writes the reason there); text() ends
// the collection and gives it.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        if (file_ == nullptr) return;
        saved_ = dup(STDERR_FILENO);
        if (saved_ >= 0 && dup2(fileno(file_), STDERR_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~StderrCapture() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        std::string out;
        if (file_ == nullptr) return out;
        std::rewind(file_);
        char chunk[512];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) out.append(chunk, n);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) out.insert(at + 1, "  ");
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_ = -1;
};

// One pin as one side has it. Editor pins have no direction (-1).
struct PinShape {
    std::string name;  // empty for a pin registered without a name
    int32_t direction;
    int32_t datatype;

    bool operator==(const PinShape&) const = default;
};

std::string shapeText(const PinShape& p) {
    std::string kind = kvhost::datatypeName(p.datatype);
    if (p.direction >= 0) kind = (p.direction == mp::DIRECTION_IN ? "in " : "out ") + kind;
    return (p.name.empty() ? std::string("an unnamed pin") : "\"" + p.name + "\"") + " (" + kind + ")";
}

std::string nameOf(const char* name) { return name != nullptr ? name : ""; }

// Both sides pin by pin: one line for each pin that differs or that only one
// side has. label is "pin" or "editor pin".
std::vector<std::string> compare(const std::string& label, const std::map<int32_t, PinShape>& described,
                                 std::map<int32_t, PinShape> registered) {
    std::vector<std::string> found;
    for (const auto& [index, shape] : described) {
        const std::string pin = label + " " + std::to_string(index);
        const auto it = registered.find(index);
        if (it == registered.end()) {
            found.push_back(pin + " " + shapeText(shape) + " is described but not registered");
            continue;
        }
        if (!(it->second == shape))
            found.push_back(pin + " is described as " + shapeText(shape) + " but registered as " +
                            shapeText(it->second));
        registered.erase(it);
    }
    for (const auto& [index, shape] : registered)
        found.push_back(label + " " + std::to_string(index) + " " + shapeText(shape) +
                        " is registered but not described");
    return found;
}

// The module created and prepared on a host that lists the description's pins
// (so pins made per listed copy exist), without the instance runner, which
// refuses a module whose pins differ from its description before a test could
// list the differences; and the pins it registered, read from the module
// object itself. Every module in the module files derives from the
// framework's MpPluginBase, and this test is compiled against the same
// framework headers with the same compiler, so the object layout is the one
// the module file was built with: the IMpPlugin pointer the host holds is a
// base subobject of that MpPluginBase, a static_cast gives the object, and its
// `pins` map (index -> pin), the pins' names and their virtual
// direction()/datatype() can be read without any change to the binary
// interface.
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
        out[index] = {nameOf(pin->name), pin->direction(), pin->datatype()};
    return out;
}

// The described pins; a listed copy of a repeatable pin carries the pin's own
// name ("In" for "In[2]"), as the module names every input it makes for one.
std::map<int32_t, PinShape> describedPins(const kvhost::ModuleDescription& description) {
    std::map<int32_t, PinShape> out;
    for (const auto& pin : description.instancePins()) {
        std::string name = pin.name;
        if (pin.copyIndex >= 0) name.erase(name.rfind('['));
        out[pin.id] = {name, pin.direction, pin.datatype};
    }
    return out;
}

// The editor's pin map, read from the editor object the same way: either
// editor base keeps its pins in its GuiPinOwner side.
std::map<int32_t, PinShape> registeredEditorPins(mp::IMpUnknown* object) {
    const GuiPinOwner* owner = nullptr;
    void* side = nullptr;
    if (object->QueryInterface(&mp::IID_MP_USER_INTERFACE2, &side) == mp::MP_OK && side != nullptr) {
        owner = static_cast<MpGuiBase2*>(static_cast<mp::IMpUserInterface2B*>(side));
    } else if (object->QueryInterface(&mp::IID_MP_USER_INTERFACE, &side) == mp::MP_OK && side != nullptr) {
        owner = static_cast<MpGuiBase_base*>(static_cast<mp::IMpUserInterface*>(side));
    }
    std::map<int32_t, PinShape> out;
    if (owner == nullptr) return out;
    for (const auto& [index, pin] : owner->pins) out[index] = {nameOf(pin->name), -1, pin->datatype()};
    static_cast<mp::IMpUnknown*>(side)->Release();
    return out;
}

}  // namespace

std::vector<std::string> pinMismatches(mp::IMpFactory* factory, const kvhost::ModuleDescription& description) {
    std::map<int32_t, PinShape> registered;
    StderrCapture written;
    try {
        registered = preparedPins(factory, description);
    } catch (const kvhost::HostError& e) {
        const std::string reason = written.text();
        return {std::string(e.what()) + (reason.empty() ? "" : ":\n  " + reason)};
    }
    return compare("pin", describedPins(description), registered);
}

std::vector<std::string> editorPinMismatches(mp::IMpFactory* factory, std::u16string_view moduleId,
                                             const std::vector<kvhost::EditorPinDescription>& described) {
    const std::u16string id(moduleId);
    void* created = nullptr;
    int32_t result;
    StderrCapture written;
    if (const auto factory2 = mp::queryInterface<mp::IMpFactory2>(factory, mp::IID_MP_FACTORY2))
        result = factory2->createModule2(id.c_str(), mp::PART_EDITOR, &created);
    else
        result = factory->createModule(id.c_str(), mp::PART_EDITOR, nullptr, &created);
    const std::string reason = written.text();
    if (result != mp::MP_OK || created == nullptr)
        return {"the module file creates no editor part (result " + std::to_string(result) + ")" +
                (reason.empty() ? "" : ":\n  " + reason)};
    const mp::Ref<mp::IMpUnknown> object(static_cast<mp::IMpUnknown*>(created));
    std::map<int32_t, PinShape> describedShapes;
    for (const auto& pin : described) describedShapes[pin.id] = {pin.name, -1, pin.datatype};
    return compare("editor pin", describedShapes, registeredEditorPins(object.get()));
}

}  // namespace kvtest
