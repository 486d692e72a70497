#include "host/editor/ProcessorLink.h"

#include "host/HostError.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kvhost {

namespace {

// Every described link joins an editor pin to a processor pin of its datatype.
void checkLinks(const ProcessorInstance& processor, const EditorInstance& editor) {
    for (const auto& pin : editor.pins()) {
        if (pin.processorPin < 0) continue;
        const auto& pins = processor.pins();
        const auto linked =
            std::find_if(pins.begin(), pins.end(), [&](const auto& p) { return p.id == pin.processorPin; });
        if (linked != pins.end() && linked->datatype == pin.datatype) continue;
        const std::string to = linked == pins.end()
                                   ? "which the processor part does not have"
                                   : "\"" + linked->name + "\" (" + datatypeName(linked->datatype) + ")";
        throw HostError("module \"" + editor.moduleName() + "\", editor pin " + std::to_string(pin.id) +
                        ": its description does not match the module (\"" + pin.name + "\" (" +
                        datatypeName(pin.datatype) + ") is linked to processor pin " +
                        std::to_string(pin.processorPin) + ", " + to + ")");
    }
}

}  // namespace

ProcessorInstanceLink::ProcessorInstanceLink(ProcessorInstance& processor, EditorInstance& editor)
    : processor_(processor), editor_(editor) {
    checkLinks(processor_, editor_);
    editor_.linkProcessor(this);
    processor_.host().setEventSink(&editor_);
}

ProcessorInstanceLink::~ProcessorInstanceLink() {
    processor_.host().setEventSink(nullptr);
    editor_.linkProcessor(nullptr);
}

namespace {

// A record that lends bytes: message 0 of at least 16 bytes, a count (its low
// 32 bits, signed: every reader of the record accepts no larger count) and the
// address of the bytes.
constexpr int32_t LENDING_MESSAGE_ID = 0;
constexpr size_t LENDING_RECORD_SIZE = 16;
constexpr size_t LENT_ADDRESS_OFFSET = 8;

}  // namespace

// A message is delivered at once while the processor part is between calls,
// so that a record pointing into the editor's memory is read while the editor
// still holds those bytes; inside one of its calls it waits for the next block,
// and the bytes the record lends wait with it as a copy.
void ProcessorInstanceLink::queueEditorMessage(int32_t id, std::vector<uint8_t> bytes) {
    messages_.push_back({id, std::move(bytes), {}});
    if (!processor_.host().inBlock() && !delivering_) {
        deliverMessages();
        return;
    }
    keepLentBytes(messages_.back());
}

void ProcessorInstanceLink::keepLentBytes(QueuedMessage& message) {
    if (message.id != LENDING_MESSAGE_ID || message.bytes.size() < LENDING_RECORD_SIZE) return;
    int32_t count = 0;
    const uint8_t* lent = nullptr;
    std::memcpy(&count, message.bytes.data(), sizeof count);
    std::memcpy(&lent, message.bytes.data() + LENT_ADDRESS_OFFSET, sizeof lent);
    if (count <= 0 || lent == nullptr) return;
    try {
        message.lent.assign(lent, lent + count);
    } catch (const std::bad_alloc&) {
        message.lost = true;  // the sender's bytes are gone by the delivery: better not delivered
    }
}

void ProcessorInstanceLink::deliverMessages() {
    delivering_ = true;
    // Messages queued while one is delivered join the end of the queue.
    for (size_t i = 0; i < messages_.size(); ++i) {
        QueuedMessage message = std::move(messages_[i]);
        std::vector<uint8_t>& bytes = message.bytes;
        if (!message.lent.empty()) {
            const uint8_t* copy = message.lent.data();
            std::memcpy(bytes.data() + LENT_ADDRESS_OFFSET, &copy, sizeof copy);
        }
        int32_t r = -1;
        if (message.lost)
            r = -1;
        else if (processor_.plugin2() != nullptr)
            r = processor_.plugin2()->receiveEditorMessage(message.id, static_cast<int32_t>(bytes.size()),
                                                           bytes.empty() ? nullptr : bytes.data());
        else if (processor_.plugin() != nullptr)
            r = processor_.plugin()->receiveEditorMessageLegacy(message.id, static_cast<int32_t>(bytes.size()),
                                                                bytes.empty() ? nullptr : bytes.data());
        const size_t limit = editor_.host().recordLimit();
        if (limit == 0 || messageResults_.size() < limit) messageResults_.push_back(r);
    }
    messages_.clear();
    delivering_ = false;
}

void ProcessorInstanceLink::queueInputValue(int32_t pin, std::vector<uint8_t> bytes) {
    for (const auto& p : processor_.pins())
        if (p.id == pin && p.direction == mp::DIRECTION_IN) inputs_.emplace_back(pin, std::move(bytes));
}

void ProcessorInstanceLink::deliverToProcessor() {
    deliverMessages();
    auto inputs = std::move(inputs_);
    inputs_.clear();
    for (const auto& [pin, bytes] : inputs) processor_.setRaw(pin, bytes, processor_.samplePosition());
}

void ProcessorInstanceLink::renderBlock(int32_t count) {
    deliverToProcessor();
    processor_.renderBlock(count);
}

}  // namespace kvhost
