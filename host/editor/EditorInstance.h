// Runs one editor part the way a plug-in host does: creates it from a module
// file's factory, attaches an EditorHost, starts it, sends its pins their
// values (receivePinValue then raisePinEvent) and drives its view. Beside a
// processor part it mirrors the processor's pin values and messages into the
// editor and passes the editor's messages and linked pin values back.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ProcessorHost.h"

#include "framework/editor/MpGuiInterfaces.h"
#include "framework/processor/Ref.h"
#include "host/editor/EditorHost.h"

namespace kvhost {

// One pin of an editor part as the host-side description gives it:
//   <Plugin id=".."> ... <GUI><Pin id="0" name="Level" datatype="float"
//        direction="in" default="0.5" processorPin="1"/></GUI></Plugin>
// processorPin links the editor pin to a processor pin of the same instance:
// values the processor sends on it reach the editor pin, and values the
// editor writes reach it when it is a processor input.
struct EditorPinDescription {
    int32_t id = 0;
    std::string name;
    int32_t datatype = 0;   // mp::DATATYPE_*
    int32_t direction = 0;  // mp::DIRECTION_*
    std::optional<std::string> defaultValue;
    int32_t processorPin = -1;
};

// Editor pins of every module in a description document (module ID in
// UTF-8 -> pins in id order). Modules without a GUI element are absent.
// Throws HostError.
std::map<std::string, std::vector<EditorPinDescription>> parseEditorPins(std::string_view xml);
std::map<std::string, std::vector<EditorPinDescription>> loadEditorPins(const std::filesystem::path& file);

// A pin by its description name or its id written in decimal; throws HostError.
const EditorPinDescription& findEditorPin(const std::vector<EditorPinDescription>& pins, std::string_view nameOrIndex);

// An editor pin as an input pin description, to read values for it with
// pinValueBytes and list it beside processor pins.
PinDescription asInputPin(const EditorPinDescription& pin);

// The bytes of a value written as text for a datatype (text: UTF-16).
std::vector<uint8_t> valueBytes(int32_t datatype, std::string_view text);

// What the editor side needs from the processor part beside it.
class ProcessorPartLink {
public:
    virtual ~ProcessorPartLink() = default;
    // A message for receiveEditorMessage, delivered between blocks: at once
    // when the processor is between calls (the bytes are read while valid).
    virtual void queueEditorMessage(int32_t id, std::vector<uint8_t> bytes) = 0;
    // A value for processor input pin, applied from the next block on.
    virtual void queueInputValue(int32_t pin, std::vector<uint8_t> bytes) = 0;
};

class EditorInstance;

// Told of every pin value an editor sends (sendPinToHost), as it is sent.
class EditorPinWatcher {
public:
    virtual ~EditorPinWatcher() = default;
    virtual void editorPinSent(EditorInstance& from, const SentPinValue& value) = 0;
};

class EditorInstance final : public EditorHostListener, public ProcessorEventSink {
public:
    // Creates moduleId under PART_EDITOR (createModule2 when offered, else
    // createModule without a host), asks for its editor interface and, when
    // offered, its graphics interface, attaches the host and starts it, then
    // sends every pin its start value (startValues, else the description's
    // default; pins without either get none), in pin order, as a host does
    // when it loads a patch. searchFolders are the host's folders for
    // locateFile, in force before the first value arrives. Throws HostError
    // when the factory creates nothing, the object has no editor interface or
    // a start value holds 2^31 bytes or more, and when the editor lists its
    // registered pins and they differ from pins (index, name, datatype).
    EditorInstance(mp::IMpFactory* factory, std::u16string_view moduleId, std::vector<EditorPinDescription> pins = {},
                   DrawingBackend* drawing = nullptr, std::map<int32_t, std::vector<uint8_t>> startValues = {},
                   std::vector<std::filesystem::path> searchFolders = {});
    ~EditorInstance() override;
    EditorInstance(const EditorInstance&) = delete;
    EditorInstance& operator=(const EditorInstance&) = delete;

    EditorHost& host() { return host_; }
    const EditorHost& host() const { return host_; }
    const std::vector<EditorPinDescription>& pins() const { return pins_; }
    const std::string& moduleName() const { return name_; }
    int32_t attachResult() const { return attachResult_; }
    int32_t startResult() const { return startResult_; }
    // The first pin whose start value the editor refused while it was created
    // (receivePinValue did not answer 0), with that answer; nullopt when it
    // took every one. The editor then shows and holds less than it was given.
    struct RefusedValue {
        int32_t pin;
        int32_t result;
    };
    std::optional<RefusedValue> refusedStartValue() const { return refusedStartValue_; }
    mp::IMpUserInterface2* editor() const { return editor_.get(); }
    mp_gui_api::IMpGraphics2* graphics() const { return graphics_.get(); }
    bool draws() const { return graphics_ != nullptr; }
    // Releases the editor now (the destructor does it otherwise).
    void releaseEditor();

