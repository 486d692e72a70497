#include "framework/processor/MpPluginBase.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <set>
#include <stdexcept>

#include "framework/processor/DenormalGuard.h"
#include "framework/processor/ListedInputs.h"
#include "framework/processor/MpRegistration.h"

// ---------------------------------------------------------------------------
// MpPluginBase

int32_t MpPluginBase::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (*iid == mp::IID_MP_PLUGIN2) {
        *out = static_cast<mp::IMpPlugin2*>(this);
    } else if (*iid == mp::IID_MP_PLUGIN || *iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IMpPlugin*>(this);
    } else if (*iid == mp::IID_MP_LEGACY_INITIALIZATION) {
        *out = static_cast<mp::IMpLegacyInitialization*>(this);
    } else if (*iid == mp::IID_MP_PIN_CHECK || *iid == mp::IID_MP_PIN_CHECK2) {
        *out = static_cast<mp::IMpPinCheck*>(this);
    } else if (*iid == mp::IID_MP_PIN_LIST) {
        *out = static_cast<mp::IMpPinList*>(this);
    } else {
        return mp::MP_NOSUPPORT;
    }
    AddRef();
    return mp::MP_OK;
}

int32_t MpPluginBase::Release() {
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}

// The members release the host references, hostExtra (declared last) first.
MpPluginBase::~MpPluginBase() = default;

int32_t MpPluginBase::attachHost(mp::IMpUnknown* newHost) {
    hostExtra.reset();
    host.reset();
    if (newHost == nullptr) return mp::MP_NOSUPPORT;

    newHost->QueryInterface(&mp::IID_MP_PROCESSOR_HOST_EXTRA, hostExtra.putVoid());
    return newHost->QueryInterface(&mp::IID_MP_PROCESSOR_HOST, host.putVoid());
}

int32_t MpPluginBase::bindBuffer(int32_t pinIndex, float* buffer) {
    MpPinBase* pin = findPin(pinIndex);
    if (pin == nullptr) return mp::MP_FAIL;
    pin->bindBuffer(buffer);
    readyPinCount = NOT_CONFIRMED;  // the pin may have lost its buffer
    return mp::MP_OK;
}

bool MpPluginBase::confirmReady() {
    if (processingRefused()) return false;
    for (const auto& [index, pin] : pins) {
        const auto* audio = dynamic_cast<const MpAudioPinBase*>(pin);
        if (audio != nullptr && audio->buffer == nullptr) return false;
    }
    readyPinCount = pins.size();
    return true;
}

void MpPluginBase::silenceOutputs(int32_t count) {
    if (count <= 0) return;
    for (const auto& [index, pin] : pins) {
        auto* audio = dynamic_cast<AudioOutPin*>(pin);
        if (audio != nullptr && audio->buffer != nullptr) std::fill_n(audio->buffer, count, 0.0f);
    }
}

void MpPluginBase::refuseProcessing(int32_t reason) {
    if (refusal == mp::PROCESSING_ON) refusal = reason;
    readyPinCount = NOT_CONFIRMED;
}

int32_t MpPluginBase::processingState(int32_t* state) {
    if (state == nullptr) return mp::MP_FAIL;
    *state = refusal;
    return mp::MP_OK;
}

void MpPluginBase::stopAfterFault(int32_t count) {
    refuseProcessing(mp::PROCESSING_REFUSED_FAULT);
    blockPosition = 0;
    atBlockEnd = true;
    inEditorMessage = false;
    silenceOutputs(count);
}

int32_t MpPluginBase::checkPins(int32_t* pinIndex) {
    if (pinIndex != nullptr) *pinIndex = -1;
    const std::optional<int32_t> unmatched = firstUnmatchedPin();
    if (!unmatched) return mp::MP_OK;
    refuseProcessing(mp::PROCESSING_REFUSED_PINS);
    if (pinIndex != nullptr) *pinIndex = *unmatched;
    return mp::MP_FAIL;
}

