/*
 * Reads editor pin descriptions from a module's XML and runs one editor part against its own
 * EditorHost. The constructor creates the editor, checks its registered pins against the
 * description, attaches the host, starts the editor and sends each pin's start or default value.
 * Calls into the editor go through enter(): a call made while another is running is queued and run
 * after the outer one. Values the editor sends return through editorPinChanged, which updates
 * current_, tells watchers and forwards linked pins to link_; processor values and messages arrive
 * through processorPinValue and processorMessage.
 */
#include "host/editor/EditorInstance.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/HostError.h"
#include "host/PinListCheck.h"
#include "host/PinValueSize.h"
#include "host/Utf.h"

namespace kvhost {

namespace {

int32_t datatypeCode(std::string_view name, const std::string& where) {
    static const std::pair<const char*, int32_t> codes[] = {{"enum", mp::DATATYPE_ENUM}, {"text", mp::DATATYPE_TEXT},
                                                            {"bool", mp::DATATYPE_BOOL}, {"float", mp::DATATYPE_FLOAT},
                                                            {"int", mp::DATATYPE_INT},   {"blob", mp::DATATYPE_BLOB}};
    // A missing attribute reads as an empty name and so throws, naming the pin in where.
    for (const auto& [n, code] : codes)
        if (name == n) return code;
    throw HostError(where + ": unknown editor pin datatype \"" + std::string(name) + "\"");
}

int32_t parseInt(std::string_view text, const std::string& where) {
    int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be one int32. An empty text, "12x", " 3", "+3" and out-of-range numbers
    // all throw.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw HostError(where + ": bad number \"" + std::string(text) + "\"");
    return v;
}

}  // namespace

std::map<std::string, std::vector<EditorPinDescription>> parseEditorPins(std::string_view xml) {
    pugi::xml_document doc;
    const auto result = doc.load_buffer(xml.data(), xml.size());
    if (!result) throw HostError(std::string("module description is not valid XML: ") + result.description());
    std::map<std::string, std::vector<EditorPinDescription>> modules;
    // A plugin without a GUI element gets no entry. One with a GUI element but no pins gets an
    // empty list.
    for (const auto& plugin : doc.child("PluginList").children("Plugin")) {
        const std::string id = plugin.attribute("id").as_string();
        const auto gui = plugin.child("GUI");
        if (!gui) continue;
        // A second plugin with the same id appends to the same list, and duplicate ids are checked
        // across both plugins.
        auto& pins = modules[id];
        int32_t next = 0;
        for (const auto& node : gui.children("Pin")) {
            const std::string where = "module \"" + id + "\" editor pin " + std::to_string(pins.size());
            EditorPinDescription pin;
            const auto idAttr = node.attribute("id");
            // A pin without an id takes one past the highest id so far. For example, pins written
            // as id 3, none, id 1, none get 3, 4, 1, 5, and sort to 1, 3, 4, 5.
            pin.id = idAttr ? parseInt(idAttr.as_string(), where) : next;
            if (pin.id < 0) throw HostError(where + ": negative id");
            pin.name = node.attribute("name").as_string();
            pin.datatype = datatypeCode(node.attribute("datatype").as_string(), where);
            // A missing direction means in.
            const std::string direction = node.attribute("direction").as_string("in");
            if (direction != "in" && direction != "out") throw HostError(where + ": direction must be in or out");
            pin.direction = direction == "in" ? mp::DIRECTION_IN : mp::DIRECTION_OUT;
            if (const auto d = node.attribute("default")) pin.defaultValue = d.as_string();
            if (const auto link = node.attribute("processorPin")) pin.processorPin = parseInt(link.as_string(), where);
            for (const auto& other : pins)
                if (other.id == pin.id) throw HostError(where + ": id " + std::to_string(pin.id) + " is used twice");
            next = std::max(next, pin.id + 1);
            pins.push_back(std::move(pin));
        }
        // The lists are kept in ascending id order, which the constructor's start-value loop
        // follows.
        std::sort(pins.begin(), pins.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    }
    return modules;
}

std::map<std::string, std::vector<EditorPinDescription>> loadEditorPins(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HostError("cannot read module description " + file.string());
    std::ostringstream text;
    // The whole file is read into memory and then parsed as one buffer.
    text << in.rdbuf();
    return parseEditorPins(text.str());
}

std::vector<uint8_t> valueBytes(int32_t datatype, std::string_view text) {
    std::vector<uint8_t> bytes;
    // The vector is sized to exactly n bytes, so each datatype fixes the value's length.
    auto put = [&bytes](const void* p, size_t n) {
        bytes.resize(n);
        if (n != 0) std::memcpy(bytes.data(), p, n);  // an empty text's data may be null
    };
    switch (datatype) {
        case mp::DATATYPE_FLOAT: {
            const float v = std::stof(std::string(text));
            put(&v, 4);
            break;
        }
        case mp::DATATYPE_INT:
        case mp::DATATYPE_ENUM: {
            const int32_t v = parseInt(text, "value");
            put(&v, 4);
            break;
        }
        case mp::DATATYPE_BOOL: {
            // Only "true", "1", "false" and "0" are accepted; the value is stored as one byte of 1
            // or 0.
            const bool v = text == "true" || text == "1";
            if (!v && text != "false" && text != "0") throw HostError("bad bool value \"" + std::string(text) + "\"");
            put(&v, 1);
            break;
        }
        case mp::DATATYPE_TEXT: {
            const std::u16string v = utf8ToUtf16(text);
            // Text is stored as UTF-16 code units, two bytes each, without a terminator. For
            // example, "hé" gives 4 bytes.
            put(v.data(), v.size() * 2);
            break;
        }
        default:
            // Blobs and any other datatype have no text form here.
            throw HostError("a value of this datatype cannot be written as text");
    }
    return bytes;
}

EditorInstance::EditorInstance(mp::IMpFactory* factory, std::u16string_view moduleId,
                               std::vector<EditorPinDescription> pins, DrawingBackend* drawing,
                               std::map<int32_t, std::vector<uint8_t>> startValues,
                               std::vector<std::filesystem::path> searchFolders)
    : pins_(std::move(pins)), name_(utf16ToUtf8(std::u16string(moduleId))) {
    if (factory == nullptr) throw HostError("no factory");
    const std::string& name = name_;
    // Start values are size-checked before the editor is created, so an oversized value throws
    // with nothing created.
    for (const auto& [pin, bytes] : startValues)
        if (!fitsPinValue(bytes.size()))
            throw HostError("editor pin " + std::to_string(pin) + " of \"" + name + "\": a start value of " +
                            std::to_string(bytes.size()) + " bytes; a pin value holds at most 2147483647 bytes");
    host_.setListener(this);
    host_.setDrawing(drawing);
    // Before the start values: an editor may look for a file as a pin value arrives.
    host_.setSearchFolders(std::move(searchFolders));
    // The order matters. checkRegisteredPins may throw before the host is attached, and values are
    // sent only after the editor has started.
    createEditor(factory, moduleId);
    checkRegisteredPins(name);
    // The results are stored for callers to read; a nonzero result does not stop construction.
    enter([&] { return attachResult_ = editor_->attachHost(host_.asUnknown()); });
    enter([&] { return startResult_ = editor_->startEditor(); });
    // Values are sent in pins_ order. A start value for an id that is not in pins_ is never sent.
    for (const auto& pin : pins_) {
        // Each value moved on: a large blob is held once beside the editor's own copy.
        int32_t result = 0;
        if (const auto given = startValues.find(pin.id); given != startValues.end())
            result = setPinBytes(pin.id, std::move(given->second), 0);
        else if (pin.defaultValue)
            result = setPinBytes(pin.id, valueBytes(pin.datatype, *pin.defaultValue), 0);
        // Only the first refusal is kept; later pins are still sent.
        if (result != 0 && !refusedStartValue_) refusedStartValue_ = RefusedValue{pin.id, result};
    }
}

// A described editor part against the pins it registered (index, name,
// datatype), when it lists them; any difference refuses it before it starts.
void EditorInstance::checkRegisteredPins(const std::string& moduleName) {
    std::vector<PinShape> registered;
    // Nothing is compared when no pins are described or when the editor does not list its pins.
    if (pins_.empty() || !readRegisteredPins(editor_.get(), registered)) return;
    std::vector<PinShape> described;
    for (const auto& pin : pins_) described.push_back({pin.id, -1, pin.datatype, pin.name});
    const std::string difference = firstPinDifference("editor pin", described, registered);
    if (!difference.empty()) throw HostError("module \"" + moduleName + "\", " + difference);
}

// Creates the editor part and takes its editor (and graphics) sides.
void EditorInstance::createEditor(mp::IMpFactory* factory, std::u16string_view moduleId) {
    const std::u16string id(moduleId);
    void* created = nullptr;
    int32_t r;
    // The newer createModule2 is used whenever the factory answers IID_MP_FACTORY2.
    if (const auto factory2 = mp::queryInterface<mp::IMpFactory2>(factory, mp::IID_MP_FACTORY2))
        r = factory2->createModule2(id.c_str(), mp::PART_EDITOR, &created);
    else
        r = factory->createModule(id.c_str(), mp::PART_EDITOR, nullptr, &created);
    const std::string name = utf16ToUtf8(id);
    if (r != 0 || created == nullptr) throw HostError("module \"" + name + "\" has no editor part in this module file");
    {
        // The interfaces hold the object once this goes.
        const mp::Ref<mp::IMpUnknown> object(static_cast<mp::IMpUnknown*>(created));
        // The 2B identifier is asked first, then the plain one. A missing graphics side is
        // allowed, and the graphics calls then return -2.
        editor_ = mp::queryInterface<mp::IMpUserInterface2>(object.get(), mp::IID_MP_USER_INTERFACE2B);
        if (!editor_) editor_ = mp::queryInterface<mp::IMpUserInterface2>(object.get(), mp::IID_MP_USER_INTERFACE2);
        graphics_ = mp::queryInterface<mp_gui_api::IMpGraphics2>(object.get(), mp_gui_api::IID_MP_GRAPHICS2);
    }
    if (!editor_) {
        // The graphics reference is dropped before throwing, so no reference to the failed object
        // stays held.
        graphics_.reset();
        throw HostError("\"" + name + "\" has no editor interface");
    }
}

EditorInstance::~EditorInstance() { releaseEditor(); }

void EditorInstance::releaseEditor() {
    // Queued calls capture this and use editor_, so they are discarded before the interfaces are
    // released.
    pending_.clear();
    graphics_.reset();
    editor_.reset();
}

int32_t EditorInstance::enter(const std::function<int32_t()>& call) {
    // A nested call is queued and reports 0, not the result it will have when it runs.
    if (depth_ > 0) {
        pending_.push_back(call);
        return 0;
    }
    ++depth_;
    const int32_t result = call();
    // The queue is drained while depth_ is still 1, so calls queued by queued calls also run here,
    // first in first out. For example, a value sent from inside editorPinChanged reaches the
    // editor after the outer receivePinValue returns.
    while (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        next();
    }
    --depth_;
    return result;
}

int32_t EditorInstance::setPin(int32_t pin, std::span<const uint8_t> bytes, int32_t voice) {
    if (editor_ == nullptr || !fitsPinValue(bytes.size())) return -1;
    // The span is copied into a vector owned by the call, so the value outlives the caller's
    // buffer if the call is queued.
    return setPinBytes(pin, std::vector<uint8_t>(bytes.begin(), bytes.end()), voice);
}

int32_t EditorInstance::setPinBytes(int32_t pin, std::vector<uint8_t> bytes, int32_t voice) {
    if (editor_ == nullptr || !fitsPinValue(bytes.size())) return -1;
    return enter([this, pin, voice, copy = std::move(bytes)]() mutable {
        // editor_ is checked again when the call actually runs, which may be later than when it
        // was queued.
        if (editor_ == nullptr) return -1;
        const int32_t r = editor_->receivePinValue(pin, voice, static_cast<int32_t>(copy.size()), copy.data());
        recordDelivery(Delivery{false, pin, r});
        // Only an accepted voice-0 value becomes the pin's current value, and only an accepted
        // value raises the pin event.
        if (r == 0 && voice == 0) current_[pin] = std::move(copy);  // this call runs once
        if (r == 0) editor_->raisePinEvent(pin, voice);
        return r;
    });
}

int32_t EditorInstance::deliverProcessorMessage(int32_t id, int32_t size, const void* data) {
    if (editor_ == nullptr) return -1;
    if (depth_ > 0) {
        // The bytes are valid during the sender's call only: keep a copy.
        std::vector<uint8_t> copy;
        if (size > 0 && data != nullptr)
            copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return enter([this, id, size, copy = std::move(copy)] {
            return deliverProcessorMessage(id, size, copy.empty() ? nullptr : copy.data());
        });
    }
    // Outside any call the sender's pointer goes straight to the editor, and the delivery is
    // recorded with its message flag set.
    return enter([&] {
        const int32_t r = editor_->receiveProcessorMessage(id, size, data);
        recordDelivery(Delivery{true, id, r});
        return r;
    });
}

int32_t EditorInstance::desiredSize(mp_gui_api::DrawSize available, mp_gui_api::DrawSize* desired) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->reportDesiredSize(available, desired); });
}

