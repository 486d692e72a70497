// Editor pins: one value each (blob, bool, float, int32 or UTF-16 text), their
// index, their owner and an owned change callback. The host stores values with
// assignBytes; a module writes a pin with assignAndSend, which sends a changed
// value to the host through the owner.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "framework/processor/MpBlob.h"
#include "framework/processor/MpInterfaces.h"

class MpGuiPinBase;
class IGuiPinCallbackImpl;

// The side of an editor through which its pins report new values.
class GuiPinOwner {
public:
    // The new value of pin pinIndex for the host; data is read during the call.
    virtual int32_t sendPinToHost(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) = 0;

    // Inserts pin under pinIndex unless the index is taken (the first stays).
    void addPin(int32_t pinIndex, MpGuiPinBase* pin) { pins.emplace(pinIndex, pin); }
    MpGuiPinBase* pinAt(int32_t pinIndex) const;
    // assignBytes on the pin; 0, or -1 for an index no pin has.
    int32_t setPinValue(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data);
    // The pin's callback, when it has one; 0, or -1 for an index no pin has.
    int32_t notifyPin(int32_t pinIndex, int32_t voice);
    // assignBytes, then the callback only when the value changed.
    int32_t setPinValueAndNotify(int32_t pinIndex, int32_t voice, int32_t byteSize, const void* data);
    // The largest registered index + 1, or 0 when no pin is registered.
    int32_t nextPinIndex() const { return pins.empty() ? 0 : pins.rbegin()->first + 1; }

    // mp::IMpPinList for either editor base: the registered pin at position,
    // in index order (direction -1: editor pins have none).
    int32_t readRegisteredPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                              const char** name) const;

    // What is wrong with the registered pins of an editor whose pins take the
    // indices 0 .. count-1 (one line per fault, as for processor pins); empty
    // when nothing is. The factory refuses an editor with a fault.
    std::string pinRegistrationFault(int32_t count) const;

    std::map<int32_t, MpGuiPinBase*> pins;     // points at the pins; they are members of the module
    const MpGuiPinBase* refusedPin = nullptr;  // the first pin registered under an index already taken

protected:
    ~GuiPinOwner() = default;

    // Pin registration for module constructors (Editor is the module's class).
    // The first pin registered under an index stays in the map (the refused
    // pin is recorded for pinRegistrationFault); every registered pin carries
    // its index and owner.
    void registerGuiPin(int32_t pinIndex, MpGuiPinBase& pin) { enterPin(pinIndex, pin, nullptr); }
    // The usual forms: by the module's pin enum, with the module's name for
    // the pin beside its index (a string literal, kept by pointer).
    void registerGuiPin(int32_t pinIndex, const char* name, MpGuiPinBase& pin);
    template <typename Editor>
    void registerGuiPin(int32_t pinIndex, const char* name, MpGuiPinBase& pin, void (Editor::*handler)());
    template <typename Editor>
    void registerGuiPinIndexed(int32_t pinIndex, const char* name, MpGuiPinBase& pin, void (Editor::*handler)(int32_t));
    template <typename Editor>
    void registerGuiPin(int32_t pinIndex, MpGuiPinBase& pin, void (Editor::*handler)());
    template <typename Editor>
    void registerGuiPinIndexed(int32_t pinIndex, MpGuiPinBase& pin, void (Editor::*handler)(int32_t));
    // The same under the next free index (largest + 1, 0 for the first pin).
    void registerGuiPin(MpGuiPinBase& pin) { registerGuiPin(nextPinIndex(), pin); }
    template <typename Editor>
    void registerGuiPin(MpGuiPinBase& pin, void (Editor::*handler)()) {
        registerGuiPin(nextPinIndex(), pin, handler);
    }
    template <typename Editor>
    void registerGuiPinIndexed(MpGuiPinBase& pin, void (Editor::*handler)(int32_t)) {
        registerGuiPinIndexed(nextPinIndex(), pin, handler);
    }

private:
    void enterPin(int32_t pinIndex, MpGuiPinBase& pin, IGuiPinCallbackImpl* callback);
    static void nameLastPin(MpGuiPinBase& pin, const char* name);
};

// The change handler a pin owns.
class IGuiPinCallbackImpl {
public:
    virtual ~IGuiPinCallbackImpl() = default;
    virtual void invokeCallback(int32_t voice) = 0;
};

