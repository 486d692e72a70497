// Runs one processor module the way a plug-in host does: creates it, prepares
// it, binds one persistent buffer per audio pin, and renders blocks with
// time-ordered event lists built from values scheduled at absolute sample times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "framework/processor/Ref.h"
#include "host/AudioSource.h"
#include "host/ModuleDescription.h"
#include "host/ProcessorHost.h"

namespace kvhost {

struct InstanceOptions {
    InstanceOptions() = default;
    // The usual pair, written {rate} or {rate, block}.
    InstanceOptions(float rate, int32_t block = 64) : sampleRate(rate), blockSize(block) {}

    float sampleRate = 48000.0f;
    int32_t blockSize = 64;
    std::shared_ptr<HostWorld> world;  // null: the instance gets a world of its own
    int32_t repeatOverride = -1;       // >= 0 replaces every repeat count of the description
    bool legacyProcess = false;        // drive processBlockLegacy of IMpPlugin instead of IMpPlugin2
    bool processWhileAsleep = false;   // keep calling processBlock while the module sleeps
    bool collectOutputs = true;        // append every block of every audio output to output(pin)
    size_t reservedCalls = 4096;       // host call records reserved up front
    size_t recordLimit = 0;            // host calls recorded per kind; 0: all (ProcessorHost::setRecordLimit)
    // Floats of a canary pattern before and after every audio buffer (0: none);
    // guardFaults() tells which were overwritten.
    int32_t guardCells = 0;
};

// Called right before and right after each processBlock call (allocation counting).
struct ProcessHooks {
    void (*before)(void* context) = nullptr;
    void (*after)(void* context) = nullptr;
    void* context = nullptr;
};

class ProcessorInstance {
public:
    // Creates module description.id with createModule(id, PART_PROCESSOR, host),
    // calls prepare once, has the module check its pins against the
    // description (when it offers the check) and binds the audio buffers. The
    // factory (and the module file behind it) must outlive the instance.
    // Throws HostError, also when prepare fails or the pins differ (naming the
    // first pin that does).
    ProcessorInstance(mp::IMpFactory* factory, const ModuleDescription& description, InstanceOptions options = {});
    ~ProcessorInstance();
    ProcessorInstance(const ProcessorInstance&) = delete;
    ProcessorInstance& operator=(const ProcessorInstance&) = delete;

    // Pins as this instance has them (repeatable pins expanded), by id.
    const std::vector<PinDescription>& pins() const { return pins_; }
    const PinDescription& pin(int32_t index) const;
    // A pin by name or by its index written in decimal; throws HostError.
    int32_t pinIndex(std::string_view nameOrIndex) const;

    // Scheduling of input values at absolute sample times. A time already
    // rendered counts as the start of the next block. Values set for time 0
    // before the first block travel in its initial values. A value of 2^31
    // bytes or more (its size would not fit the event's) throws HostError.
    void setBool(int32_t pin, bool value, int64_t at = 0);
    void setFloat(int32_t pin, float value, int64_t at = 0);
    void setInt(int32_t pin, int32_t value, int64_t at = 0);  // int and enum pins
    void setText(int32_t pin, std::u16string_view value, int64_t at = 0);
    void setBlob(int32_t pin, std::span<const uint8_t> value, int64_t at = 0);
    // Any bytes for any control input, unchecked (pin byte-rule tests).
    void setRaw(int32_t pin, std::span<const uint8_t> bytes, int64_t at = 0);
    // A value written as text, parsed by the pin's datatype (audio inputs: a constant).
    void setValueText(int32_t pin, std::string_view text, int64_t at = 0);
    // Audio inputs: a constant held from `at` on (stream stop), or a signal
    // from `at` on (stream start) followed by 0.0 when it runs out (stream stop).
    void setAudioConstant(int32_t pin, float value, int64_t at = 0);
    void setAudioSignal(int32_t pin, std::vector<float> samples, int64_t at = 0);
    // A signal pulled from source block by block (stream start at `at`, stream
    // stop after source.length() samples; samples it fails to deliver are 0.0).
    // The source must outlive the rendering.
    void setAudioSource(int32_t pin, AudioSource& source, int64_t at = 0);

    // One block of count samples (default: the block size; at most the block size).
    void renderBlock(int32_t count = -1);
    // Blocks of the block size up to `samples` samples; the last block may be shorter.
    void render(int64_t samples);

    // processBlock with a caller-built list, as is (any order, any times).
    // Outputs are filled with the sentinel first and left as the module wrote them.
    void processRaw(int32_t count, const mp::MpTimedEvent* events);

    // The event list of the last rendered block (valid until the next render).
    const mp::MpTimedEvent* lastEvents() const { return lastEvents_; }

    std::span<float> buffer(int32_t pin);                 // the persistent buffer bound to an audio pin
    const std::vector<float>& output(int32_t pin) const;  // collected samples of an audio output
    void clearOutputs();

    static float sentinel();  // the bit pattern written to outputs before each block
    static bool isSentinel(float value);

    // With guard cells: one line per audio buffer whose guard cells no longer
    // hold the canary pattern ("guard after pin \"Out\" overwritten at cells
    // 0..3 of 16"); empty when all are intact or there are none.
    std::vector<std::string> guardFaults() const;