int32_t MpPluginBase::readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                              const char** name) {
    if (position < 0 || static_cast<size_t>(position) >= pins.size()) return mp::MP_FAIL;
    const auto& [pinIndex, pin] = *std::next(pins.begin(), position);
    if (index != nullptr) *index = pinIndex;
    if (direction != nullptr) *direction = pin->direction();
    if (datatype != nullptr) *datatype = pin->datatype();
    if (name != nullptr) *name = pin->name;
    return mp::MP_OK;
}

// A pin refused at registration (its index was taken) fails the check first:
// the module would run without it, whatever the list says. Each listed pin
// must be a registered pin of the same direction and datatype, listed once;
// then each registered pin must have been listed. Only matched indices are
// kept (one per registered pin at most), so a list of any length costs memory
// for the module's own pins only and ends at its first stranger.
std::optional<int32_t> MpPluginBase::firstUnmatchedPin() {
    if (refusedPin != nullptr) return refusedPin->id;
    kit::PinIterator list(*this);
    std::set<int32_t> listed;
    for (bool on = list.moveFirst(); on; on = list.moveNext()) {
        const int32_t index = list.firstProperty();
        const MpPinBase* pin = findPin(index);
        if (pin == nullptr || pin->direction() != list.pinDirection() || pin->datatype() != list.pinDatatype())
            return index;
        if (!listed.insert(index).second) return index;  // listed twice
    }
    auto next = listed.begin();
    for (const auto& [index, pin] : pins) {
        if (next == listed.end() || *next != index) return index;
        ++next;
    }
    return std::nullopt;
}

// The two editor-message operations call each other under a re-entry guard, so
// a module receives the message through whichever one it overrides, whichever
// one the host calls; a module that overrides neither answers 0.
int32_t MpPluginBase::receiveEditorMessage(int32_t id, int32_t size, const void* data) {
    if (inEditorMessage) return mp::MP_OK;
    inEditorMessage = true;
    const int32_t result = receiveEditorMessageLegacy(id, size, data);
    inEditorMessage = false;
    return result;
}

int32_t MpPluginBase::receiveEditorMessageLegacy(int32_t id, int32_t size, const void* data) {
    if (inEditorMessage) return mp::MP_OK;
    inEditorMessage = true;
    const int32_t result = receiveEditorMessage(id, size, data);
    inEditorMessage = false;
    return result;
}

void MpPluginBase::receiveMidi(int32_t pinIndex, const uint8_t* data, int32_t size) {
    receiveMidiLegacy(pinIndex, data, size);
}

void MpPluginBase::receiveMidiLegacy(int32_t, const uint8_t*, int32_t) {}

void MpPluginBase::graphStarted() {
    for (const auto& [index, pin] : pins)
        if (pin->direction() == mp::DIRECTION_OUT) pin->sendValue();
}

void MpPluginBase::registerPin(int32_t pinIndex, MpPinBase* pin, PinHandler handler) {
    pin->attachToOwner(this, pinIndex, handler);
    if (!pins.emplace(pinIndex, pin).second) {  // an index already taken keeps its earlier pin
        if (refusedPin == nullptr) refusedPin = pin;
        return;
    }
    if (pinIndex < 0 || pinIndex > MAX_SLOT_INDEX) {
        hasFarPins = true;
        return;
    }
    const auto slot = static_cast<size_t>(pinIndex);
    if (slot >= pinSlots.size()) pinSlots.resize(slot + 1, nullptr);
    pinSlots[slot] = pin;
}

MpPinBase* MpPluginBase::findFarPin(int32_t pinIndex) const {
    const auto it = pins.find(pinIndex);
    return it == pins.end() ? nullptr : it->second;
}

void MpPluginBase::registerPin(MpPinBase* pin, PinHandler handler) {
    registerPin(pins.empty() ? 0 : pins.rbegin()->first + 1, pin, handler);
}

void MpPluginBase::registerPin(int32_t pinIndex, const char* name, MpPinBase* pin, PinHandler handler) {
    pin->name = name;
    registerPin(pinIndex, pin, handler);
}

