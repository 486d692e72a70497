// Processor pins: audio inputs and outputs with a streaming state, control pins
// holding one value, and MIDI pins. A module declares its pins as members and
// registers them in its constructor; processBlock hands each timed event to the
// pin named by its index in three passes (apply, handler, finish).
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "framework/processor/MpBlob.h"
#include "framework/processor/MpInterfaces.h"

class MpPluginBase;

// A member routine of the module called for each event of its pin; null means none.
using PinHandler = void (MpPluginBase::*)(const mp::MpTimedEvent*);

// How the block core applies and finishes a pin's events. A pin that is
// exactly one of the framework's classes below (not a class derived from one)
// has its events handled inline, without the virtual calls; any other pin goes
// through applyEvent and finishEvent.
enum class PinEventPath : uint8_t {
    virtualCalls,  // applyEvent / finishEvent
    noEvents,      // the base class's apply and finish, which do nothing
    audioIn,       // AudioInPin's
    float32,       // MpControlPinBase<float, DATATYPE_FLOAT>'s
    int32,         // MpControlPinBase<int32_t, DATATYPE_INT>'s
    enum32,        // MpControlPinBase<int32_t, DATATYPE_ENUM>'s
    bool8,         // MpControlPinBase<bool, DATATYPE_BOOL>'s
};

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
    // Sets owner, id, handler and eventPath without entering the pin in the owner's map.
    void attachToOwner(MpPluginBase* owner, int32_t pinIndex, PinHandler handler);
    // The path for this pin's events: one of the inline ones only when the
    // pin's dynamic type is exactly the class that names it.
    virtual PinEventPath inlineEventPath() const { return PinEventPath::virtualCalls; }

    int32_t id = -1;
    PinEventPath eventPath = PinEventPath::virtualCalls;  // set by attachToOwner
    MpPluginBase* owner = nullptr;
    PinHandler handler = nullptr;
    // The module's name for the pin, as its host-side description gives it: a
    // string literal given at registration, null when registered without one.
    const char* name = nullptr;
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
    PinEventPath inlineEventPath() const override {
        return typeid(*this) == typeid(AudioInPin) ? PinEventPath::audioIn : PinEventPath::virtualCalls;
    }

    bool streamingUpdated = true;  // true at first so the first pinsUpdated sees the state as new
};

class AudioOutPin : public MpAudioPinBase {
public:
    int32_t direction() const override { return mp::DIRECTION_OUT; }
    void sendValue() override { markStreaming(true, -1); }
    PinEventPath inlineEventPath() const override {
        return typeid(*this) == typeid(AudioOutPin) ? PinEventPath::noEvents : PinEventPath::virtualCalls;
    }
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
    PinEventPath inlineEventPath() const override {
        return typeid(*this) == typeid(MidiInPin) ? PinEventPath::noEvents : PinEventPath::virtualCalls;
    }
};

class MidiOutPin : public MidiInPin {
public:
    int32_t direction() const override { return mp::DIRECTION_OUT; }
    PinHandler defaultHandler() const override { return nullptr; }
    PinEventPath inlineEventPath() const override {
        return typeid(*this) == typeid(MidiOutPin) ? PinEventPath::noEvents : PinEventPath::virtualCalls;
    }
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

// The inline event path of a control pin holding T with DATATYPE.
template <typename T, int32_t DATATYPE>
constexpr PinEventPath controlEventPath() {
    if constexpr (std::is_same_v<T, float> && DATATYPE == mp::DATATYPE_FLOAT) return PinEventPath::float32;
    if constexpr (std::is_same_v<T, int32_t> && DATATYPE == mp::DATATYPE_INT) return PinEventPath::int32;
    if constexpr (std::is_same_v<T, int32_t> && DATATYPE == mp::DATATYPE_ENUM) return PinEventPath::enum32;
    if constexpr (std::is_same_v<T, bool> && DATATYPE == mp::DATATYPE_BOOL) return PinEventPath::bool8;
    return PinEventPath::virtualCalls;
}

}  // namespace mp_detail

template <typename T, int32_t DATATYPE>
class MpControlPinBase : public MpPinBase {
public:
    int32_t datatype() const override { return DATATYPE; }

    // A pin value: bytes at the event's data pointer, or its inline data when
    // the pointer is null (sizes up to 8 only; larger ones are not applied).
    // A negative size counts as 0.
    void applyEvent(const mp::MpTimedEvent* e) override { applyValue<false>(e); }
    void finishEvent(const mp::MpTimedEvent* e) override { finishValue(e); }
    // applyEvent's body; Direct assigns through this class's assignBytes
    // without the virtual call (for a pin whose assignBytes is not overridden).
    template <bool Direct>
    void applyValue(const mp::MpTimedEvent* e) {
        if (e->kind != mp::EVENT_PIN_VALUE) return;
        const int32_t size = e->size > 0 ? e->size : 0;
        const void* source = e->data;
        if (source == nullptr) {
            if (size > static_cast<int32_t>(sizeof(e->inlineData))) return;
            source = e->inlineData;
        }
        if constexpr (Direct)
            MpControlPinBase::assignBytes(size, source);
        else
            assignBytes(size, source);
        updated = true;
    }
    void finishValue(const mp::MpTimedEvent* e) {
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
    PinEventPath inlineEventPath() const override {
        return typeid(*this) == typeid(MpControlPin) ? mp_detail::controlEventPath<T, DATATYPE>()
                                                     : PinEventPath::virtualCalls;
    }
};

// Text input; value holds UTF-16 code units.
class StringInPin : public MpControlPin<std::u16string, mp::DIRECTION_IN, mp::DATATYPE_TEXT> {
public:
    std::string toUtf8() const;
};
