// Processor pins: audio inputs and outputs with a streaming state, control pins
// holding one value, and MIDI pins. A module declares its pins as members and
// registers them in its constructor; processBlock hands each timed event to the
// pin named by its index in three passes (apply, handler, finish).
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "framework/processor/MpBlob.h"
#include "framework/processor/MpInterfaces.h"

class MpPluginBase;

// A member routine of the module called for each event of its pin; null means none.
using PinHandler = void (MpPluginBase::*)(const mp::MpTimedEvent*);

class MpPinBase {
public:
    virtual ~MpPinBase() = default;
    // Audio pins keep the buffer; other pins ignore it.
    virtual void bindBuffer(float* buffer) { (void)buffer; }
    virtual void applyEvent(const mp::MpTimedEvent* e) { (void)e; }
    // Calls the handler on the owner, when one is set (defined in MpPluginBase.h).
    inline void invokeHandler(const mp::MpTimedEvent* e);
    virtual void finishEvent(const mp::MpTimedEvent* e) { (void)e; }
    virtual int32_t datatype() const = 0;
    virtual int32_t direction() const = 0;
    virtual PinHandler defaultHandler() const { return nullptr; }
    // Publishes the current state; called at graph start for output pins.
    virtual void sendValue() {}

    // The owner's host pushPinValue(position, id, size, data); position is
    // blockPos, or the owner's block position for -1. Sends nothing while the
    // owner has no host.
    void sendRawValue(int32_t size, const void* data, int32_t blockPos = -1);
    // Sets owner, id and handler without entering the pin in the owner's map.
    void attachToOwner(MpPluginBase* owner, int32_t pinIndex, PinHandler handler);

    int32_t id = -1;
    MpPluginBase* owner = nullptr;
    PinHandler handler = nullptr;
};

// ---------------------------------------------------------------------------
// Audio pins

class MpAudioPinBase : public MpPinBase {
public:
    void bindBuffer(float* b) override { buffer = b; }
    int32_t datatype() const override { return mp::DATATYPE_AUDIO; }
    virtual void reservedAudioHook() {}

    float* buffer = nullptr;
    bool streaming = false;
};

class AudioInPin : public MpAudioPinBase {
public:
    int32_t direction() const override { return mp::DIRECTION_IN; }
    // Stream start or stop: records the state, tells the owner of a change,
    // and lets a stopped input keep the owner awake for at least one sample.
    void applyEvent(const mp::MpTimedEvent* e) override;
    void finishEvent(const mp::MpTimedEvent* e) override;
    // buffer[index]; a negative index means the owner's block position.
    float sampleAt(int32_t index = -1) const;

    bool streamingUpdated = true;  // true at first so the first pinsUpdated sees the state as new
};

class AudioOutPin : public MpAudioPinBase {
public:
    int32_t direction() const override { return mp::DIRECTION_OUT; }
    void sendValue() override { markStreaming(true, -1); }
    // Declares whether this output carries a changing signal from blockPos on.
    // Marking it not streaming refills the owner's sleep countdown with the
    // host block size, so the module renders one more block before sleeping.
    void markStreaming(bool isStreaming, int32_t blockPos = -1);
};

// ---------------------------------------------------------------------------
// MIDI pins (offered by the framework; bytes arrive at the owner's receiveMidi)

class MidiInPin : public MpPinBase {
public:
    int32_t datatype() const override { return mp::DATATYPE_MIDI; }
    int32_t direction() const override { return mp::DIRECTION_IN; }
    PinHandler defaultHandler() const override;
};

class MidiOutPin : public MidiInPin {
public:
    int32_t direction() const override { return mp::DIRECTION_OUT; }
    PinHandler defaultHandler() const override { return nullptr; }
    virtual void sendMidi(const void* data, int32_t size, int32_t blockPos = -1) { sendRawValue(size, data, blockPos); }
};

// ---------------------------------------------------------------------------
// Control pins: one value of type T (bool, float, int, MpBlob or UTF-16 text)

