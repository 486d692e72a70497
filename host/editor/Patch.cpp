/*
 * Implements the patch's wires: each connect checks both pins, records the wire through addWire
 * and only then installs what carries it. That is a Tap on the source processor's host for control
 * and blob outputs, an AudioQueue set as the destination's audio source for audio, or an
 * EditorSource watching an editor's sent pins. forward() drains taps first, then audio queues,
 * then editor sources. Taps and editor sources are shared by all wires from one source instance;
 * audio queues are one per wire.
 */
#include "host/editor/Patch.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "host/HostError.h"
#include "host/ModuleDescription.h"

namespace kvhost {

namespace {

// An unknown id throws instead of giving a default pin, so a wire to a pin the editor lacks is
// refused before anything is recorded.
const EditorPinDescription& editorPin(const EditorInstance& editor, int32_t pin) {
    for (const auto& p : editor.pins())
        if (p.id == pin) return p;
    throw HostError("the editor has no pin " + std::to_string(pin));
}

void requireOutput(const PinDescription& p) {
    if (p.direction != mp::DIRECTION_OUT) throw HostError("pin \"" + p.name + "\" is not an output");
}

// A control input is any input that is neither audio nor MIDI, so blob and other value datatypes
// pass.
void requireControlInput(const PinDescription& p) {
    if (p.direction != mp::DIRECTION_IN || p.datatype == mp::DATATYPE_AUDIO || p.datatype == mp::DATATYPE_MIDI)
        throw HostError("pin \"" + p.name + "\" is not a control input");
}

}  // namespace

// A processor output's values as its module sends them, kept until forward().
class Patch::Tap final : public SentValueTap {
public:
    struct Destination {
        int32_t outPin;
        ProcessorInstance* processor;  // one of these two
        EditorInstance* editor;
        int32_t inPin;
    };
    struct Sent {
        int32_t pin;
        int64_t at;
        std::vector<uint8_t> bytes;
    };

    explicit Tap(ProcessorInstance& source) : source_(source) { source_.host().addTap(this); }
    ~Tap() override { source_.host().removeTap(this); }

    ProcessorInstance& source() { return source_; }
    void add(Destination d) { destinations_.push_back(d); }

    // The value is stored once, on the first destination whose output pin matches, and forward()
    // fans it out to every destination of that pin; a pin with no destination is dropped. Example:
    // position 10 in a block starting at sample 512 gives at = 522, and a negative position is
    // clamped to 512.
    void valueSent(int32_t pin, int32_t position, std::span<const uint8_t> bytes) override {
        for (const auto& d : destinations_)
            if (d.outPin == pin) {
                // The instance moves its position on after the block: during
                // it, samplePosition() is the block's first sample.
                const int64_t at = source_.samplePosition() + (position > 0 ? position : 0);
                sent_.push_back({pin, at, std::vector<uint8_t>(bytes.begin(), bytes.end())});
                return;
            }
    }

    void forward() {
        // Moved out and cleared before delivery, so values recorded while delivering start a fresh
        // list for the next forward() instead of growing the one being walked.
        auto sent = std::move(sent_);
        sent_.clear();
        for (const auto& value : sent)
            for (const auto& d : destinations_) {
                if (d.outPin != value.pin) continue;
                // Processor destinations get the value at its recorded sample; editor destinations
                // get it with no timing.
                if (d.processor != nullptr)
                    d.processor->setRaw(d.inPin, value.bytes, value.at);
                else
                    d.editor->setPin(d.inPin, value.bytes);
            }
    }

private:
    ProcessorInstance& source_;
    std::vector<Destination> destinations_;
    std::vector<Sent> sent_;
};

// An audio output's blocks, read by an audio input as its next samples.
class Patch::AudioQueue final : public AudioSource {
public:
    // Starts from the source's current block count and position, so only blocks rendered after the
    // wire was made are queued.
    AudioQueue(ProcessorInstance& from, int32_t pin)
        : from_(from), pin_(pin), blocks_(from.blocksRendered()), position_(from.samplePosition()) {}

    int64_t length() const override { return std::numeric_limits<int64_t>::max() / 2; }
    // Always reports count samples: queued ones first, zeros for the rest. Example: 3 queued and
    // count 5 copies 3, pads 2 zeros and returns 5.
    size_t read(float* out, size_t count) override {
        const size_t n = std::min(count, samples_.size());
        std::copy_n(samples_.begin(), n, out);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
        std::fill(out + n, out + count, 0.0f);  // nothing sent yet: silence, and the stream goes on
        return count;
    }