int32_t EditorInstance::placeView(const mp_gui_api::DrawRect& rect) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->placeView(&rect); });
}

int32_t EditorInstance::render(float width, float height) {
    if (graphics_ == nullptr) return -2;
    DrawingBackend* drawing = host_.drawing();
    // -1 when no backend is set, or when the backend cannot make a render host for this size.
    if (drawing == nullptr) return -1;
    const mp::Ref<mp::IMpUnknown> renderHost(drawing->newRenderHost(width, height));
    if (!renderHost) return -1;
    // The view is placed at the origin at full size before each render. The render host is
    // released when renderHost goes out of scope.
    placeView({0.0f, 0.0f, width, height});
    return renderWith(renderHost.get());
}

int32_t EditorInstance::renderWith(mp::IMpUnknown* renderHost) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->renderView(renderHost); });
}

int32_t EditorInstance::pointerPressed(int32_t flags, mp_gui_api::DrawPoint point) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->pointerPressed(flags, point); });
}
int32_t EditorInstance::pointerMoved(int32_t flags, mp_gui_api::DrawPoint point) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->pointerMoved(flags, point); });
}
int32_t EditorInstance::pointerReleased(int32_t flags, mp_gui_api::DrawPoint point) {
    if (graphics_ == nullptr) return -2;
    return enter([&] { return graphics_->pointerReleased(flags, point); });
}

