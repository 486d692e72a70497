// "AudioRecorder": records stretches of an audio input ("takes") into memory.
// The processor part starts and ends takes sample by sample, by a gate (a take
// starts at a rising edge and lasts while the gate is high) or by whether the
// input streams; each finished take is published as a sample blob with its
// length, and lent to the editor part in a BlobMessage. The editor part copies
// the take into its blob and sample-count pins.
#include <cstdint>
#include <new>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/sampling/blob/BlobMessage.h"
#include "modules/sampling/blob/dsp/TakeRecorder.h"

namespace sampling {
namespace {

using namespace kit;

constexpr int32_t MODE_STREAMING = 1;

class AudioRecorder : public MpBase2 {
public:
    enum Pin : int32_t { PIN_SIGNAL, PIN_GATE, PIN_MODE, PIN_EXTEND, PIN_CHUNK, PIN_TAKE, PIN_TAKE_LENGTH, PIN_COUNT };

private:
    AudioInPin Signal;
    AudioInPin Gate;
    ListInPin Mode;
    BoolInPin Extend;
    IntInPin Chunk;
    BlobOutPin Take;
    IntOutPin TakeLength;

    TakeRecorder<> takes;
    BlobMessage takeMessage;  // the record lent to the editor part at the end of a take

public:
    AudioRecorder() {
        registerPin(PIN_SIGNAL, "Signal", &Signal);
        registerPin(PIN_GATE, "Gate", &Gate);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_EXTEND, "Extend", &Extend);
        registerPin(PIN_CHUNK, "Chunk", &Chunk);
        registerPin(PIN_TAKE, "Take", &Take);
        registerPin(PIN_TAKE_LENGTH, "TakeLength", &TakeLength);
        forceSleepMode(false);
        selectBlockRoutine(&AudioRecorder::recordBlock);
    }

    void pinsUpdated() override {
        if (Mode.updated) takes.setFollowStreaming(Mode.value == MODE_STREAMING);
        if (Extend.updated) takes.setExtend(Extend.value);
        takes.setChunkRequest(Chunk.value);
    }

private:
    void recordBlock(int32_t count) {
        const float* in = Signal.buffer + blockPosition;
        const float* gate = Gate.buffer + blockPosition;
        const bool streaming = Signal.streaming;
        for (int32_t i = 0; i < count; ++i)
            if (takes.step(in[i], gate[i] > 0.0f, streaming)) publishTake(blockPosition + i);
    }

    // The take that ended at position: blob, length (when it changed), message.
    void publishTake(int32_t position) {
        const float* samples = takes.lastTake();
        const int32_t length = static_cast<int32_t>(takes.lastTakeLength());
        const int32_t bytes = length * 4;
        try {
            Take.value.assign(bytes, samples);  // reuses the pin's bytes when the size is unchanged
            Take.sendRawValue(bytes, Take.value.data(), position);
        } catch (const std::bad_alloc&) {
            // No room for the pin's copy: the host still gets the take.
            Take.sendRawValue(bytes, samples, position);
        }
        TakeLength.assignAndSend(length, position);
        takeMessage.byteCount = static_cast<uint64_t>(bytes);
        takeMessage.dataPointer = samples;
        if (host) host->postEditorMessage(BLOB_MESSAGE_ID, BLOB_MESSAGE_SIZE, &takeMessage);
    }
};

class AudioRecorderGUI : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_TAKE, PIN_TAKE_LENGTH, PIN_COUNT };

    AudioRecorderGUI() {
        registerGuiPin(PIN_TAKE, "Take", take);
        registerGuiPin(PIN_TAKE_LENGTH, "TakeLength", takeLength);
    }

    // Copies the lent take into the pins; sends only what changed.
    int32_t receiveProcessorMessage(int32_t id, int32_t size, const void* data) override {
        const auto lent = readBlobMessage(id, size, data, BlobCount::Unsigned64);
        if (!lent) return mp::MP_OK;
        takeLength = lent->size / 4;
        if (take.value.equals(lent->data, lent->size)) return mp::MP_OK;
        try {
            take.value.assign(lent->size, lent->data);
        } catch (const std::bad_alloc&) {
            return mp::MP_OK;  // the pin keeps its take
        }
        sendPinToHost(take.pinIndex, lent->size, take.value.data(), 0);
        return mp::MP_OK;
    }

private:
    MpGuiBlobPin take;       // 0: the last take as a sample blob
    MpGuiIntPin takeLength;  // 1: its number of samples
};

const int processorRegistered = registerProcessor<AudioRecorder>(u"AudioRecorder");
const int editorRegistered = registerEditor<AudioRecorderGUI>(u"AudioRecorder");

}  // namespace
}  // namespace sampling