    void forward() {
        // No new block does nothing; more than one throws, since buffer() can only give the latest
        // block and the earlier samples would be lost.
        const int64_t blocks = from_.blocksRendered() - blocks_;
        if (blocks == 0) return;
        if (blocks > 1)
            throw HostError("an audio wire from pin \"" + from_.pin(pin_).name +
                            "\" is forwarded after every block of its source; " + std::to_string(blocks) +
                            " blocks went by");
        // The samples the source advanced since the last forward(): position 1024 to 1152 appends
        // the block's first 128 samples.
        const auto count = static_cast<size_t>(from_.samplePosition() - position_);
        const auto block = from_.buffer(pin_);
        samples_.insert(samples_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
        blocks_ = from_.blocksRendered();
        position_ = from_.samplePosition();
    }

private:
    ProcessorInstance& from_;
    int32_t pin_;
    int64_t blocks_;
    int64_t position_;
    std::deque<float> samples_;
};

Patch::Patch() = default;
Patch::~Patch() = default;

// One tap per source processor, so a value sent to several destinations is copied once.
Patch::Tap& Patch::tapOf(ProcessorInstance& from) {
    for (auto& tap : taps_)
        if (&tap->source() == &from) return *tap;
    return *taps_.emplace_back(std::make_unique<Tap>(from));
}

Patch::EditorSource& Patch::sourceOf(EditorInstance& from) {
    for (auto& source : editorSources_)
        if (source->editor == &from) return *source;
    return *editorSources_.emplace_back(std::make_unique<EditorSource>(from));
}

void Patch::addWire(End from, End to) {
    const auto pinText = [](const End& end) { return "pin \"" + end.name + "\" (" + datatypeName(end.datatype) + ")"; };
    if (from.datatype != to.datatype)
        throw HostError("cannot link " + pinText(from) + " to " + pinText(to) + ": their datatypes differ");
    // End equality compares only instance and pin, so an exact duplicate is reported before the
    // one-wire-per-input rule catches it.
    for (const auto& wire : wires_) {
        if (wire.from == from && wire.to == to)
            throw HostError("pin \"" + from.name + "\" is already linked to pin \"" + to.name + "\"");
        if (wire.to == to)
            throw HostError("cannot link pin \"" + from.name + "\" to pin \"" + to.name +
                            "\": that input is already linked from pin \"" + wire.from.name +
                            "\", and an input takes one link");
    }
    // Recorded only after every check, so a throw leaves wires_ unchanged.
    wires_.push_back({std::move(from), std::move(to)});
}

void Patch::connect(ProcessorInstance& from, int32_t outPin, ProcessorInstance& to, int32_t inPin) {
    const auto& out = from.pin(outPin);
    const auto& in = to.pin(inPin);
    requireOutput(out);
    // Audio is checked here instead of by requireControlInput, which refuses audio inputs.
    if (out.datatype == mp::DATATYPE_AUDIO) {
        if (in.direction != mp::DIRECTION_IN || in.datatype != mp::DATATYPE_AUDIO)
            throw HostError("pin \"" + in.name + "\" is not an audio input");
        addWire({&from, outPin, out.name, out.datatype}, {&to, inPin, in.name, in.datatype});
        // The queue is made only after addWire accepted the wire, and the destination reads it
        // from its current position on.
        auto& queue = *audio_.emplace_back(std::make_unique<AudioQueue>(from, outPin));
        to.setAudioSource(inPin, queue, to.samplePosition());
        return;
    }
    requireControlInput(in);
    addWire({&from, outPin, out.name, out.datatype}, {&to, inPin, in.name, in.datatype});
    tapOf(from).add({outPin, &to, nullptr, inPin});
}

void Patch::connect(ProcessorInstance& from, int32_t outPin, EditorInstance& to, int32_t toPin) {
    const auto& out = from.pin(outPin);
    requireOutput(out);
    // An editor pin takes only control values.
    if (out.datatype == mp::DATATYPE_AUDIO) throw HostError("an audio output cannot feed an editor pin");
    const auto& in = editorPin(to, toPin);
    addWire({&from, outPin, out.name, out.datatype}, {&to, toPin, in.name, in.datatype});
    tapOf(from).add({outPin, nullptr, &to, toPin});
}

void Patch::connect(EditorInstance& from, int32_t editorPinId, ProcessorInstance& to, int32_t inPin) {
    const auto& out = editorPin(from, editorPinId);
    const auto& in = to.pin(inPin);
    requireControlInput(in);
    addWire({&from, editorPinId, out.name, out.datatype}, {&to, inPin, in.name, in.datatype});
    // Only ensures the editor is watched; the destination lives in editorWires_, where forward()
    // matches it by editor and pin.
    sourceOf(from);
    editorWires_.push_back({&from, editorPinId, &to, nullptr, inPin});
}

void Patch::connect(EditorInstance& from, int32_t editorPinId, EditorInstance& to, int32_t toPin) {
    const auto& out = editorPin(from, editorPinId);
    const auto& in = editorPin(to, toPin);
    addWire({&from, editorPinId, out.name, out.datatype}, {&to, toPin, in.name, in.datatype});
    sourceOf(from);
    editorWires_.push_back({&from, editorPinId, nullptr, &to, toPin});
}

void Patch::forward() {
    for (auto& tap : taps_) tap->forward();
    for (auto& queue : audio_) queue->forward();
    for (auto& source : editorSources_) {
        // Taken out first: a delivery may make the editor send more, for the next forward().
        const std::vector<SentPinValue> sent = std::exchange(source->pending, {});
        // Only voice 0 values were collected; each goes to every wire from that editor pin, in
        // sending order.
        for (const SentPinValue& value : sent) {
            for (const auto& w : editorWires_) {
                if (w.from != source->editor || w.fromPin != value.pin) continue;
                if (w.processor != nullptr)
                    w.processor->setRaw(w.toPin, value.bytes, w.processor->samplePosition());
                else
                    w.editor->setPin(w.toPin, value.bytes);
            }
        }
    }
}

}  // namespace kvhost
