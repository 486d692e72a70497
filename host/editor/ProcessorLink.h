// The link between a ProcessorInstance and the EditorInstance of the same
// module instance. Processor pin values and messages reach the editor;
// editor messages reach receiveEditorMessage between blocks (at once when the
// processor is between calls, else before its next block), and editor pins
// linked to processor inputs set those inputs from the next block on.
// Processor pin values and messages reach the editor inside the module's
// pushPinValue and postEditorMessage calls, so messages that point into the
// sender's memory are read while they are valid. An editor message that has to
// wait for the next block and lends bytes (id 0, at least 16 bytes: a count,
// then the address of the bytes) travels with a copy of them, since the
// editor may change or free its own before the delivery.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/ProcessorInstance.h"
#include "host/editor/EditorInstance.h"

namespace kvhost {

class ProcessorInstanceLink final : public ProcessorPartLink {
public:
    // Throws HostError when an editor pin is described as linked to a
    // processor pin the processor part does not have, or to one of another
    // datatype (an audio pin included).
    ProcessorInstanceLink(ProcessorInstance& processor, EditorInstance& editor);
    ~ProcessorInstanceLink() override;

    void queueEditorMessage(int32_t id, std::vector<uint8_t> bytes) override;
    void queueInputValue(int32_t pin, std::vector<uint8_t> bytes) override;

    // Delivers queued editor messages and input values (call between blocks).
    void deliverToProcessor();
    // deliverToProcessor, then one block.
    void renderBlock(int32_t count = -1);

    // receiveEditorMessage results, in delivery order; as many as the
    // editor host's record limit keeps (EditorHost::setRecordLimit).
    const std::vector<int32_t>& messageResults() const { return messageResults_; }

private:
    struct QueuedMessage {
        int32_t id;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> lent;  // copy of the bytes the record lends, when its delivery waited
        bool lost = false;          // the copy could not be made: not delivered
    };
    // Copies the bytes message's record lends while the sender still holds them.
    static void keepLentBytes(QueuedMessage& message);
    void deliverMessages();

    ProcessorInstance& processor_;
    EditorInstance& editor_;
    std::vector<QueuedMessage> messages_;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> inputs_;
    std::vector<int32_t> messageResults_;
    bool delivering_ = false;
};

}  // namespace kvhost