    // A value for an editor pin: receivePinValue, then raisePinEvent when the
    // first succeeded. Returns the receivePinValue result (0 when queued
    // because the editor is inside a call); -1 without a call for a value of
    // 2^31 bytes or more, whose size the editor interface cannot carry.
    int32_t setPin(int32_t pin, std::span<const uint8_t> bytes, int32_t voice = 0);
    int32_t setFloat(int32_t pin, float v) { return setPin(pin, asBytes(&v, 4)); }
    int32_t setInt(int32_t pin, int32_t v) { return setPin(pin, asBytes(&v, 4)); }
    int32_t setBool(int32_t pin, bool v) { return setPin(pin, asBytes(&v, 1)); }
    int32_t setText(int32_t pin, std::u16string_view v) { return setPin(pin, asBytes(v.data(), v.size() * 2)); }
    int32_t setBlob(int32_t pin, std::span<const uint8_t> v) { return setPin(pin, v); }
    // A pin by its description name or its id written in decimal; throws HostError.
    int32_t pinIndex(std::string_view nameOrIndex) const;
    // A value written as text, parsed by the pin's datatype (valueBytes); throws HostError.
    int32_t setValueText(std::string_view nameOrIndex, std::string_view text);

    // A pin's current value: the last one the editor sent for it (acceptPinValue)
    // or the host gave it (accepted by receivePinValue), whichever came last;
    // nullopt when neither happened (voice 0).
    std::optional<std::vector<uint8_t>> pinValue(int32_t pin) const;
    // The same value in place, valid until the pin changes; null when there is none.
    const std::vector<uint8_t>* heldValue(int32_t pin) const;
    // The same, read as a datatype; nullopt also when the size does not fit it.
    std::optional<float> floatValue(int32_t pin) const;
    std::optional<int32_t> intValue(int32_t pin) const;
    std::optional<bool> boolValue(int32_t pin) const;
    std::optional<std::u16string> textValue(int32_t pin) const;
    int32_t deliverProcessorMessage(int32_t id, int32_t size, const void* data);

    // The view (drawing editors only; -2 otherwise).
    int32_t desiredSize(mp_gui_api::DrawSize available, mp_gui_api::DrawSize* desired);
    int32_t placeView(const mp_gui_api::DrawRect& rect);
    // Places the view at the origin with this size and renders it through
    // the host's drawing backend. -1 when the size cannot hold a view.
    int32_t render(float width, float height);
    // renderView with a render host of the caller's.
    int32_t renderWith(mp::IMpUnknown* renderHost);
    int32_t pointerPressed(int32_t flags, mp_gui_api::DrawPoint point);
    int32_t pointerMoved(int32_t flags, mp_gui_api::DrawPoint point);
    int32_t pointerReleased(int32_t flags, mp_gui_api::DrawPoint point);

    // A watcher stays until removed; it must be removed before it goes.
    void addPinWatcher(EditorPinWatcher* watcher) { watchers_.push_back(watcher); }
    void removePinWatcher(EditorPinWatcher* watcher);

    // The processor part beside this editor (null: none).
    void linkProcessor(ProcessorPartLink* link) { link_ = link; }

    // EditorHostListener
    void editorPinChanged(int32_t pinIndex, int32_t voice, const std::vector<uint8_t>& bytes) override;
    void editorMessage(int32_t id, const std::vector<uint8_t>& bytes) override;
    // ProcessorEventSink: to every editor pin linked to the processor pin, and
    // to receiveProcessorMessage.
    void processorPinValue(int32_t pin, int32_t size, const void* data) override;
    void processorMessage(int32_t id, int32_t size, const void* data) override;

    // Deliveries the editor received (pin values and messages), for tests;
    // as many as the host's record limit keeps (EditorHost::setRecordLimit).
    struct Delivery {
        bool message;
        int32_t index;  // pin or message id
        int32_t result;
    };
    const std::vector<Delivery>& deliveries() const { return deliveries_; }

private:
    static std::span<const uint8_t> asBytes(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }
    void createEditor(mp::IMpFactory* factory, std::u16string_view moduleId);
    void checkRegisteredPins(const std::string& moduleName);
    int32_t setPinBytes(int32_t pin, std::vector<uint8_t> bytes, int32_t voice);
    void recordDelivery(const Delivery& delivery);
    // Runs call now, or after the editor's current call returns (never re-enters).
    int32_t enter(const std::function<int32_t()>& call);

    EditorHost host_;
    std::vector<EditorPinDescription> pins_;
    std::string name_;  // the module ID in UTF-8
    mp::Ref<mp::IMpUserInterface2> editor_;
    mp::Ref<mp_gui_api::IMpGraphics2> graphics_;
    int32_t attachResult_ = -1;
    int32_t startResult_ = -1;
    std::optional<RefusedValue> refusedStartValue_;
    ProcessorPartLink* link_ = nullptr;
    int32_t depth_ = 0;
    std::deque<std::function<int32_t()>> pending_;
    std::vector<Delivery> deliveries_;
    std::vector<EditorPinWatcher*> watchers_;
    std::map<int32_t, std::vector<uint8_t>> current_;  // voice 0
};

}  // namespace kvhost
