// The link between a ProcessorInstance and the EditorInstance of the same
// module instance. Processor pin values and messages reach the editor;
// editor messages reach receiveEditorMessage between blocks (at once when the
// processor is between calls, else before its next block), and editor pins
// linked to processor inputs set those inputs from the next block on.
// Processor pin values and messages reach the editor inside the module's
// pushPinValue and postEditorMessage calls, so messages that point into the
// sender's memory are read while they are valid.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/ProcessorInstance.h"
#include "host/editor/EditorInstance.h"

namespace kvhost {

class ProcessorInstanceLink final : public ProcessorPartLink {
public:
    ProcessorInstanceLink(ProcessorInstance& processor, EditorInstance& editor);
    ~ProcessorInstanceLink() override;

    void queueEditorMessage(int32_t id, std::vector<uint8_t> bytes) override;
    void queueInputValue(int32_t pin, std::vector<uint8_t> bytes) override;

    // Delivers queued editor messages and input values (call between blocks).
    void deliverToProcessor();
    // deliverToProcessor, then one block.
    void renderBlock(int32_t count = -1);

    // receiveEditorMessage results, in delivery order.
    const std::vector<int32_t>& messageResults() const { return messageResults_; }

private:
    void deliverMessages();

    ProcessorInstance& processor_;
    EditorInstance& editor_;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> messages_;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> inputs_;
    std::vector<int32_t> messageResults_;
    bool delivering_ = false;
};

}  // namespace kvhost
