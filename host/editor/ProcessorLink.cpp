#include "host/editor/ProcessorLink.h"

namespace kvhost {

ProcessorInstanceLink::ProcessorInstanceLink(ProcessorInstance& processor, EditorInstance& editor)
    : processor_(processor), editor_(editor) {
    editor_.linkProcessor(this);
    processor_.host().setEventSink(&editor_);
}

ProcessorInstanceLink::~ProcessorInstanceLink() {
    processor_.host().setEventSink(nullptr);
    editor_.linkProcessor(nullptr);
}

// A message is delivered at once while the processor part is between calls,
// so that a record pointing into the editor's memory is read while the editor
// still holds those bytes; inside one of its calls it waits for the next block.
void ProcessorInstanceLink::queueEditorMessage(int32_t id, std::vector<uint8_t> bytes) {
    messages_.emplace_back(id, std::move(bytes));
    if (!processor_.host().inBlock() && !delivering_) deliverMessages();
}

void ProcessorInstanceLink::deliverMessages() {
    delivering_ = true;
    // Messages queued while one is delivered join the end of the queue.
    for (size_t i = 0; i < messages_.size(); ++i) {
        const auto [id, bytes] = std::move(messages_[i]);
        int32_t r = -1;
        if (processor_.plugin2() != nullptr)
            r = processor_.plugin2()->receiveEditorMessage(id, static_cast<int32_t>(bytes.size()),
                                                           bytes.empty() ? nullptr : bytes.data());
        else if (processor_.plugin() != nullptr)
            r = processor_.plugin()->receiveEditorMessageLegacy(id, static_cast<int32_t>(bytes.size()),
                                                                bytes.empty() ? nullptr : bytes.data());
        messageResults_.push_back(r);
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