const EditorPinDescription& findEditorPin(const std::vector<EditorPinDescription>& pins, std::string_view nameOrIndex) {
    // Names are matched first, so a pin named "3" wins over the pin whose id is 3. Otherwise the
    // whole text is read as a decimal id.
    for (const auto& pin : pins)
        if (pin.name == nameOrIndex) return pin;
    int32_t id = -1;
    const auto r = std::from_chars(nameOrIndex.data(), nameOrIndex.data() + nameOrIndex.size(), id);
    if (r.ec == std::errc() && r.ptr == nameOrIndex.data() + nameOrIndex.size())
        for (const auto& pin : pins)
            if (pin.id == id) return pin;
    throw HostError("the editor has no pin \"" + std::string(nameOrIndex) + "\"");
}

PinDescription asInputPin(const EditorPinDescription& pin) {
    PinDescription input;
    input.id = pin.id;
    input.name = pin.name;
    // The copy is always an input, and processorPin is not carried over.
    input.direction = mp::DIRECTION_IN;
    input.datatype = pin.datatype;
    input.defaultValue = pin.defaultValue;
    return input;
}

int32_t EditorInstance::pinIndex(std::string_view nameOrIndex) const { return findEditorPin(pins_, nameOrIndex).id; }

int32_t EditorInstance::setValueText(std::string_view nameOrIndex, std::string_view text) {
    const int32_t id = pinIndex(nameOrIndex);
    for (const auto& pin : pins_)
        if (pin.id == id) return setPin(id, valueBytes(pin.datatype, text));
    return -1;
}