namespace {

std::string pinLabel(const MpPinBase* pin) {
    return pin->name != nullptr ? "pin \"" + std::string(pin->name) + "\"" : "an unnamed pin";
}

}  // namespace

std::string MpPluginBase::pinRegistrationFault(int32_t count) const {
    std::string fault;
    const auto add = [&fault](const std::string& line) { fault += (fault.empty() ? "" : "\n") + line; };
    if (refusedPin != nullptr)
        add(pinLabel(refusedPin) + " is registered under index " + std::to_string(refusedPin->id) + ", which " +
            pinLabel(findPin(refusedPin->id)) + " already holds");
    const std::string range = "0 to " + std::to_string(count - 1);
    for (int32_t index = 0; index < count; ++index)
        if (findPin(index) == nullptr)
            add("no pin is registered under index " + std::to_string(index) + " of " + range);
    for (const auto& [index, pin] : pins)
        if (index < 0 || index >= count)
            add(pinLabel(pin) + " is registered under index " + std::to_string(index) + ", outside " + range);
    return fault;
}

void refuseFaultyPins(MpPluginBase* module, int32_t count) {
    const std::string fault = module->pinRegistrationFault(count);
    if (fault.empty()) return;
    std::fprintf(stderr, "pin registration fault: %s\n", fault.c_str());
    assert(!"pin registration fault");
    module->Release();
    throw std::logic_error(fault);
}

void MpPluginBase::resetSleepCountdown() {
    if (host) host->queryBlockSize(&sleepCountdown);
}

void MpPluginBase::routeMidiEvent(const mp::MpTimedEvent* e) {
    const int32_t size = e->size > 0 ? e->size : 0;
    const void* bytes = e->data;
    if (bytes == nullptr) {
        if (size > static_cast<int32_t>(sizeof(e->inlineData))) return;
        bytes = e->inlineData;
    }
    receiveMidi(e->pinIndex, static_cast<const uint8_t*>(bytes), size);
}

namespace {

bool isPinEvent(int32_t kind) { return kind >= mp::EVENT_PIN_VALUE && kind <= mp::EVENT_MIDI; }

// Effective time of an event: times below the current position count as it.
int32_t effectiveTime(const mp::MpTimedEvent* e, int32_t position) { return e->time < position ? position : e->time; }

// The pin's applyEvent, called inline for the framework's own pin classes.
[[gnu::always_inline]] inline void applyTo(MpPinBase* pin, const mp::MpTimedEvent* e) {
    switch (pin->eventPath) {
        case PinEventPath::noEvents:
            return;
        case PinEventPath::audioIn:
            static_cast<AudioInPin*>(pin)->AudioInPin::applyEvent(e);
            return;
        case PinEventPath::float32:
            static_cast<MpControlPinBase<float, mp::DATATYPE_FLOAT>*>(pin)->applyValue<true>(e);
            return;
        case PinEventPath::int32:
            static_cast<MpControlPinBase<int32_t, mp::DATATYPE_INT>*>(pin)->applyValue<true>(e);
            return;
        case PinEventPath::enum32:
            static_cast<MpControlPinBase<int32_t, mp::DATATYPE_ENUM>*>(pin)->applyValue<true>(e);
            return;
        case PinEventPath::bool8:
            static_cast<MpControlPinBase<bool, mp::DATATYPE_BOOL>*>(pin)->applyValue<true>(e);
            return;
        case PinEventPath::virtualCalls:
            break;
    }
    pin->applyEvent(e);
}

// The pin's finishEvent, the same way.
[[gnu::always_inline]] inline void finishOn(MpPinBase* pin, const mp::MpTimedEvent* e) {
    switch (pin->eventPath) {
        case PinEventPath::noEvents:
            return;
        case PinEventPath::audioIn:
            static_cast<AudioInPin*>(pin)->AudioInPin::finishEvent(e);
            return;
        case PinEventPath::float32:
            static_cast<MpControlPinBase<float, mp::DATATYPE_FLOAT>*>(pin)->finishValue(e);
            return;
        case PinEventPath::int32:
            static_cast<MpControlPinBase<int32_t, mp::DATATYPE_INT>*>(pin)->finishValue(e);
            return;
        case PinEventPath::enum32:
            static_cast<MpControlPinBase<int32_t, mp::DATATYPE_ENUM>*>(pin)->finishValue(e);
            return;
        case PinEventPath::bool8:
            static_cast<MpControlPinBase<bool, mp::DATATYPE_BOOL>*>(pin)->finishValue(e);
            return;
        case PinEventPath::virtualCalls:
            break;
    }
    pin->finishEvent(e);
}

}  // namespace

