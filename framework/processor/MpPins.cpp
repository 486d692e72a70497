/*
 * Out-of-line pin routines: values and streaming states go to the host through the pin's owner,
 * and attachToOwner fixes each pin's event path and handler once, at registration.
 */
#include "framework/processor/MpPins.h"

#include "framework/processor/MpPluginBase.h"
#include "framework/processor/TextConvert.h"

void MpPinBase::sendRawValue(int32_t size, const void* data, int32_t blockPos) {
    if (owner == nullptr || owner->host == nullptr) return;
    // A negative blockPos stands for the owner's current block position.
    owner->host->pushPinValue(blockPos < 0 ? owner->blockPosition : blockPos, id, size, data);
}

void MpPinBase::attachToOwner(MpPluginBase* newOwner, int32_t pinIndex, PinHandler newHandler) {
    owner = newOwner;
    id = pinIndex;
    handler = newHandler;
    eventPath = inlineEventPath();
    // Only input pins take a default handler; MidiInPin's routes to routeMidiEvent, and other
    // pins' defaults are null.
    if (handler == nullptr && direction() == mp::DIRECTION_IN) handler = defaultHandler();
}

void AudioInPin::applyEvent(const mp::MpTimedEvent* e) {
    if (e->kind != mp::EVENT_STREAM_START && e->kind != mp::EVENT_STREAM_STOP) return;
    // Stays true from apply until finishEvent clears it, so the handler called between them sees a
    // fresh change.
    streamingUpdated = true;
    const bool isStreaming = e->kind == mp::EVENT_STREAM_START;
    if (isStreaming != streaming) {
        streaming = isStreaming;
        if (owner) owner->pinStreamingChanged(isStreaming);
    }
    // Raises the countdown to 1 without lowering a larger one.
    if (!streaming && owner && owner->sleepCountdown < 1) owner->sleepCountdown = 1;
}

void AudioInPin::finishEvent(const mp::MpTimedEvent* e) {
    if (e->kind == mp::EVENT_STREAM_START || e->kind == mp::EVENT_STREAM_STOP) streamingUpdated = false;
}

float AudioInPin::sampleAt(int32_t index) const {
    if (buffer == nullptr) return 0.0f;
    return buffer[index < 0 ? (owner ? owner->blockPosition : 0) : index];
}

void AudioOutPin::markStreaming(bool isStreaming, int32_t blockPos) {
    const int32_t position = blockPos < 0 ? (owner ? owner->blockPosition : 0) : blockPos;
    if (isStreaming != streaming) {
        streaming = isStreaming;
        // The owner hears of the change even without a host; sending needs one.
        if (owner) owner->pinStreamingChanged(isStreaming);
    }
    if (owner == nullptr || owner->host == nullptr) return;
    // Refills sleepCountdown with the host block size.
    if (!isStreaming) owner->host->queryBlockSize(&owner->sleepCountdown);
    owner->host->pushPinStreaming(position, id, isStreaming);
}

PinHandler MidiInPin::defaultHandler() const { return &MpPluginBase::routeMidiEvent; }

std::string StringInPin::toUtf8() const { return utf16ToUtf8(value); }
