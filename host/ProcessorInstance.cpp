/*
 * Hosts one processor module for offline rendering. The constructor creates the module from a
 * factory, prepares it, checks its pins against the description, and binds audio buffers that have
 * guard cells around them. Callers queue timed pin values and audio inputs as entries sorted by
 * sample time; audio inputs can be constants, sample vectors or pulled sources. For each block,
 * the entries due in it become a linked list of timed events, the input buffers are filled, and
 * the module is called. Output buffers are prefilled with a sentinel, so any sample the module
 * left unwritten is found, counted and replaced by the last written sample. A module that asked to
 * sleep is skipped while nothing is due.
 */
#include "host/ProcessorInstance.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/processor/DenormalGuard.h"
#include "host/HostError.h"
#include "host/PinListCheck.h"
#include "host/PinValueSize.h"
#include "host/Utf.h"

namespace kvhost {

namespace {

// Compares bit patterns, not values, so a NaN matches an identical NaN and +0 differs from -0;
// this decides whether a held buffer already holds a value.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A quiet NaN with a payload no arithmetic produces: marks unwritten output samples.
constexpr uint32_t kSentinelBits = 0x7FC5EB1Eu;
// A signalling NaN that fills the guard cells around the audio buffers.
constexpr uint32_t kGuardBits = 0x7FA6C0DEu;

// The description's listed pins, with the repeat override applied, reduced to the id, direction
// and datatype the host is given.
std::vector<ListedPin> listedFrom(const ModuleDescription& description, int32_t repeatOverride) {
    std::vector<ListedPin> out;
    for (const auto& pin : description.listedPins(repeatOverride)) out.push_back({pin.id, pin.direction, pin.datatype});
    return out;
}

// Control inputs take their values through pin-value events: any input whose datatype is neither
// audio nor MIDI.
bool isControlInput(const PinDescription& pin) {
    return pin.direction == mp::DIRECTION_IN && pin.datatype != mp::DATATYPE_AUDIO && pin.datatype != mp::DATATYPE_MIDI;
}

// The payload of a value entry is the value's object bytes in native order, e.g. a float becomes
// its 4 bytes.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// Initial value for a control input with no described default: one zero byte for bool, four zero
// bytes for float, int and enum, no bytes otherwise.
std::vector<uint8_t> zeroValue(int32_t datatype) {
    switch (datatype) {
        case mp::DATATYPE_BOOL:
            return {0};
        case mp::DATATYPE_FLOAT:
        case mp::DATATYPE_INT:
        case mp::DATATYPE_ENUM:
            return std::vector<uint8_t>(4, 0);
        default:
            return {};  // text and blob: empty
    }
}

// A value of more bytes than a pin value carries is refused before it is copied.
void requireValueSize(const PinDescription& pin, size_t bytes) {
    if (!fitsPinValue(bytes))
        throw HostError("pin \"" + pin.name + "\": a value of " + std::to_string(bytes) +
                        " bytes; a pin value holds at most 2147483647 bytes");
}

}  // namespace

// The steps run in a fixed order: pins and host first, because the module is created against the
// host. Then come creation and preparation, which includes the pin check, and buffer binding comes
// last, so a module the check refuses never gets buffers.
ProcessorInstance::ProcessorInstance(mp::IMpFactory* factory, const ModuleDescription& description,
                                     InstanceOptions options)
    : options_(std::move(options)) {
    if (!factory) throw HostError("no factory to create module \"" + description.idUtf8 + "\" from");
    if (options_.blockSize <= 0) throw HostError("the block size must be positive");
    // Written as a negated comparison so that a NaN sample rate is refused as well.
    if (!(options_.sampleRate > 0.0f)) throw HostError("the sample rate must be positive");

    // slotOf binary-searches this list by id, so it relies on the pins coming in ascending id
    // order.
    pins_ = description.instancePins(options_.repeatOverride);
    host_ = std::make_unique<ProcessorHost>(options_.world, options_.sampleRate, options_.blockSize,
                                            listedFrom(description, options_.repeatOverride), options_.reservedCalls);
    host_->setRecordLimit(options_.recordLimit);

    createModule(factory, description);
    prepareModule(description);
    bindAudioBuffers();
    // Room for the first block's list: graph start plus one event per input, with a few to spare.
    events_.reserve(pins_.size() + 8);
}

// Creates the module on the host and takes its processor sides.
void ProcessorInstance::createModule(mp::IMpFactory* factory, const ModuleDescription& description) {
    void* created = nullptr;
    const int32_t result =
        factory->createModule(description.id.c_str(), mp::PART_PROCESSOR, host_->asUnknown(), &created);
    // MP_NOSUPPORT is reported separately as an unknown module ID; any other non-OK result is
    // reported with its code.
    if (result == mp::MP_NOSUPPORT)
        throw HostError("module ID \"" + description.idUtf8 + "\" is not in this module file");
    if (result != mp::MP_OK)
        throw HostError("creating module \"" + description.idUtf8 + "\" failed (" + std::to_string(result) + ")");
    if (!created) throw HostError("the factory created no object for module \"" + description.idUtf8 + "\"");

    {
        // The created pointer is wrapped only for the scope of the interface queries; afterwards
        // the module is reached through the queried sides alone.
        const mp::Ref<mp::IMpUnknown> object(static_cast<mp::IMpUnknown*>(created));
        plugin2_ = mp::queryInterface<mp::IMpPlugin2>(object.get(), mp::IID_MP_PLUGIN2);
        plugin_ = mp::queryInterface<mp::IMpPlugin>(object.get(), mp::IID_MP_PLUGIN);
        // The side asked after each process call for the module's processing state, see
        // readProcessingState.
        stateSide_ = mp::queryInterface<mp::IMpPinCheck>(object.get(), mp::IID_MP_PIN_CHECK2);
    }
    if (!plugin2_ && !plugin_) throw HostError("module \"" + description.idUtf8 + "\" is not a processor");
    if (options_.legacyProcess && !plugin_)
        throw HostError("module \"" + description.idUtf8 + "\" has no IMpPlugin side");
    // A module with only the older IMpPlugin side is processed the legacy way even when that was
    // not asked for.
    if (!plugin2_) options_.legacyProcess = true;
}

// Prepares the module once and holds its pins against the description.
void ProcessorInstance::prepareModule(const ModuleDescription& description) {
    // Prepare goes to whichever side legacyProcess selects; a non-OK result refuses the module
    // before any pin check.
    prepareResult_ = options_.legacyProcess ? plugin_->prepare() : plugin2_->prepare();
    if (prepareResult_ != mp::MP_OK)
        throw HostError("preparing module \"" + description.idUtf8 + "\" failed (" + std::to_string(prepareResult_) +
                        ")");
    checkPins(description);
}

// Gives every audio pin its buffer (guard cells around it) and every audio
// input its described constant.
void ProcessorInstance::bindAudioBuffers() {
    const size_t n = pins_.size();
    buffers_.resize(n);
    bufferStorage_.resize(n);
    audio_.resize(n);
    lastOutput_.assign(n, 0.0f);
    outputs_.resize(n);
    // Non-audio pins are never bound, so their bind result stays 1.
    bindResults_.assign(n, 1);
    for (size_t slot = 0; slot < n; ++slot) {
        const auto& pin = pins_[slot];
        if (pin.datatype != mp::DATATYPE_AUDIO) continue;
        const auto guard = static_cast<size_t>(std::max(options_.guardCells, 0));
        auto& storage = bufferStorage_[slot];
        // Example: block 64 and 4 guard cells give 72 cells. Cells 0..3 and 68..71 keep the guard
        // pattern, 4..67 are zeroed, and the span covers 4..67.
        storage.assign(static_cast<size_t>(options_.blockSize) + 2 * guard, std::bit_cast<float>(kGuardBits));
        std::fill_n(storage.begin() + static_cast<std::ptrdiff_t>(guard), options_.blockSize, 0.0f);
        buffers_[slot] = std::span<float>(storage).subspan(guard, static_cast<size_t>(options_.blockSize));
        float* buffer = buffers_[slot].data();
        bindResults_[slot] =
            options_.legacyProcess ? plugin_->bindBuffer(pin.id, buffer) : plugin2_->bindBuffer(pin.id, buffer);
        if (pin.direction == mp::DIRECTION_IN) {
            audioInputSlots_.push_back(slot);
            // An audio input's described default text is converted by its datatype, and its first
            // four bytes become the constant the input carries before any entry changes it.
            if (pin.defaultValue) {
                const std::vector<uint8_t> bytes = pinValueBytes(pin, *pin.defaultValue);
                std::memcpy(&audio_[slot].constant, bytes.data(), sizeof(float));
            }
        } else {
            audioOutputSlots_.push_back(slot);
        }
    }
}

// Interfaces are released here, in the destructor body, because members are destroyed only after
// the body ends, so host_ is still alive when the module lets go of it.
ProcessorInstance::~ProcessorInstance() {
    // The module releases its host interfaces in its destructor: the host must still exist.
    stateSide_.reset();
    plugin2_.reset();
    plugin_.reset();
}

// Binary search over pins_ by id; an id that is not present throws rather than returning a slot.
size_t ProcessorInstance::slotOf(int32_t pin) const {
    auto it = std::lower_bound(pins_.begin(), pins_.end(), pin, [](const auto& p, int32_t id) { return p.id < id; });
    if (it == pins_.end() || it->id != pin) throw HostError("the module has no pin " + std::to_string(pin));
    return static_cast<size_t>(it - pins_.begin());
}

const PinDescription& ProcessorInstance::pin(int32_t index) const { return pins_[slotOf(index)]; }

// Names are tried before numbers, so a pin named "3" wins over the pin with id 3. Text that is not
// a whole decimal number, or an unknown number, throws with every pin name listed.
int32_t ProcessorInstance::pinIndex(std::string_view nameOrIndex) const {
    for (const auto& pin : pins_)
        if (pin.name == nameOrIndex) return pin.id;
    int32_t index = 0;
    const auto* end = nameOrIndex.data() + nameOrIndex.size();
    auto [ptr, ec] = std::from_chars(nameOrIndex.data(), end, index);
    if (ec == std::errc() && ptr == end && !nameOrIndex.empty()) {
        slotOf(index);  // throws for an unknown index
        return index;
    }
    std::string names;
    for (const auto& pin : pins_) names += (names.empty() ? "" : ", ") + pin.name;
    throw HostError("the module has no pin \"" + std::string(nameOrIndex) + "\" (pins: " + names + ")");
}

int32_t ProcessorInstance::bindResult(int32_t pin) const { return bindResults_[slotOf(pin)]; }

// A module that offers the pin check compares the pins it registered with the
// host's list, which is the description's; a module that lists its pins has
// the host compare them too, names included. Any difference refuses it,
// before a buffer is allocated for any of the described pins.
void ProcessorInstance::checkPins(const ModuleDescription& description) {
    // The pin check is asked of whichever side will process.
    mp::IMpUnknown* object = options_.legacyProcess ? static_cast<mp::IMpUnknown*>(plugin_.get())
                                                    : static_cast<mp::IMpUnknown*>(plugin2_.get());
    const std::string module = "module \"" + description.idUtf8 + "\", ";
    if (const auto check = mp::queryInterface<mp::IMpPinCheck>(object, mp::IID_MP_PIN_CHECK)) {
        // The module writes the offending pin into this; -1 is reported if it writes nothing.
        int32_t pin = -1;
        if (check->checkPins(&pin) != mp::MP_OK)
            throw HostError(module + "pin " + std::to_string(pin) + ": its description does not match the module");
    }
    std::vector<PinShape> registered;
    // A module that does not list its registered pins is accepted after the pin check alone.
    if (!readRegisteredPins(object, registered)) return;
    std::vector<PinShape> described;
    for (const auto& pin : pins_) {
        // A listed copy of a repeatable pin carries the pin's own name ("In" for "In[2]").
        const size_t bracket = pin.copyIndex >= 0 ? pin.name.rfind('[') : std::string::npos;
        described.push_back({pin.id, pin.direction, pin.datatype, pin.name.substr(0, bracket)});
    }
    // An empty string means the described and registered lists match.
    const std::string difference = firstPinDifference("pin", described, registered);
    if (!difference.empty()) throw HostError(module + difference);
}

const PinDescription& ProcessorInstance::requireInput(int32_t index, std::initializer_list<int32_t> datatypes) const {
    const auto& pin = pins_[slotOf(index)];
    if (pin.direction != mp::DIRECTION_IN) throw HostError("pin \"" + pin.name + "\" is not an input");
    if (std::find(datatypes.begin(), datatypes.end(), pin.datatype) == datatypes.end())
        throw HostError("pin \"" + pin.name + "\" is a " + datatypeName(pin.datatype) + " pin");
    return pin;
}

// A time earlier than the current position moves to it: at 100 while at 128 becomes 128. Only the
// pending part, from next_ on, is searched. upper_bound places the entry after others with the
// same time, so same-time entries run in the order they were set.
void ProcessorInstance::schedule(Entry entry) {
    entry.time = std::max(entry.time, position_);
    entry.sequence = sequence_++;
    auto it = std::upper_bound(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end(), entry,
                               [](const Entry& a, const Entry& b) { return a.time < b.time; });
    entries_.insert(it, std::move(entry));
    // Each pending entry may become one event in a block, plus the first block's per-pin events,
    // so the event list does not grow while it is being built.
    events_.reserve(entries_.size() - next_ + pins_.size() + 8);
    refreshNextDue();
}

void ProcessorInstance::refreshNextDue() {
    // With nothing pending, nextDue_ is the largest time, so a sleeping module is skipped for as
    // long as nothing new is set.
    nextDue_ = next_ < entries_.size() ? entries_[next_].time : std::numeric_limits<int64_t>::max();
}

void ProcessorInstance::setAsleep(bool asleep) {
    asleep_ = asleep;
    // A module kept processing while asleep is never skipped, only marked asleep.
    skipWhileAsleep_ = asleep && !options_.processWhileAsleep;
}

void ProcessorInstance::setBool(int32_t pin, bool value, int64_t at) {
    requireInput(pin, {mp::DATATYPE_BOOL});
    // The sequence field is 0 here; schedule stamps it.
    schedule({at, 0, pin, EntryKind::Value, {static_cast<uint8_t>(value ? 1 : 0)}});
}

void ProcessorInstance::setFloat(int32_t pin, float value, int64_t at) {
    requireInput(pin, {mp::DATATYPE_FLOAT});
    schedule({at, 0, pin, EntryKind::Value, bytesOf(value)});
}

void ProcessorInstance::setInt(int32_t pin, int32_t value, int64_t at) {
    requireInput(pin, {mp::DATATYPE_INT, mp::DATATYPE_ENUM});
    schedule({at, 0, pin, EntryKind::Value, bytesOf(value)});
}

void ProcessorInstance::setText(int32_t pin, std::u16string_view value, int64_t at) {
    // The size is checked in bytes: "ab" is 4 bytes of UTF-16.
    requireValueSize(requireInput(pin, {mp::DATATYPE_TEXT}), value.size() * sizeof(char16_t));
    std::vector<uint8_t> bytes(value.size() * sizeof(char16_t));
    // Guarded so that an empty view, whose data may be null, is never passed to memcpy.
    if (!bytes.empty()) std::memcpy(bytes.data(), value.data(), bytes.size());
    schedule({at, 0, pin, EntryKind::Value, std::move(bytes)});
}

void ProcessorInstance::setBlob(int32_t pin, std::span<const uint8_t> value, int64_t at) {
    requireValueSize(requireInput(pin, {mp::DATATYPE_BLOB}), value.size());
    schedule({at, 0, pin, EntryKind::Value, std::vector<uint8_t>(value.begin(), value.end())});
}

// Any control input is accepted and the bytes are not checked against its datatype, only against
// the pin-value size limit.
void ProcessorInstance::setRaw(int32_t pin, std::span<const uint8_t> bytes, int64_t at) {
    const auto& p = pins_[slotOf(pin)];
    if (!isControlInput(p)) throw HostError("pin \"" + p.name + "\" is not a control input");
    requireValueSize(p, bytes.size());
    schedule({at, 0, pin, EntryKind::Value, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void ProcessorInstance::setAudioConstant(int32_t pin, float value, int64_t at) {
    requireInput(pin, {mp::DATATYPE_AUDIO});
    Entry entry{at, 0, pin, EntryKind::AudioConstant, {}};
    entry.constant = value;
    schedule(std::move(entry));
}

// The vector's length is the signal length; playback starts at its sample 0.
void ProcessorInstance::setAudioSignal(int32_t pin, std::vector<float> samples, int64_t at) {
    const auto length = static_cast<int64_t>(samples.size());
    scheduleSignal(pin, {std::move(samples), nullptr, length, 0}, at);
}

void ProcessorInstance::setAudioSource(int32_t pin, AudioSource& source, int64_t at) {
    // A negative source length counts as 0, so the start and stop entries land at the same time.
    scheduleSignal(pin, {{}, &source, std::max<int64_t>(source.length(), 0), 0}, at);
}

// A signal's stream start at `at` and its stream stop when its length has played.
void ProcessorInstance::scheduleSignal(int32_t pin, Signal signal, int64_t at) {
    // Signal ids are indexes into signals_, which only grows, so an entry's id stays valid.
    // Example: at 100 with length 50 starts the stream at 100 and stops it at 150. The start is
    // scheduled first, so with length 0 it still precedes the stop.
    requireInput(pin, {mp::DATATYPE_AUDIO});
    at = std::max(at, position_);
    const int64_t length = signal.length;
    const auto id = static_cast<int32_t>(signals_.size());
    signals_.push_back(std::move(signal));
    Entry start{at, 0, pin, EntryKind::AudioSignal, {}};
    start.signal = id;
    schedule(std::move(start));
    Entry end{at + length, 0, pin, EntryKind::SignalEnd, {}};
    end.signal = id;
    schedule(std::move(end));
}

// count samples of a pulled signal from its sample `first` on; what the source
// does not deliver is 0.0.
void ProcessorInstance::pullSource(Signal& signal, float* out, int32_t count, int64_t first) {
    // Reads until `want` samples came or the source gives none (it ran out).
    const auto pull = [&signal](float* to, size_t want) {
        // When the source delivers nothing, the signal's length shrinks to what was consumed,
        // which ends the skipping loop below and later reads.
        size_t got = 0;
        while (got < want) {
            const size_t n = signal.source->read(to + got, want - got);
            if (n == 0) {
                signal.length = signal.consumed + static_cast<int64_t>(got);  // ran out early
                break;
            }
            got += n;
        }
        signal.consumed += static_cast<int64_t>(got);
        return got;
    };
    // Samples passed over (blocks skipped while the module slept) are read and dropped.
    while (signal.consumed < first && signal.consumed < signal.length)
        pull(out, static_cast<size_t>(std::min<int64_t>(first - signal.consumed, count)));
    size_t got = 0;
    // If the source ran out before `first`, nothing is read and the whole block becomes 0.0.
    if (first == signal.consumed && first < signal.length)
        got = pull(out, static_cast<size_t>(std::min<int64_t>(signal.length - first, count)));
    std::fill(out + got, out + count, 0.0f);
}

void ProcessorInstance::setValueText(int32_t pin, std::string_view text, int64_t at) {
    const auto& p = pins_[slotOf(pin)];
    if (p.direction != mp::DIRECTION_IN) throw HostError("pin \"" + p.name + "\" is not an input");
    // Unlike the other setters, which move early times to the current position, a negative time is
    // refused here.
    if (at < 0) throw HostError("a value for pin \"" + p.name + "\" cannot start before sample 0");
    // The text is converted by the pin's datatype; for an audio pin its first four bytes become a
    // timed constant, for others the bytes become a value entry.
    std::vector<uint8_t> bytes = pinValueBytes(p, text);
    requireValueSize(p, bytes.size());
    if (p.datatype == mp::DATATYPE_AUDIO) {
        float value;
        std::memcpy(&value, bytes.data(), sizeof value);
        setAudioConstant(pin, value, at);
    } else {
        schedule({at, 0, pin, EntryKind::Value, std::move(bytes)});
    }
}

// A payload that fits in inlineData is copied there. A larger one is only pointed to, so the bytes
// vector must stay in place until the module has read the event.
void ProcessorInstance::appendEvent(int32_t time, int32_t kind, int32_t pin, const std::vector<uint8_t>* bytes) {
    mp::MpTimedEvent& e = events_.emplace_back();
    e.time = time;
    e.kind = kind;
    e.pinIndex = pin;
    e.size = 0;
    // Cleared so a short payload carries no bytes left from an earlier event in the reused vector.
    std::memset(e.inlineData, 0, sizeof e.inlineData);
    e.data = nullptr;
    e.next = nullptr;
    if (bytes) {
        e.size = static_cast<int32_t>(bytes->size());
        if (bytes->size() <= sizeof e.inlineData) {
            if (!bytes->empty()) std::memcpy(e.inlineData, bytes->data(), bytes->size());
        } else {
            e.data = bytes->data();
        }
    }
}

// Fills samples filledUpTo..until-1 from the input's current state, so successive calls continue
// where the last one stopped.
void ProcessorInstance::fillAudio(size_t slot, int32_t until) {
    AudioState& state = audio_[slot];
    float* buffer = buffers_[slot].data();
    const int32_t from = state.filledUpTo;
    if (until <= from) return;
    if (state.signal < 0) {
        // A constant is not rewritten when the whole buffer already holds the same bits; only a
        // fill of the full block in one call sets that mark.
        if (!(state.wholeBufferHeld && sameBits(state.held, state.constant))) {
            std::fill(buffer + from, buffer + until, state.constant);
            state.wholeBufferHeld = from == 0 && until == options_.blockSize;
            state.held = state.constant;
        }
    } else {
        state.wholeBufferHeld = false;
        Signal& signal = signals_[static_cast<size_t>(state.signal)];
        if (signal.source) {
            // The signal sample at buffer index i is position_ + i - signalStart: at position 256
            // with a start of 250, index 0 takes sample 6.
            pullSource(signal, buffer + from, until - from, position_ + from - state.signalStart);
            state.filledUpTo = until;
            return;
        }
        const auto& samples = signal.samples;
        for (int32_t i = from; i < until; ++i) {
            const int64_t k = position_ + i - state.signalStart;
            // Samples before the signal's start or past its end read as 0.0.
            buffer[i] = (k >= 0 && k < static_cast<int64_t>(samples.size())) ? samples[static_cast<size_t>(k)] : 0.0f;
        }
    }
    state.filledUpTo = until;
}

void ProcessorInstance::applyAudio(const Entry& entry, int32_t offset, int32_t count) {
    const size_t slot = slotOf(entry.pin);
    AudioState& state = audio_[slot];
    // The buffer is filled with the old state up to the entry's offset, so the change lands at
    // that sample: with offset 10, samples 0..9 keep the previous input.
    if (offset > 0) fillAudio(slot, std::min(offset, count));
    switch (entry.kind) {
        case EntryKind::AudioConstant:
            state.signal = -1;
            state.constant = entry.constant;
            break;
        case EntryKind::AudioSignal:
            state.signal = entry.signal;
            state.signalStart = entry.time;
            break;
        case EntryKind::SignalEnd:
            // The stop of a signal that another entry already replaced changes nothing and sends
            // no event.
            if (state.signal != entry.signal) return;  // replaced before it ran out
            state.signal = -1;
            state.constant = 0.0f;
            break;
        case EntryKind::Value:
            return;
    }
    // Each change of audio input sends stream start while a signal plays and stream stop for a
    // constant, at the entry's offset.
    state.streaming = state.signal >= 0;
    appendEvent(offset, state.streaming ? mp::EVENT_STREAM_START : mp::EVENT_STREAM_STOP, entry.pin, nullptr);
}

void ProcessorInstance::buildFirstBlockValues() {
    // Initial values: the description's default, replaced by values set for time 0.
    firstBlockEntries_.clear();
    for (const auto& pin : pins_) {
        if (!isControlInput(pin)) continue;
        Entry entry{0, 0, pin.id, EntryKind::Value,
                    pin.defaultValue ? pinValueBytes(pin, *pin.defaultValue) : zeroValue(pin.datatype)};
        firstBlockEntries_.push_back(std::move(entry));
    }
    // Entries due at time 0 or earlier are consumed here; for the same pin, a later value replaces
    // an earlier one.
    for (; next_ < entries_.size() && entries_[next_].time <= 0; ++next_) {
        Entry& e = entries_[next_];
        if (e.kind == EntryKind::Value) {
            // Moved, not copied: an entry before next_ is never read again, and a
            // large blob is then held once beside the module's own copy.
            for (auto& initial : firstBlockEntries_)
                if (initial.pin == e.pin) initial.bytes = std::move(e.bytes);
            continue;
        }
        AudioState& state = audio_[slotOf(e.pin)];
        if (e.kind == EntryKind::AudioConstant) {
            state.signal = -1;
            state.constant = e.constant;
        } else if (e.kind == EntryKind::AudioSignal) {
            state.signal = e.signal;
            state.signalStart = e.time;
        } else if (e.kind == EntryKind::SignalEnd && state.signal == e.signal) {
            state.signal = -1;
            state.constant = 0.0f;
        }
    }

    appendEvent(0, mp::EVENT_GRAPH_START, -1, nullptr);
    size_t control = 0;
    for (size_t slot = 0; slot < pins_.size(); ++slot) {
        const auto& pin = pins_[slot];
        if (isControlInput(pin)) {
            // The counter pairs pins with firstBlockEntries_ because both walk pins_ in the same
            // order with the same filter. Their bytes are members, so they outlive the process
            // call.
            appendEvent(0, mp::EVENT_PIN_VALUE, pin.id, &firstBlockEntries_[control++].bytes);
        } else if (pin.direction == mp::DIRECTION_IN && pin.datatype == mp::DATATYPE_AUDIO) {
            audio_[slot].streaming = audio_[slot].signal >= 0;
            appendEvent(0, audio_[slot].streaming ? mp::EVENT_STREAM_START : mp::EVENT_STREAM_STOP, pin.id, nullptr);
        }
    }
}

float ProcessorInstance::sentinel() { return std::bit_cast<float>(kSentinelBits); }
bool ProcessorInstance::isSentinel(float value) { return std::bit_cast<uint32_t>(value) == kSentinelBits; }
// The per-sample check of processOneBlock, inlined.
static inline bool sentinelBits(float value) { return std::bit_cast<uint32_t>(value) == kSentinelBits; }

// Both held-output marks are cleared because the module may write any output sample.
void ProcessorInstance::callProcess(int32_t count, const mp::MpTimedEvent* events) {
    // Like a plug-in host's processing thread, run modules with flush-to-zero
    // and denormals-are-zero (restored afterwards for the caller).
    const DenormalGuard modes;
    outputsHeld_ = false;
    for (size_t slot : audioOutputSlots_) audio_[slot].wholeBufferHeld = false;
    if (hooks_.before) hooks_.before(hooks_.context);
    if (options_.legacyProcess)
        plugin_->processBlockLegacy(count, events);
    else
        plugin2_->processBlock(count, events);
    if (hooks_.after) hooks_.after(hooks_.context);
    ++processCalls_;
    // The state is asked only until a refusal has been recorded, once per call.
    if (stateSide_ && !silentFrom_) readProcessingState();
}

// One call per block until the module refuses: it never processes again.
void ProcessorInstance::readProcessingState() {
    int32_t state = mp::PROCESSING_ON;
    // A failed query or PROCESSING_ON records nothing; any other state records the position and
    // the reason.
    if (stateSide_->processingState(&state) != mp::MP_OK || state == mp::PROCESSING_ON) return;
    silentFrom_ = position_;
    silenceReason_ = state;
}

[[noreturn, gnu::cold, gnu::noinline]] static void throwBadBlockLength(int32_t blockSize) {
    throw HostError("a block holds 1 to " + std::to_string(blockSize) + " samples");
}

void ProcessorInstance::renderBlock(int32_t count) {
    // A negative count means one full block; 0 or more than the block size throws.
    if (count < 0) count = options_.blockSize;
    if (count == 0 || count > options_.blockSize) throwBadBlockLength(options_.blockSize);

    const int64_t end = position_ + count;
    // Example: at 512 with a 64-sample block, nothing due before 576 lets a sleeping module be
    // skipped; an entry due at 560 makes the block process and wake it.
    if (skipWhileAsleep_ && nextDue_ >= end) {
        // A sleeping module with nothing due is not called: its inputs do not
        // matter until it wakes, and its outputs hold their last sample (once
        // filled, the persistent buffers keep holding it).
        if (!outputsHeld_) holdOutputs(count);
        host_->skipBlock();
        lastEvents_ = nullptr;
        if (options_.collectOutputs)
            finishBlock(count);
        else
            position_ = end, ++blocks_;
        return;
    }
    processOneBlock(count);
}

// A block in which the module is called (or a sleeping one is woken).
void ProcessorInstance::processOneBlock(int32_t count) {
    const int64_t end = position_ + count;
    host_->beginBlock(blocks_, count);
    events_.clear();
    // Every audio input is refilled from sample 0 in each processed block.
    for (size_t slot : audioInputSlots_) audio_[slot].filledUpTo = 0;
    if (blocks_ == 0) buildFirstBlockValues();

    for (; next_ < entries_.size() && entries_[next_].time < end; ++next_) {
        const Entry& e = entries_[next_];
        // Clamped to 0 so an offset never falls before the block.
        const auto offset = static_cast<int32_t>(std::max<int64_t>(e.time - position_, 0));
        if (e.kind == EntryKind::Value)
            appendEvent(offset, mp::EVENT_PIN_VALUE, e.pin, &e.bytes);
        else
            applyAudio(e, offset, count);
    }
    refreshNextDue();
    // After all changes are applied, each input is filled to the end of the block from its final
    // state.
    for (size_t slot : audioInputSlots_) fillAudio(slot, count);
    // Linked only now, because events_ no longer grows and the pointers into it stay valid during
    // the call.
    for (size_t i = 0; i + 1 < events_.size(); ++i) events_[i].next = &events_[i + 1];
    lastEvents_ = events_.empty() ? nullptr : events_.data();

    // Any event, including a stream change, wakes a sleeping module.
    if (asleep_ && lastEvents_) setAsleep(false);  // an event wakes the module
    const bool call = !asleep_ || options_.processWhileAsleep;
    if (call) {
        // Every output sample starts as the sentinel, so those the module did not write can be
        // told apart afterwards.
        for (size_t slot : audioOutputSlots_) std::fill_n(buffers_[slot].data(), count, sentinel());
        callProcess(count, lastEvents_);
        const bool sleeping = host_->sleepRequested();
        for (size_t slot : audioOutputSlots_) {
            float* buffer = buffers_[slot].data();
            // lastWritten is the last sample the module wrote; the unwritten tail after it is
            // excused only when the module asked to sleep.
            int32_t lastWritten = count - 1;
            while (lastWritten >= 0 && sentinelBits(buffer[lastWritten])) --lastWritten;
            // Starts from the previous block's last output, so an unwritten sample 0 repeats it.
            // Example: with 8 samples, only 0..4 written and sleep asked, samples 5..7 copy sample
            // 4 and none are counted; without the sleep request, 3 are counted.
            float last = lastOutput_[slot];
            for (int32_t i = 0; i < count; ++i) {
                if (sentinelBits(buffer[i])) {
                    // The rest of a block that asked to sleep holds the last sample;
                    // anything else left unwritten is a module fault, counted.
                    if (!(sleeping && i > lastWritten)) ++unwritten_;
                    buffer[i] = last;
                } else {
                    last = buffer[i];
                }
            }
            lastOutput_[slot] = last;
        }
        if (sleeping) setAsleep(true);
    } else {
        // A sleeping module that is not called still gets held outputs, so collected output
        // continues.
        holdOutputs(count);
    }

    host_->endBlock();
    finishBlock(count);
}

// Asleep: outputs hold their last sample; a buffer already filled with it
// needs no new fill.
void ProcessorInstance::holdOutputs(int32_t count) {
    // The mark is set only for a full block; a shorter block leaves the buffer partly stale, so it
    // is refilled the next time.
    outputsHeld_ = count == options_.blockSize;
    for (size_t slot : audioOutputSlots_) {
        AudioState& state = audio_[slot];
        if (state.wholeBufferHeld && sameBits(state.held, lastOutput_[slot])) continue;
        std::fill_n(buffers_[slot].data(), count, lastOutput_[slot]);
        state.wholeBufferHeld = count == options_.blockSize;
        state.held = lastOutput_[slot];
    }
}

// Only the first count samples of each output are appended.
void ProcessorInstance::finishBlock(int32_t count) {
    if (options_.collectOutputs)
        for (size_t slot : audioOutputSlots_)
            outputs_[slot].insert(outputs_[slot].end(), buffers_[slot].begin(), buffers_[slot].begin() + count);
    position_ += count;
    ++blocks_;
}

// Rendering is split into blocks of at most blockSize: 150 samples with blocks of 64 render 64, 64
// and 22.
void ProcessorInstance::render(int64_t samples) {
    if (options_.collectOutputs)
        for (size_t slot : audioOutputSlots_)
            outputs_[slot].reserve(outputs_[slot].size() + static_cast<size_t>(samples));
    while (samples > 0) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(samples, options_.blockSize));
        renderBlock(count);
        samples -= count;
    }
}

// Runs the caller's own events without touching the queued entries or filling inputs. It allows a
// count of 0, prefills the whole output buffers and does not check unwritten samples.
void ProcessorInstance::processRaw(int32_t count, const mp::MpTimedEvent* events) {
    if (count < 0 || count > options_.blockSize)
        throw HostError("a block holds 0 to " + std::to_string(options_.blockSize) + " samples");
    host_->beginBlock(blocks_, count);
    for (size_t slot : audioOutputSlots_) std::fill(buffers_[slot].begin(), buffers_[slot].end(), sentinel());
    lastEvents_ = events;
    callProcess(count, events);
    if (host_->sleepRequested()) setAsleep(true);
    host_->endBlock();
    position_ += count;
    ++blocks_;
}

// Only audio pins have a buffer; every other pin's span is empty.
std::span<float> ProcessorInstance::buffer(int32_t pin) {
    const size_t slot = slotOf(pin);
    if (buffers_[slot].empty()) throw HostError("pin \"" + pins_[slot].name + "\" is not an audio pin");
    return buffers_[slot];
}

// Reports any audio buffer whose guard cells no longer hold the guard pattern, with the range of
// changed cells. Example: cells 1 and 2 changed before the buffer give "cells 1..2 of 4".
std::vector<std::string> ProcessorInstance::guardFaults() const {
    std::vector<std::string> faults;
    const auto guard = static_cast<size_t>(std::max(options_.guardCells, 0));
    if (guard == 0) return faults;
    for (size_t slot = 0; slot < pins_.size(); ++slot) {
        const auto& storage = bufferStorage_[slot];
        if (storage.empty()) continue;
        const auto check = [&](const char* where, size_t from) {
            size_t first = guard, last = 0;
            for (size_t i = 0; i < guard; ++i) {
                if (std::bit_cast<uint32_t>(storage[from + i]) == kGuardBits) continue;
                first = std::min(first, i);
                last = i;
            }
            if (first < guard)
                faults.push_back(std::string("guard ") + where + " pin \"" + pins_[slot].name +
                                 "\" overwritten at cells " + std::to_string(first) + ".." + std::to_string(last) +
                                 " of " + std::to_string(guard));
        };
        check("before", 0);
        check("after", storage.size() - guard);
    }
    return faults;
}

// The samples collected so far for an audio output; it stays empty unless collectOutputs is set.
const std::vector<float>& ProcessorInstance::output(int32_t pin) const {
    const size_t slot = slotOf(pin);
    if (pins_[slot].datatype != mp::DATATYPE_AUDIO || pins_[slot].direction != mp::DIRECTION_OUT)
        throw HostError("pin \"" + pins_[slot].name + "\" is not an audio output");
    return outputs_[slot];
}

// Only collected samples are cleared; position, block count and buffers are kept.
void ProcessorInstance::clearOutputs() {
    for (auto& out : outputs_) out.clear();
}

}  // namespace kvhost