// One event alone in its batch, the usual case: the passes of dispatchBatch
// without their loops. A pin once registered keeps its index, so the pin found
// first is the pin of every step; an index without a pin is looked up again
// after pinsUpdated, which may register one.
void MpPluginBase::dispatchEvent(const mp::MpTimedEvent* e) {
    if (!isPinEvent(e->kind)) {
        if (e->kind == mp::EVENT_GRAPH_START) graphStarted();
        return;
    }
    MpPinBase* pin = findPin(e->pinIndex);
    if (pin != nullptr) {
        applyTo(pin, e);
        pin->invokeHandler(e);
    }
    if (e->kind != mp::EVENT_MIDI) pinsUpdated();
    if (pin == nullptr) pin = findPin(e->pinIndex);
    if (pin != nullptr) finishOn(pin, e);
}

// The first pass also finds the batch end and keeps the pins it found: a pin
// once registered keeps its index, so only an index that had no pin is looked
// up again (a handler or pinsUpdated may register one). The handler pass is
// left out when it would call nothing: no graph start, no found pin with a
// handler, and the first pass called no module code that could have set one.
const mp::MpTimedEvent* MpPluginBase::dispatchBatch(const mp::MpTimedEvent* first, int32_t time) {
    constexpr int32_t KEPT = 16;
    MpPinBase* kept[KEPT];  // the pins of the first KEPT events, null where none or no pin event
    int32_t count = 0;
    bool valuesChanged = false;
    bool handlerPass = false;
    const mp::MpTimedEvent* end = first;
    do {
        MpPinBase* pin = nullptr;
        if (isPinEvent(end->kind)) {
            if (end->kind != mp::EVENT_MIDI) valuesChanged = true;  // counts also for unknown pins
            pin = findPin(end->pinIndex);
            if (pin != nullptr) {
                const PinEventPath path = pin->eventPath;
                if (pin->handler != nullptr || path == PinEventPath::virtualCalls || path == PinEventPath::audioIn)
                    handlerPass = true;
                applyTo(pin, end);
            }
        } else if (end->kind == mp::EVENT_GRAPH_START) {
            handlerPass = true;
        }
        if (count < KEPT) kept[count] = pin;
        ++count;
        end = end->next;
    } while (end != nullptr && effectiveTime(end, time) == time);

    // The pin of the n-th event of the batch as a later pass sees it.
    const auto pinOf = [&](int32_t n, const mp::MpTimedEvent* e) {
        if (n < KEPT && kept[n] != nullptr) return kept[n];
        return findPin(e->pinIndex);
    };
    if (handlerPass) {
        int32_t n = 0;
        for (const mp::MpTimedEvent* e = first; e != end; e = e->next, ++n) {
            if (isPinEvent(e->kind)) {
                if (MpPinBase* pin = pinOf(n, e)) pin->invokeHandler(e);
            } else if (e->kind == mp::EVENT_GRAPH_START) {
                graphStarted();
            }
        }
    }
    if (valuesChanged) pinsUpdated();
    int32_t n = 0;
    for (const mp::MpTimedEvent* e = first; e != end; e = e->next, ++n) {
        if (!isPinEvent(e->kind)) continue;
        if (MpPinBase* pin = pinOf(n, e)) finishOn(pin, e);
    }
    return end;
}