// Calls a member operation without arguments of the editor (the voice is dropped).
template <typename Editor>
class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    using Handler = void (Editor::*)();
    IGuiPinCallback(Editor* owner, Handler handler) : owner(owner), handler(handler) {}
    void invokeCallback(int32_t) override { (owner->*handler)(); }

    Editor* owner;
    Handler handler;
};

// Calls a member operation of the editor that takes the voice.
template <typename Editor>
class IGuiPinCallbackIndexed final : public IGuiPinCallbackImpl {
public:
    using Handler = void (Editor::*)(int32_t voice);
    IGuiPinCallbackIndexed(Editor* owner, Handler handler) : owner(owner), handler(handler) {}
    void invokeCallback(int32_t voice) override { (owner->*handler)(voice); }

    Editor* owner;
    Handler handler;
};

template <typename Editor>
void GuiPinOwner::registerGuiPin(int32_t pinIndex, MpGuiPinBase& pin, void (Editor::*handler)()) {
    enterPin(pinIndex, pin, handler ? new IGuiPinCallback<Editor>(static_cast<Editor*>(this), handler) : nullptr);
}
template <typename Editor>
void GuiPinOwner::registerGuiPinIndexed(int32_t pinIndex, MpGuiPinBase& pin, void (Editor::*handler)(int32_t)) {
    enterPin(pinIndex, pin,
             handler ? new IGuiPinCallbackIndexed<Editor>(static_cast<Editor*>(this), handler) : nullptr);
}
template <typename Editor>
void GuiPinOwner::registerGuiPin(int32_t pinIndex, const char* name, MpGuiPinBase& pin, void (Editor::*handler)()) {
    registerGuiPin(pinIndex, pin, handler);
    nameLastPin(pin, name);
}
template <typename Editor>
void GuiPinOwner::registerGuiPinIndexed(int32_t pinIndex, const char* name, MpGuiPinBase& pin,
                                        void (Editor::*handler)(int32_t)) {
    registerGuiPinIndexed(pinIndex, pin, handler);
    nameLastPin(pin, name);
}

class MpGuiPinBase {
public:
    MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase() { delete callback; }

    // Stores a value the host sent: 1 when it changed (or was not compared),
    // 0 when it was equal. Never reads more than byteSize bytes of data; a
    // negative size or null data count as 0 bytes.
    virtual int32_t assignBytes(int32_t voice, int32_t byteSize, const void* data) = 0;
    virtual int32_t datatype() const = 0;

    // The callback, when the pin has one.
    void notify(int32_t voice) {
        if (callback != nullptr) callback->invokeCallback(voice);
    }

    int32_t pinIndex = -1;
    GuiPinOwner* owner = nullptr;
    IGuiPinCallbackImpl* callback = nullptr;  // owned
    // The module's name for the pin, as its host-side description gives it: a
    // string literal given at registration, null when registered without one.
    const char* name = nullptr;

protected:
    static int32_t usableSize(int32_t byteSize, const void* data) {
        return data == nullptr || byteSize < 0 ? 0 : byteSize;
    }
};

