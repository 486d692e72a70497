// Wires between module instances, as a host patch joins them: an output pin
// of one instance (processor or editor) feeds an input pin of another.
//
// Driving it: render each source's block, call forward(), then render the
// destinations' blocks (sources before destinations in every cycle).
//  - Processor control and blob outputs are tapped as the module sends them
//    and reach a processor input at the sample they were sent: inside the
//    destination's block of the same cycle when it renders after its source,
//    else (it already rendered that time) at the start of its next block.
//    A value sent between blocks lands at the source's next block start.
//  - Editor pins (values the editor sent with sendPinToHost) and processor
//    outputs feeding an editor pin are delivered by forward(), in the order
//    they were sent (receivePinValue then raisePinEvent).
//  - Audio outputs feed audio inputs through a queue: forward() appends the
//    source's last block; the destination reads it as its next samples (0.0
//    while the queue is empty). forward() must follow every source block.
// Tapped values are copied as they come, so a patched source allocates
// inside its block: allocation checks run without patches.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/AudioSource.h"
#include "host/ProcessorInstance.h"
#include "host/editor/EditorInstance.h"

namespace kvhost {

class Patch {
public:
    Patch();
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // Every instance must outlive the patch. Pins are checked: the source is
    // an output (any editor pin may be one), both pins have the same
    // datatype, the same wire is not made twice, and an input takes one wire
    // only. A refused wire throws HostError and leaves the patch unchanged.
    void connect(ProcessorInstance& from, int32_t outPin, ProcessorInstance& to, int32_t inPin);
    void connect(ProcessorInstance& from, int32_t outPin, EditorInstance& to, int32_t editorPin);
    void connect(EditorInstance& from, int32_t editorPin, ProcessorInstance& to, int32_t inPin);
    void connect(EditorInstance& from, int32_t editorPin, EditorInstance& to, int32_t toPin);

    // Hands what the sources sent since the last call to the destinations.
    void forward();

private:
    struct EditorWire {
        EditorInstance* from;
        int32_t fromPin;
        ProcessorInstance* processor;  // one of these two
        EditorInstance* editor;
        int32_t toPin;
    };
    class Tap;
    class AudioQueue;
    // The values an editor sent since the last forward(), as they were sent.
    struct EditorSource final : EditorPinWatcher {
        explicit EditorSource(EditorInstance& from) : editor(&from) { editor->addPinWatcher(this); }
        ~EditorSource() override { editor->removePinWatcher(this); }
        EditorSource(const EditorSource&) = delete;
        EditorSource& operator=(const EditorSource&) = delete;
        void editorPinSent(EditorInstance&, const SentPinValue& value) override {
            if (value.voice == 0) pending.push_back(value);
        }
        EditorInstance* editor;
        std::vector<SentPinValue> pending;
    };
    // One end of a wire: an instance (processor or editor) and a pin.
    struct End {
        const void* instance;
        int32_t pin;
        std::string name;
        int32_t datatype;
        bool operator==(const End& o) const { return instance == o.instance && pin == o.pin; }
    };
    struct Wire {
        End from, to;
    };
    Tap& tapOf(ProcessorInstance& from);
    EditorSource& sourceOf(EditorInstance& from);
    // Refuses a wire whose datatypes differ, one made already, or a second
    // wire into an input; else records it.
    void addWire(End from, End to);

    std::vector<Wire> wires_;

    std::vector<std::unique_ptr<Tap>> taps_;
    std::vector<std::unique_ptr<EditorSource>> editorSources_;
    std::vector<EditorWire> editorWires_;
    std::vector<std::unique_ptr<AudioQueue>> audio_;
};

}  // namespace kvhost
