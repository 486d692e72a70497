// Probe modules on both processor bases, plus modules that exercise factory
// rules: a throwing constructor, a throwing host attachment, two registrations
// of one ID, and an instance counter that tells module files apart.
#include "tests/framework/processor/probe/ProbeModules.h"

#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include <xmmintrin.h>

#include "framework/processor/MpRegistration.h"

namespace {

// Live probe instances of this module file.
int liveInstances = 0;

// Probe works on either processor base. Pins registered without an index are numbered in call
// order, so the constructor's order gives the ProbePin values, from Level at 0 to TextBytesOut at
// 10. Reordering these calls renumbers the pins.
template <typename Base>
class Probe : public Base {
public:
    Probe() {
        this->registerPin(&Level);
        this->registerPin(&Switch);
        this->registerPin(&Command);
        this->registerPin(&Text);
        this->registerPin(&Blob);
        this->registerPin(&AudioIn);
        this->registerPin(&AudioOut);
        this->registerPin(&FloatOut);
        this->registerPin(&BlobOut);
        this->registerPin(&MidiIn);
        this->registerPin(&TextBytesOut);
        FloatOut.value = 1.0f;
        // The constructor increments liveInstances and the destructor decrements it, which lets
        // ProbeCount read how many probes of this module file exist.
        ++liveInstances;
    }
    ~Probe() override {
        --liveInstances;
        // The destroyed report reaches the host only if the host is still attached when
        // destruction runs.
        report(REPORT_DESTROYED, 0, 0, 0);
    }

    void report(int32_t kind, int32_t a, int32_t b, int32_t c) {
        const ProbeRecord record{a, b, c};
        // The record is sent by address together with its size, so the receiver reads a, b and c
        // as three int32 values.
        if (this->host) this->host->postEditorMessage(kind, sizeof record, &record);
    }

    // Each updated input sets the bit at its ProbePin index. For example, Level and Command
    // updated together give 1 | 4 = 5.
    void pinsUpdated() override {
        int32_t mask = 0;
        if (Level.updated) mask |= 1 << PIN_LEVEL;
        if (Switch.updated) mask |= 1 << PIN_SWITCH;
        if (Command.updated) mask |= 1 << PIN_COMMAND;
        if (Text.updated) mask |= 1 << PIN_TEXT;
        if (Blob.updated) mask |= 1 << PIN_BLOB;
        report(REPORT_PINS_UPDATED, this->blockPosition, mask, AudioIn.streamingUpdated ? 1 : 0);
        int32_t levelBits;
        // Copying the float's bytes into an int sends the exact value, with no rounding. For
        // example, 1.0f arrives as 0x3F800000.
        std::memcpy(&levelBits, &Level.value, 4);
        report(REPORT_VALUES, Switch.value ? 1 : 0, levelBits, Command.value);
        // The count sent is the UTF-8 byte count of the text, not its UTF-16 length.
        if (Text.updated) TextBytesOut.assignAndSend(static_cast<int32_t>(Text.toUtf8().size()));
        if (Blob.updated) {
            // The input blob is copied into the output's value first, and the output then sends
            // its own bytes, so what goes out is the copy.
            BlobOut.value = Blob.value;
            BlobOut.sendRawValue(BlobOut.byteSize(), BlobOut.bytes());
        }
        // The command runs after both reports, so the REPORT_VALUES for an event always comes
        // before any report or effect the command causes.
        if (Command.updated) run(Command.value);
    }

    void run(int32_t command) {
        switch (command) {
            case COMMAND_STREAM_ON:
                AudioOut.markStreaming(true);
                break;
            case COMMAND_STREAM_OFF:
                AudioOut.markStreaming(false);
                break;
            case COMMAND_FORCE_SLEEP:
                this->forceSleepMode(true);
                break;
            case COMMAND_NEVER_SLEEP:
                this->forceSleepMode(false);
                break;
            case COMMAND_ROUTINE_A:
                this->selectBlockRoutine(&Probe::routineA);
                break;
            case COMMAND_ROUTINE_B:
                this->selectBlockRoutine(&Probe::routineB);
                break;
            case COMMAND_RESET_COUNTDOWN:
                this->resetSleepCountdown();
                break;
            case COMMAND_SET_COUNTDOWN:
                // The float is truncated toward zero, so a Level of 2.9 gives a countdown of 2.
                this->sleepCountdown = static_cast<int32_t>(Level.value);
                break;
            case COMMAND_SEND_LEVEL:
                FloatOut.assignAndSend(Level.value);
                break;
            case COMMAND_REPORT_STATE:
                report(REPORT_STATE, this->sleepCountdown, this->sleepMode, routineCode());
                break;
            case COMMAND_REPORT_FP:
                // The mask keeps only the two control-register bits that REPORT_FP_MODES describes
                // and drops every other bit.
                report(REPORT_FP_MODES, static_cast<int32_t>(_mm_getcsr() & 0x8040u), 0, 0);
                break;
            default:
                break;
        }
    }