// ---------------------------------------------------------------------------
// MpBlockBase
//
// The piece position is blockPosition itself for MpBase2 and a local offset for
// MpBase, which instead sets blockPosition to each batch time.

template <typename Routine>
void MpBlockBase<Routine>::processBlock(int32_t count, const mp::MpTimedEvent* events) {
    if (count < 0) count = 0;
    if (!readyToProcess()) [[unlikely]] {
        silenceOutputs(count);
        return;
    }
    const DenormalGuard guard;
    blockPosition = 0;
    const int32_t position = events == nullptr ? 0 : splitAtEvents(count, events);
    atBlockEnd = true;
    run(blockRoutine, position, count - position);
}

template <typename Routine>
int32_t MpBlockBase<Routine>::splitAtEvents(int32_t count, const mp::MpTimedEvent* events) {
    int32_t offset = 0;
    int32_t& position = kOffsetArgument ? offset : blockPosition;
    for (const mp::MpTimedEvent* e = events; e != nullptr;) {
        const int32_t time = effectiveTime(e, position);
        if (time >= count) break;
        const int32_t piece = time - position;
        if (piece > 0) {
            atBlockEnd = false;
            run(blockRoutine, position, piece);
            atBlockEnd = true;
            position += piece;
        }
        if constexpr (kOffsetArgument) blockPosition = time;
        const mp::MpTimedEvent* next = e->next;
        if (next == nullptr || effectiveTime(next, time) != time) {
            dispatchEvent(e);
            e = next;
            continue;
        }
        e = dispatchBatch(e, time);
    }
    return position;
}

template <typename Routine>
void MpBlockBase<Routine>::pinStreamingChanged(bool streaming) {
    streamingPinCount += streaming ? 1 : -1;
    if (streamingPinCount != 0 && sleepMode != SLEEP_FORCED)
        blockRoutine = pendingRoutine;
    else
        blockRoutine = &MpBlockBase::countDownToSleep;
}

template <typename Routine>
void MpBlockBase<Routine>::forceSleepMode(bool sleep) {
    if (sleep) {
        sleepMode = SLEEP_FORCED;
        blockRoutine = &MpBlockBase::countDownToSleep;
    } else {
        sleepMode = SLEEP_NEVER;
    }
}

// MpBase2's pending routine sees the start of each piece in blockPosition,
// which is put back on return; MpBase's sees it in its offset argument.
template <typename Routine>
void MpBlockBase<Routine>::countDown(int32_t offset, int32_t count) {
    const int32_t saved = blockPosition;
    int32_t& position = kOffsetArgument ? offset : blockPosition;
    const auto finish = [&] {
        if constexpr (!kOffsetArgument) blockPosition = saved;
    };
    while ((streamingPinCount == 0 && sleepMode == SLEEP_AUTO) || sleepMode == SLEEP_FORCED) {
        if (sleepCountdown <= 0) {
            if (atBlockEnd) {
                if (host) host->requestSleep();
                finish();
                return;
            }
            sleepCountdown = count;
            if (count == 0) {
                finish();
                return;
            }
        } else if (count == 0) {
            finish();
            return;
        }
        const int32_t k = sleepCountdown < count ? sleepCountdown : count;
        sleepCountdown -= k;
        count -= k;
        run(pendingRoutine, position, k);
        position += k;
    }
    blockRoutine = pendingRoutine;
    if (count > 0) run(pendingRoutine, position, count);
    finish();
}

template <typename Routine>
void MpBlockBase<Routine>::countDownToSleep(int32_t count) requires(!kRoutineTakesOffset<Routine>) {
    countDown(0, count);
}

template <typename Routine>
void MpBlockBase<Routine>::countDownToSleep(int32_t bufferOffset,
                                            int32_t count) requires(kRoutineTakesOffset<Routine>) {
    countDown(bufferOffset, count);
}

template class MpBlockBase<void(int32_t)>;
template class MpBlockBase<void(int32_t, int32_t)>;