    int64_t samplePosition() const { return position_; }
    int64_t blocksRendered() const { return blocks_; }
    int64_t processCalls() const { return processCalls_; }
    bool asleep() const { return asleep_; }
    // Output samples the module left unwritten outside a sleep request.
    int64_t unwrittenSamples() const { return unwritten_; }
    // The first sample of the block in which the module refused processing
    // (from there on it writes silence, for good), read after each block;
    // nullopt while it processes, and for modules that cannot tell.
    std::optional<int64_t> silentFrom() const { return silentFrom_; }
    // Why: mp::PROCESSING_REFUSED_FAULT or _PINS; mp::PROCESSING_ON while it processes.
    int32_t silenceReason() const { return silenceReason_; }

    ProcessorHost& host() { return *host_; }
    mp::IMpPlugin2* plugin2() { return plugin2_.get(); }
    mp::IMpPlugin* plugin() { return plugin_.get(); }
    int32_t prepareResult() const { return prepareResult_; }
    int32_t bindResult(int32_t pin) const;
    void setProcessHooks(ProcessHooks hooks) { hooks_ = hooks; }

private:
    enum class EntryKind : uint8_t { Value, AudioConstant, AudioSignal, SignalEnd };
    struct Entry {
        int64_t time;
        uint64_t sequence;
        int32_t pin;
        EntryKind kind;
        std::vector<uint8_t> bytes;  // Value
        float constant = 0.0f;       // AudioConstant
        int32_t signal = -1;         // AudioSignal, SignalEnd
    };
    struct AudioState {
        bool streaming = false;
        float constant = 0.0f;
        int32_t signal = -1;
        int64_t signalStart = 0;
        int32_t filledUpTo = 0;
        // The whole buffer already holds `held` (inputs: a constant written in
        // an earlier block; outputs: the value a sleeping module holds), so
        // the fill can be skipped.
        bool wholeBufferHeld = false;
        float held = 0.0f;
    };

    struct Signal {
        std::vector<float> samples;
        AudioSource* source = nullptr;  // pulled instead of samples
        int64_t length = 0;
        int64_t consumed = 0;  // samples taken from source
    };

    size_t slotOf(int32_t pin) const;  // position in pins_
    void createModule(mp::IMpFactory* factory, const ModuleDescription& description);
    void prepareModule(const ModuleDescription& description);
    void bindAudioBuffers();
    void checkPins(const ModuleDescription& description);
    const PinDescription& requireInput(int32_t pin, std::initializer_list<int32_t> datatypes) const;
    void schedule(Entry entry);
    void buildFirstBlockValues();
    void appendEvent(int32_t time, int32_t kind, int32_t pin, const std::vector<uint8_t>* bytes);
    void applyAudio(const Entry& entry, int32_t offset, int32_t count);
    void fillAudio(size_t slot, int32_t until);
    void scheduleSignal(int32_t pin, Signal signal, int64_t at);
    void pullSource(Signal& signal, float* out, int32_t count, int64_t first);
    void callProcess(int32_t count, const mp::MpTimedEvent* events);
    [[gnu::noinline]] void processOneBlock(int32_t count);
    void holdOutputs(int32_t count);
    void refreshNextDue();
    void setAsleep(bool asleep);
    void finishBlock(int32_t count);
    void readProcessingState();

    std::unique_ptr<ProcessorHost> host_;
    InstanceOptions options_;
    std::vector<PinDescription> pins_;
    // After host_, so that a constructor that throws releases them first.
    mp::Ref<mp::IMpPlugin> plugin_;
    mp::Ref<mp::IMpPlugin2> plugin2_;
    mp::Ref<mp::IMpPinCheck> stateSide_;  // null: the module cannot tell whether it processes
    int32_t prepareResult_ = 0;
    std::vector<int32_t> bindResults_;  // per slot; 1 for pins without a buffer

    std::vector<std::span<float>> buffers_;    // per slot, audio pins only
    std::vector<AudioState> audio_;            // per slot
    std::vector<float> lastOutput_;            // per slot
    std::vector<std::vector<float>> outputs_;  // per slot, audio outputs only
    std::vector<size_t> audioInputSlots_, audioOutputSlots_;

    // Per slot, audio pins only: guard cells, the buffer buffers_ spans, guard cells.
    std::vector<std::vector<float>> bufferStorage_;

    std::vector<Entry> entries_;  // sorted by (time, sequence); entries before next_ are done
    size_t next_ = 0;
    uint64_t sequence_ = 0;
    std::vector<Signal> signals_;
    std::vector<Entry> firstBlockEntries_;

    std::vector<mp::MpTimedEvent> events_;
    const mp::MpTimedEvent* lastEvents_ = nullptr;

    int64_t position_ = 0;
    int64_t blocks_ = 0;
    int64_t processCalls_ = 0;
    int64_t unwritten_ = 0;
    bool asleep_ = false;
    std::optional<int64_t> silentFrom_;
    int32_t silenceReason_ = mp::PROCESSING_ON;
    bool skipWhileAsleep_ = false;  // asleep, and sleeping modules are not called
    int64_t nextDue_ = INT64_MAX;   // time of the first scheduled entry not yet applied
    bool outputsHeld_ = false;      // every output buffer holds its last sample throughout
    ProcessHooks hooks_;
};

}  // namespace kvhost