    // The current routine is compared against each known member function, cast to the base's
    // SubProcess type. Any routine that matches none of them reports 3.
    int32_t routineCode() const {
        if (this->blockRoutine == static_cast<typename Base::SubProcess>(&Base::countDownToSleep)) return 0;
        if (this->blockRoutine == static_cast<typename Base::SubProcess>(&Probe::routineA)) return 1;
        if (this->blockRoutine == static_cast<typename Base::SubProcess>(&Probe::routineB)) return 2;
        return 3;
    }

    void pinStreamingChanged(bool streaming) override {
        // The base runs first, so the streamingPinCount in the report already reflects this
        // change.
        Base::pinStreamingChanged(streaming);
        report(REPORT_STREAMING, streaming ? 1 : 0, this->streamingPinCount, 0);
    }

    void receiveMidi(int32_t pinIndex, const uint8_t* data, int32_t size) override {
        // With an empty message, data is never read and c is -1.
        report(REPORT_MIDI, pinIndex, size, size > 0 ? data[0] : -1);
    }

    // Routine A copies the audio input, routine B writes the Level value.
    // Both report the piece they render.
    void renderA(int32_t position, int32_t count) {
        report(REPORT_ROUTINE, position, count, this->atBlockEnd ? 1 : 0);
        // Input and output are indexed from the same position, so the count samples in the piece
        // line up one to one.
        for (int32_t i = 0; i < count; ++i) AudioOut.buffer[position + i] = AudioIn.buffer[position + i];
    }
    void renderB(int32_t position, int32_t count) {
        report(REPORT_ROUTINE, position, count, this->atBlockEnd ? 1 : 0);
        for (int32_t i = 0; i < count; ++i) AudioOut.buffer[position + i] = Level.value;
    }
    // The one-argument forms render from the current blockPosition, and the two-argument forms
    // take an explicit offset. Both forward to the same render functions.
    void routineA(int32_t count) { renderA(this->blockPosition, count); }
    void routineB(int32_t count) { renderB(this->blockPosition, count); }
    void routineA(int32_t offset, int32_t count) { renderA(offset, count); }
    void routineB(int32_t offset, int32_t count) { renderB(offset, count); }

    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Level;
    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> Switch;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> Command;
    StringInPin Text;
    MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB> Blob;
    AudioInPin AudioIn;
    AudioOutPin AudioOut;
    MpControlPin<float, mp::DIRECTION_OUT, mp::DATATYPE_FLOAT> FloatOut;
    MpControlPin<MpBlob, mp::DIRECTION_OUT, mp::DATATYPE_BLOB> BlobOut;
    MidiInPin MidiIn;
    MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_INT> TextBytesOut;
};

// Receives editor messages through the current operation only.
class ProbeMessages : public Probe<MpBase2> {
public:
    // The distinct return values, 7 here and 9 in the legacy receiver, let a test tell which
    // operation answered.
    int32_t receiveEditorMessage(int32_t id, int32_t size, const void*) override {
        report(REPORT_EDITOR_MESSAGE, id, size, 1);
        return 7;
    }
};

// Receives editor messages and MIDI through the older operations only.
class ProbeLegacyMessages : public Probe<MpBase2> {
public:
    int32_t receiveEditorMessageLegacy(int32_t id, int32_t size, const void*) override {
        report(REPORT_EDITOR_MESSAGE, id, size, 2);
        return 9;
    }
    // Calling past Probe's own receiveMidi, which reports directly, is what lets MIDI reach
    // receiveMidiLegacy below.
    void receiveMidi(int32_t pinIndex, const uint8_t* data, int32_t size) override {
        MpPluginBase::receiveMidi(pinIndex, data, size);  // the default forwards to the older operation
    }
    void receiveMidiLegacy(int32_t pinIndex, const uint8_t* data, int32_t size) override {
        report(REPORT_MIDI, pinIndex, size, size > 0 ? data[0] : -1);
    }
};

// A pin registered with a handler reports each of its events (c = 1).
class ProbeHandler : public Probe<MpBase2> {
public:
    ProbeHandler() {
        // Extra takes the explicit index 20, and After, registered without an index, is numbered
        // after it, at 21.
        registerPin(PIN_HANDLED, &Extra, static_cast<PinHandler>(&ProbeHandler::onExtra));
        registerPin(&After);
        // The Far pins sit at a negative index and at indices around 1024 and 5000. They all share
        // onFar, which finds the pin by comparing the event's pin index.
        for (size_t k = 0; k < std::size(FAR_PINS); ++k)
            registerPin(FAR_PINS[k], &Far[k], static_cast<PinHandler>(&ProbeHandler::onFar));
        registerPin(PIN_FAR_AUDIO, &FarAudio);
    }
    void onExtra(const mp::MpTimedEvent* e) { report(REPORT_HANDLER, e->pinIndex, 0, 1); }
    // The values in FAR_PINS are distinct, so each event produces at most one report.
    void onFar(const mp::MpTimedEvent* e) {
        for (size_t k = 0; k < std::size(FAR_PINS); ++k) {
            if (FAR_PINS[k] != e->pinIndex) continue;
            int32_t bits;
            std::memcpy(&bits, &Far[k].value, 4);
            report(REPORT_HANDLER, e->pinIndex, bits, Far[k].updated ? 1 : 0);
        }
    }
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Extra;
    AudioInPin After;
    // The array is sized from FAR_PINS, so Far[k] always pairs with FAR_PINS[k].
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Far[std::size(FAR_PINS)];
    AudioInPin FarAudio;
};

// Registers a pin with a handler in prepare, as modules whose pins follow the
// host's list do, and a second one under the same index by mistake: the first
// reports its events with c = 1, the second would with c = 2.
class ProbeDuplicateInPrepare : public Probe<MpBase2> {
public:
    int32_t prepare() override {
        registerPin(PIN_HANDLED, &Extra, static_cast<PinHandler>(&ProbeDuplicateInPrepare::onExtra));
        // Duplicate comes second at the same index. Its handler reporting c = 2 would show that
        // the later registration replaced the earlier one.
        registerPin(PIN_HANDLED, &Duplicate, static_cast<PinHandler>(&ProbeDuplicateInPrepare::onDuplicate));
        return mp::MP_OK;
    }
    void onExtra(const mp::MpTimedEvent* e) { report(REPORT_HANDLER, e->pinIndex, 0, 1); }
    void onDuplicate(const mp::MpTimedEvent* e) { report(REPORT_HANDLER, e->pinIndex, 0, 2); }
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Extra;
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Duplicate;
};

// An audio input whose binding throws when the buffer is null.
class FragileAudioIn : public AudioInPin {
public:
    // The exception is thrown before the base binding runs, so a null buffer never reaches
    // AudioInPin::bindBuffer.
    void bindBuffer(float* b) override {
        if (b == nullptr) throw std::invalid_argument("no buffer");
        AudioInPin::bindBuffer(b);
    }
};

// A pointer the compiler cannot see is null, so the write is really made.
int* volatile nowhere = nullptr;

// Recursion without a base case the compiler can see: each call keeps a
// frame of its own until the stack runs out.
[[gnu::noinline]] int32_t recurse(int32_t depth) {
    // The volatile array makes each call keep a real 256-byte frame and write to it.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return frame[0];
    // Adding frame[0] after the recursive call keeps it from being a tail call, so every level's
    // frame stays on the stack.
    return recurse(depth + 1) + frame[0];
}

template <typename Base>
class ProbeThrows : public Probe<Base> {
public:
    // Fragile takes the explicit index PIN_FRAGILE, apart from the Probe pins at 0 to 10.
    ProbeThrows() { this->registerPin(PIN_FRAGILE, &Fragile); }
    void pinsUpdated() override {
        // The base pinsUpdated runs first, so its reports come out before any throw or crash
        // below. Commands 12 to 15 fall through to default in run.
        Probe<Base>::pinsUpdated();
        if (!this->Command.updated) return;
        if (this->Command.value == COMMAND_THROW) throw std::bad_alloc();
        // Nothing throws here; the routine throws only when the framework later calls it for a
        // block.
        if (this->Command.value == COMMAND_THROWING_ROUTINE) this->selectBlockRoutine(&ProbeThrows::throwingRoutine);
        if (this->Command.value == COMMAND_WRITE_THROUGH_NULL) *nowhere = 1;
        // Storing the result in Level keeps the recursive call from being dropped as unused.
        if (this->Command.value == COMMAND_RECURSE) this->Level.value = static_cast<float>(recurse(0));
    }
    void throwingRoutine(int32_t) { throw std::runtime_error("routine"); }
    void throwingRoutine(int32_t, int32_t) { throw std::runtime_error("routine"); }
    int32_t receiveEditorMessage(int32_t id, int32_t size, const void*) override {
        // A string literal is thrown, so a handler that catches only std::exception does not catch
        // it.
        if (id == MESSAGE_THROW) throw "message";
        this->report(REPORT_EDITOR_MESSAGE, id, size, 1);
        return 7;
    }
    // Every MIDI message throws the int 5, whatever its contents.
    void receiveMidi(int32_t, const uint8_t*, int32_t) override { throw 5; }