std::optional<std::vector<uint8_t>> EditorInstance::pinValue(int32_t pin) const {
    const auto* held = heldValue(pin);
    if (held == nullptr) return std::nullopt;
    // Returns a copy, so the caller's vector is unaffected by later deliveries.
    return *held;
}

const std::vector<uint8_t>* EditorInstance::heldValue(int32_t pin) const {
    const auto it = current_.find(pin);
    return it == current_.end() ? nullptr : &it->second;
}

namespace {
template <typename T>
std::optional<T> scalarOf(const std::optional<std::vector<uint8_t>>& bytes) {
    // The size must equal sizeof(T) exactly. memcpy reads the bytes without needing any alignment.
    if (!bytes || bytes->size() != sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, bytes->data(), sizeof(T));
    return v;
}
}  // namespace

std::optional<float> EditorInstance::floatValue(int32_t pin) const { return scalarOf<float>(pinValue(pin)); }
std::optional<int32_t> EditorInstance::intValue(int32_t pin) const { return scalarOf<int32_t>(pinValue(pin)); }
std::optional<bool> EditorInstance::boolValue(int32_t pin) const {
    const auto bytes = pinValue(pin);
    if (!bytes || bytes->size() != 1) return std::nullopt;
    return (*bytes)[0] != 0;
}
std::optional<std::u16string> EditorInstance::textValue(int32_t pin) const {
    const auto bytes = pinValue(pin);
    // An odd byte count cannot be UTF-16 and gives nullopt; otherwise the bytes are taken as
    // native-order code units.
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::u16string text(bytes->size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes->data(), bytes->size());
    return text;
}