namespace mp_detail {

// Raw byte view of a control value.
template <typename T>
struct ValueBytes {
    static int32_t size(const T&) { return static_cast<int32_t>(sizeof(T)); }
    static const void* data(const T& v) { return &v; }
    // Copies at most min(size, 4) bytes over the start of the value; bytes not
    // written keep their previous contents.
    static void assign(T& v, int32_t size, const void* bytes) {
        static_assert(sizeof(T) == 4);
        if (size >= 4)
            std::memcpy(&v, bytes, 4);  // the usual case, one 4-byte move
        else if (size > 0)
            std::memcpy(&v, bytes, static_cast<size_t>(size));
    }
};

template <>
struct ValueBytes<bool> {
    static int32_t size(const bool&) { return 1; }
    static const void* data(const bool& v) { return &v; }
    // Four bytes read an int32; other sizes read the first byte; 0 bytes keep the value.
    static void assign(bool& v, int32_t size, const void* bytes) {
        if (size == 4) {
            int32_t i;
            std::memcpy(&i, bytes, 4);
            v = i != 0;
        } else if (size > 0) {
            v = *static_cast<const uint8_t*>(bytes) != 0;
        }
    }
};

template <>
struct ValueBytes<MpBlob> {
    static int32_t size(const MpBlob& v) { return static_cast<int32_t>(v.size()); }
    static const void* data(const MpBlob& v) { return v.data(); }
    static void assign(MpBlob& v, int32_t size, const void* bytes) { v.assign(size, bytes); }
};

template <>
struct ValueBytes<std::u16string> {
    static int32_t size(const std::u16string& v) { return static_cast<int32_t>(v.size() * 2); }
    static const void* data(const std::u16string& v) { return v.data(); }
    // The first size / 2 code units; an odd last byte is ignored.
    static void assign(std::u16string& v, int32_t size, const void* bytes) {
        const size_t units = static_cast<size_t>(size) / 2;
        v.resize(units);
        if (units) std::memcpy(v.data(), bytes, units * 2);
    }
};

}  // namespace mp_detail

template <typename T, int32_t DATATYPE>
class MpControlPinBase : public MpPinBase {
public:
    int32_t datatype() const override { return DATATYPE; }

    // A pin value: bytes at the event's data pointer, or its inline data when
    // the pointer is null (sizes up to 8 only; larger ones are not applied).
    // A negative size counts as 0.
    void applyEvent(const mp::MpTimedEvent* e) override {
        if (e->kind != mp::EVENT_PIN_VALUE) return;
        const int32_t size = e->size > 0 ? e->size : 0;
        const void* source = e->data;
        if (source == nullptr) {
            if (size > static_cast<int32_t>(sizeof(e->inlineData))) return;
            source = e->inlineData;
        }
        assignBytes(size, source);
        updated = true;
    }
    void finishEvent(const mp::MpTimedEvent* e) override {
        if (e->kind == mp::EVENT_PIN_VALUE) updated = false;
    }
    void sendValue() override { sendRawValue(byteSize(), bytes(), -1); }

    virtual void assignBytes(int32_t size, const void* data) {
        mp_detail::ValueBytes<T>::assign(value, size > 0 ? size : 0, data);
    }
    virtual void assignBytes2(int32_t size, const void* data) { assignBytes(size, data); }
    virtual int32_t byteSize() { return mp_detail::ValueBytes<T>::size(value); }
    virtual const void* bytes() { return mp_detail::ValueBytes<T>::data(value); }

    // Stores newValue and sends it when it differs from the value (for float
    // also whenever either is NaN, since NaN compares unequal).
    void assignAndSend(const T& newValue, int32_t blockPos = -1) {
        if (newValue != value) {
            value = newValue;
            sendRawValue(byteSize(), bytes(), blockPos);
        }
    }

    T value{};
    bool updated = false;
};

template <typename T, int32_t DIRECTION, int32_t DATATYPE>
class MpControlPin : public MpControlPinBase<T, DATATYPE> {
public:
    int32_t direction() const override { return DIRECTION; }
};

// Text input; value holds UTF-16 code units.
class StringInPin : public MpControlPin<std::u16string, mp::DIRECTION_IN, mp::DATATYPE_TEXT> {
public:
    std::string toUtf8() const;
};
