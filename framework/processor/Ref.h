// A holder of one reference to an object with IMpUnknown's reference count:
// it releases the object when it goes, so no path forgets a Release.
#pragma once

#include <cstddef>
#include <utility>

#include "framework/processor/MpInterfaces.h"

namespace mp {

template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds (no AddRef).
    explicit Ref(T* adopted) : object_(adopted) {}
    // Adds a reference of its own to object (which may be null).
    static Ref retain(T* object) {
        if (object != nullptr) object->AddRef();
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    ~Ref() { reset(); }

    // Releases the held object and takes over `adopted`.
    void reset(T* adopted = nullptr) {
        if (object_ != nullptr) object_->Release();
        object_ = adopted;
    }
    // Gives up the reference without releasing it.
    T* detach() { return std::exchange(object_, nullptr); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const Ref& ref, std::nullptr_t) { return ref.object_ == nullptr; }
    // For out-parameters: releases the held object first.
    T** put() {
        reset();
        return &object_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* object_ = nullptr;
};

// The interface iid of object, or an empty holder.
template <typename T>
Ref<T> queryInterface(IMpUnknown* object, const InterfaceId& iid) {
    Ref<T> result;
    if (object != nullptr) object->QueryInterface(&iid, result.putVoid());
    return result;
}

}  // namespace mp