void EditorInstance::recordDelivery(const Delivery& delivery) {
    const size_t limit = host_.recordLimit();
    // Deliveries share the host's record limit, where 0 means no limit.
    if (limit == 0 || deliveries_.size() < limit) deliveries_.push_back(delivery);
}

void EditorInstance::removePinWatcher(EditorPinWatcher* watcher) {
    // Every occurrence of the watcher is removed.
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
}

void EditorInstance::editorPinChanged(int32_t pinIndex, int32_t voice, const std::vector<uint8_t>& bytes) {
    // A voice-0 value from the editor also becomes current, so pinValue shows the last value from
    // either side.
    if (voice == 0) current_[pinIndex] = bytes;
    if (!watchers_.empty()) {
        const SentPinValue value{pinIndex, voice, bytes};
        // Watchers are iterated over a copy, so one may add or remove watchers during its
        // callback.
        for (EditorPinWatcher* watcher : std::vector(watchers_)) watcher->editorPinSent(*this, value);
    }
    if (link_ == nullptr) return;
    // The value is forwarded for each described pin with that id and a processorPin of 0 or more.
    for (const auto& pin : pins_)
        if (pin.id == pinIndex && pin.processorPin >= 0) link_->queueInputValue(pin.processorPin, bytes);
}

void EditorInstance::editorMessage(int32_t id, const std::vector<uint8_t>& bytes) {
    // Without a link the message goes no further, though the host has already recorded it.
    if (link_ != nullptr) link_->queueEditorMessage(id, bytes);
}

void EditorInstance::processorPinValue(int32_t pin, int32_t size, const void* data) {
    // A size of zero or less, or null data, becomes an empty value. Every editor pin linked to
    // that processor pin receives it.
    const size_t n = size > 0 && data != nullptr ? static_cast<size_t>(size) : 0;
    for (const auto& p : pins_)
        if (p.processorPin == pin) setPin(p.id, std::span(static_cast<const uint8_t*>(data), n));
}

void EditorInstance::processorMessage(int32_t id, int32_t size, const void* data) {
    // Queued through enter() like the editor's other calls, so a message that arrives during a
    // running call is delivered after it.
    deliverProcessorMessage(id, size, data);
}

}  // namespace kvhost
