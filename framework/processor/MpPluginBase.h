// Processor bases. MpPluginBase implements the host-facing processor interfaces
// with one shared reference count, attaches the host, keeps the pin map, binds
// buffers and holds the block position and sleep bookkeeping. MpBlockBase adds
// the block routine, written once for both routine signatures: processBlock
// splits each block at its event times and calls the module's routine for the
// pieces in between. Modules derive from MpBase2 (current) or MpBase (older).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "framework/processor/MpPins.h"
#include "framework/processor/Ref.h"

constexpr int32_t SLEEP_AUTO = -1;   // may sleep when no pin streams
constexpr int32_t SLEEP_NEVER = 0;   // never sleeps
constexpr int32_t SLEEP_FORCED = 1;  // sleeps even while pins stream

class MpPluginBase : public mp::IMpPlugin,
                     public mp::IMpPlugin2,
                     public mp::IoldSchoolInitialisation,
                     public mp::IMpLegacyInitialization,
                     public mp::IMpPinCheck,
                     public mp::IMpPinList {
public:
    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // mp::IMpUnknown, shared by every side.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return ++refCount; }
    // Deletes the object at the last reference.
    int32_t Release() override;

    // mp::IMpPlugin
    int32_t prepare() override { return mp::MP_OK; }
    // Keeps buffer for the pin; processBlock runs the module only once every
    // audio pin it registered has a buffer.
    int32_t bindBuffer(int32_t pinIndex, float* buffer) override;
    void processBlockLegacy(int32_t count, const mp::MpTimedEvent* events) override { processBlock(count, events); }
    int32_t receiveEditorMessageLegacy(int32_t id, int32_t size, const void* data) override;

    // Operations added by this base, in slot order.
    virtual ~MpPluginBase();
    // Asks host for IMpProcessorHostExtra, then IMpProcessorHost; returns the
    // second result. A null host gives -2 and leaves both pointers null; a
    // second call releases the previous pointers.
    int32_t attachHost(mp::IMpUnknown* host) override;
    void processBlock(int32_t count, const mp::MpTimedEvent* events) override = 0;
    int32_t receiveEditorMessage(int32_t id, int32_t size, const void* data) override;
    virtual void receiveMidi(int32_t pinIndex, const uint8_t* data, int32_t size);
    virtual void receiveMidiLegacy(int32_t pinIndex, const uint8_t* data, int32_t size);
    // Called once per event batch that carried a pin value or a streaming change.
    virtual void pinsUpdated() {}
    // An input's streaming state changed, or the module marked an output.
    virtual void pinStreamingChanged(bool streaming) = 0;
    // Every output pin publishes its value or streaming state, in index order.
    virtual void graphStarted();

    // mp::IMpPinCheck: the host's pin list against the registered pins; a
    // mismatch refuses processing.
    int32_t checkPins(int32_t* pinIndex) override;
    // mp::IMpPinList: the registered pins in index order.
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override;
    // mp::IMpPinCheck: PROCESSING_ON or the reason processing was refused.
    int32_t processingState(int32_t* state) override;
    // The module runs no routine any more and processBlock writes silence:
    // reason is mp::PROCESSING_REFUSED_PINS when its pins did not match the
    // host's list, mp::PROCESSING_REFUSED_FAULT when its code threw where the
    // module cannot go on (prepare, a block). The first reason stays.
    void refuseProcessing(int32_t reason);
    bool processingRefused() const { return refusal != mp::PROCESSING_ON; }
    // After a block that threw: refuses processing, silences count samples of
    // every bound output and leaves the framework's state as between blocks.
    void stopAfterFault(int32_t count);

    // Registers pin under pinIndex (the map keeps an earlier pin at that index
    // and records the refused pin for pinRegistrationFault).
    void registerPin(int32_t pinIndex, MpPinBase* pin, PinHandler handler = nullptr);
    // The same, with the module's name for the pin: a string literal, kept by
    // pointer. Modules register each pin this way, by their pin enum, so that
    // index and name are written once, side by side.
    void registerPin(int32_t pinIndex, const char* name, MpPinBase* pin, PinHandler handler = nullptr);
    // The pin registered under pinIndex, or null.
    MpPinBase* findPin(int32_t pinIndex) const {
        const auto slot = static_cast<uint32_t>(pinIndex);
        if (slot < pinSlots.size()) return pinSlots[slot];
        return hasFarPins ? findFarPin(pinIndex) : nullptr;
    }
    // Registers pin under the largest registered index + 1 (0 for the first).
    void registerPin(MpPinBase* pin, PinHandler handler = nullptr);
    // What is wrong with the registered pins of a module whose pins take the
    // indices 0 .. count-1 (one line per fault: a pin refused because its
    // index was taken, an index without a pin, a pin outside the range);
    // empty when nothing is. The factory refuses a module with a fault.
    std::string pinRegistrationFault(int32_t count) const;
    // The host block size into sleepCountdown.
    void resetSleepCountdown();
    // Default handler of MIDI inputs: passes the event's bytes to receiveMidi.
    void routeMidiEvent(const mp::MpTimedEvent* e);

    int32_t refCount = 1;
    mp::Ref<mp::IMpProcessorHost> host;            // null until attachHost finds it
    mp::Ref<mp::IMpProcessorHostExtra> hostExtra;  // null when the host lacks it
    std::map<int32_t, MpPinBase*> pins;            // points at pins, does not own them; fill through registerPin
    const MpPinBase* refusedPin = nullptr;         // the first pin registered under an index already taken
    int32_t blockPosition = 0;
    int32_t sleepCountdown = 0;
    int32_t streamingPinCount = 0;
    int32_t sleepMode = SLEEP_AUTO;
    bool atBlockEnd = true;
    bool inEditorMessage = false;

protected:
    // True when the module may run its routines: processing not refused and
    // every registered audio pin bound. Checked again only after a bind or a
    // registration, so a block pays one comparison.
    bool readyToProcess() { return readyPinCount == pins.size() || confirmReady(); }
    // Writes count zeros to every bound audio output.
    void silenceOutputs(int32_t count);

    // The batch of events from first on whose effective time is time: apply,
    // handlers, pinsUpdated, finish. Returns the event after the batch.
    const mp::MpTimedEvent* dispatchBatch(const mp::MpTimedEvent* first, int32_t time);
    // The same for a batch of one event.
    void dispatchEvent(const mp::MpTimedEvent* e);

private:
    // Indices up to this one are looked up in pinSlots, larger or negative ones in pins.
    static constexpr int32_t MAX_SLOT_INDEX = 1023;
    MpPinBase* findFarPin(int32_t pinIndex) const;
    // readyToProcess's check: remembers the pin count when it passes.
    [[gnu::cold]] bool confirmReady();
    // The first pin in which the host's list and the registered pins differ.
    std::optional<int32_t> firstUnmatchedPin();

    std::vector<MpPinBase*> pinSlots;  // the map's pins by index 0..MAX_SLOT_INDEX, null where none
    bool hasFarPins = false;           // some pin's index lies outside pinSlots' range
    // pins.size() when readyToProcess last passed; NOT_CONFIRMED after a bind
    // or a refusal.
    static constexpr size_t NOT_CONFIRMED = static_cast<size_t>(-1);
    size_t readyPinCount = NOT_CONFIRMED;
    int32_t refusal = mp::PROCESSING_ON;
};