namespace mp_gui_detail {

template <typename T>
struct GuiValue;

// bool, float, int32: the value's own bytes.
template <typename T>
struct ScalarGuiValue {
    static int32_t size(const T&) { return static_cast<int32_t>(sizeof(T)); }
    static const void* data(const T& v) { return &v; }
    static bool same(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
};

template <>
struct GuiValue<float> : ScalarGuiValue<float> {
    static constexpr int32_t DATATYPE = mp::DATATYPE_FLOAT;
    // Equal: four bytes matching the value. Otherwise the first min(size, 4)
    // bytes go over the start of the value.
    static int32_t assign(float& v, int32_t size, const void* bytes) {
        if (size == 4 && std::memcmp(&v, bytes, 4) == 0) return 0;
        std::memcpy(&v, bytes, static_cast<size_t>(size < 4 ? size : 4));
        return 1;
    }
};

template <>
struct GuiValue<int32_t> : ScalarGuiValue<int32_t> {
    static constexpr int32_t DATATYPE = mp::DATATYPE_INT;
    static int32_t assign(int32_t& v, int32_t size, const void* bytes) {
        if (size == 4 && std::memcmp(&v, bytes, 4) == 0) return 0;
        std::memcpy(&v, bytes, static_cast<size_t>(size < 4 ? size : 4));
        return 1;
    }
};

template <>
struct GuiValue<bool> : ScalarGuiValue<bool> {
    static constexpr int32_t DATATYPE = mp::DATATYPE_BOOL;
    // One byte is compared; four bytes read an int32; other sizes read the
    // first byte, and 0 bytes keep the value. Only one byte is ever compared.
    static int32_t assign(bool& v, int32_t size, const void* bytes) {
        if (size == 4) {
            int32_t i;
            std::memcpy(&i, bytes, 4);
            v = i != 0;
            return 1;
        }
        if (size <= 0) return 1;
        const bool b = *static_cast<const uint8_t*>(bytes) != 0;
        if (size == 1 && b == v) return 0;
        v = b;
        return 1;
    }
};

template <>
struct GuiValue<MpBlob> {
    static constexpr int32_t DATATYPE = mp::DATATYPE_BLOB;
    static int32_t size(const MpBlob& v) { return static_cast<int32_t>(v.size()); }
    static const void* data(const MpBlob& v) { return v.data(); }
    static bool same(const MpBlob& a, const MpBlob& b) { return a == b; }
    static int32_t assign(MpBlob& v, int32_t size, const void* bytes) {
        if (v.equals(bytes, size)) return 0;
        v.assign(size, bytes);
        return 1;
    }
};

template <>
struct GuiValue<std::u16string> {
    static constexpr int32_t DATATYPE = mp::DATATYPE_TEXT;
    static int32_t size(const std::u16string& v) { return static_cast<int32_t>(v.size() * 2); }
    static const void* data(const std::u16string& v) { return v.data(); }
    static bool same(const std::u16string& a, const std::u16string& b) { return a == b; }
    // size / 2 code units; an odd last byte is ignored.
    static int32_t assign(std::u16string& v, int32_t size, const void* bytes) {
        if (static_cast<size_t>(size) == v.size() * 2 && (size == 0 || std::memcmp(v.data(), bytes, size) == 0))
            return 0;
        const size_t units = static_cast<size_t>(size) / 2;
        v.resize(units);
        if (units != 0) std::memcpy(v.data(), bytes, units * 2);
        return 1;
    }
};

}  // namespace mp_gui_detail

template <typename T>
class MpGuiPin : public MpGuiPinBase {
public:
    using Value = mp_gui_detail::GuiValue<T>;

    int32_t assignBytes(int32_t, int32_t byteSize, const void* data) override {
        const int32_t size = usableSize(byteSize, data);
        return Value::assign(value, size, size != 0 ? data : static_cast<const void*>(&zeroByte));
    }
    int32_t datatype() const override { return Value::DATATYPE; }
    virtual int32_t byteSize() const { return Value::size(value); }
    virtual const void* bytes() const { return Value::data(value); }
    // A record of 16 zero bytes.
    virtual const void* emptyRecord() const {
        static const uint8_t zeros[16] = {};
        return zeros;
    }

    // The module writes the pin: an equal value does nothing; a different one
    // is stored and sent to the host through the owner (voice 0).
    void assignAndSend(const T& newValue) {
        if (Value::same(newValue, value)) return;
        value = newValue;
        if (owner != nullptr) owner->sendPinToHost(pinIndex, byteSize(), bytes(), 0);
    }
    const T& operator=(const T& newValue) {
        assignAndSend(newValue);
        return value;
    }
    operator const T&() const { return value; }

    T value{};

private:
    static constexpr uint8_t zeroByte = 0;
};

using MpGuiBlobPin = MpGuiPin<MpBlob>;
using MpGuiBoolPin = MpGuiPin<bool>;
using MpGuiFloatPin = MpGuiPin<float>;
using MpGuiIntPin = MpGuiPin<int32_t>;

// The text pin, with UTF-8 access.
class StringGuiPin : public MpGuiPin<std::u16string> {
public:
    using MpGuiPin<std::u16string>::operator=;
    ~StringGuiPin() override = default;

    // The value as UTF-8 (unpaired surrogates become U+FFFD).
    std::string toUtf8() const;
    // Converts utf8 and writes the pin with assignAndSend.
    void assignUtf8(const std::string& utf8);
};
