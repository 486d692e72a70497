#include "framework/processor/MpString.h"

#include "framework/processor/BoundaryGuard.h"

namespace mp_sdk {

// Called by host code: null arguments are answered as the modules' own
// QueryInterface answers them.
int32_t MpString::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (*iid == mp::IID_MP_STRING || *iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IString*>(this);
        AddRef();
        return mp::MP_OK;
    }
    return mp::MP_NOSUPPORT;
}

// The host calls this inside its own code: a copy that cannot be allocated
// answers -1 and leaves the text as it was, instead of throwing through the host.
int32_t MpString::assignText(const char* data, int32_t size) {
    return mp_boundary::guarded([&] {
        if (size <= 0 || data == nullptr)
            text.clear();
        else
            text.assign(data, static_cast<size_t>(size));
        return mp::MP_OK;
    });
}

}  // namespace mp_sdk