inline void MpPinBase::invokeHandler(const mp::MpTimedEvent* e) {
    if (handler != nullptr && owner != nullptr) (owner->*handler)(e);
}

// ---------------------------------------------------------------------------
// The block core shared by both bases, one instance per routine signature.
// processBlock splits the block at its event times and runs the current block
// routine for the pieces in between; while no pin streams (or sleep is forced)
// the current routine is countDownToSleep, which runs the module's pending
// routine for the rest of the sleep countdown and then asks the host to sleep.
//
// Routine is void(int32_t count) for MpBase2, whose routines work from
// blockPosition, or void(int32_t bufferOffset, int32_t count) for MpBase, whose
// routines get the piece's offset and see the batch time in blockPosition.

// Whether routines of this signature take the piece's offset. Declared
// outside the class so that the constraints of the out-of-line definitions
// can name it: clang 14 does not find a class member there, and does not
// match such a definition to its declaration when the member is qualified.
template <typename Routine>
inline constexpr bool kRoutineTakesOffset = std::is_same_v<Routine, void(int32_t, int32_t)>;

template <typename Routine>
class MpBlockBase : public MpPluginBase {
public:
    using SubProcess = Routine MpBlockBase::*;
    static constexpr bool kOffsetArgument = kRoutineTakesOffset<Routine>;
    static_assert(kOffsetArgument || std::is_same_v<Routine, void(int32_t)>);

    // Splits the block at its event times. Events at or after the block end are
    // not applied, and no routine renders past the end.
    void processBlock(int32_t count, const mp::MpTimedEvent* events) override;
    void pinStreamingChanged(bool streaming) override;

    // The module's next routine: installed now when awake, else when it wakes.
    void selectBlockRoutine(SubProcess routine) {
        if (blockRoutine == pendingRoutine) blockRoutine = routine;
        pendingRoutine = routine;
    }
    template <typename Module>
    void selectBlockRoutine(Routine Module::*routine) {
        selectBlockRoutine(static_cast<SubProcess>(routine));
    }
    // true: sleep even while pins stream; false: never sleep.
    void forceSleepMode(bool sleep);

    // Runs the pending routine while the sleep countdown lasts, then asks the
    // host to sleep at the end of the block.
    void countDownToSleep(int32_t count) requires(!kRoutineTakesOffset<Routine>);
    void countDownToSleep(int32_t bufferOffset, int32_t count) requires(kRoutineTakesOffset<Routine>);
    void emptyRoutine(int32_t count) requires(!kOffsetArgument) { (void)count; }
    void emptyRoutine(int32_t bufferOffset, int32_t count) requires(kOffsetArgument) {
        (void)bufferOffset, (void)count;
    }

    SubProcess blockRoutine = &MpBlockBase::countDownToSleep;
    SubProcess pendingRoutine = &MpBlockBase::emptyRoutine;

private:
    // Renders the pieces before the event batches of the block and dispatches
    // the batches; returns the position where the last piece starts.
    int32_t splitAtEvents(int32_t count, const mp::MpTimedEvent* events);
    // Calls routine for count samples from offset (offset unused by MpBase2).
    void run(SubProcess routine, int32_t offset, int32_t count) {
        if constexpr (kOffsetArgument)
            (this->*routine)(offset, count);
        else
            (this->*routine)(count);
    }
    // The body of both countDownToSleep signatures, inlined into each.
    [[gnu::always_inline]] inline void countDown(int32_t offset, int32_t count);
};

extern template class MpBlockBase<void(int32_t)>;
extern template class MpBlockBase<void(int32_t, int32_t)>;

// Current base: routines take a sample count and work from blockPosition.
class MpBase2 : public MpBlockBase<void(int32_t)> {};

// Older base: routines take (bufferOffset, count); blockPosition is the batch time.
class MpBase : public MpBlockBase<void(int32_t, int32_t)> {};