    FragileAudioIn Fragile;
};

class ProbeThrowsInPrepare : public Probe<MpBase2> {
public:
    // The throw comes after a successful construction, unlike ProbeThrowsInConstructor, whose
    // constructor never completes.
    int32_t prepare() override { throw std::bad_alloc(); }
};

class ProbeThrowsInConstructor : public MpBase2 {
public:
    ProbeThrowsInConstructor() { throw std::runtime_error("constructor"); }
};

class ProbeThrowsInAttach : public Probe<MpBase2> {
public:
    int32_t attachHost(mp::IMpUnknown* newHost) override {
        // The base attachHost runs before the throw, so the host is already stored when the
        // exception leaves.
        MpPluginBase::attachHost(newHost);
        throw std::runtime_error("attach");
    }
};

// Two registrations under one key: the first (Count) wins over the second.
// Count publishes the number of live probes of this module file at graph start.
class ProbeCount : public MpBase2 {
public:
    ProbeCount() {
        registerPin(&Live);
        // Live is set once, in the constructor. ProbeCount is not a Probe, so it does not count
        // itself, and later creations or destructions do not change the value.
        Live.value = liveInstances;
    }
    MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_INT> Live;
};

class ProbeCountImpostor : public ProbeCount {
public:
    // The value -1000 can reach a test only if this second registration under "ProbeCount" is the
    // one the framework creates.
    ProbeCountImpostor() { Live.value = -1000; }
};

// A creator that returns null, registered under "ProbeNull" to test a factory that yields no
// instance.
mp::IMpUnknown* createNull() { return nullptr; }

// The registrations run during static initialization of this file. The array exists only to force
// those calls. The last three entries use registerModule directly: an editor part under
// "ProbeCount", a creator that returns null, and no creator at all.
const int registered[] = {
    registerProcessor<Probe<MpBase2>>(u"Probe2"),
    registerProcessor<Probe<MpBase>>(u"ProbeLegacy"),
    registerProcessor<ProbeMessages>(u"ProbeMessages"),
    registerProcessor<ProbeLegacyMessages>(u"ProbeLegacyMessages"),
    registerProcessor<ProbeHandler>(u"ProbeHandler"),
    registerProcessor<ProbeDuplicateInPrepare>(u"ProbeDuplicateInPrepare"),
    registerProcessor<ProbeThrowsInConstructor>(u"ProbeThrowsInConstructor"),
    registerProcessor<ProbeThrowsInAttach>(u"ProbeThrowsInAttach"),
    registerProcessor<ProbeThrows<MpBase2>>(u"ProbeThrows"),
    registerProcessor<ProbeThrows<MpBase>>(u"ProbeThrowsLegacy"),
    registerProcessor<ProbeThrowsInPrepare>(u"ProbeThrowsInPrepare"),
    registerProcessor<ProbeCount>(u"ProbeCount"),
    registerProcessor<ProbeCountImpostor>(u"ProbeCount"),
    registerModule(mp::PART_EDITOR, u"ProbeCount", &createProcessor<ProbeCountImpostor>),
    registerModule(mp::PART_PROCESSOR, u"ProbeNull", &createNull),
    registerModule(mp::PART_PROCESSOR, u"ProbeNoCreator", nullptr),
};

}  // namespace
