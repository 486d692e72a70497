#include "framework/processor/MpString.h"

namespace mp_sdk {

int32_t MpString::QueryInterface(const mp::InterfaceId* iid, void** out) {
    *out = nullptr;
    if (*iid == mp::IID_MP_STRING || *iid == mp::IID_MP_UNKNOWN) {
        *out = static_cast<mp::IString*>(this);
        AddRef();
        return mp::MP_OK;
    }
    return mp::MP_NOSUPPORT;
}

int32_t MpString::assignText(const char* data, int32_t size) {
    if (size <= 0 || data == nullptr)
        text.clear();
    else
        text.assign(data, static_cast<size_t>(size));
    return mp::MP_OK;
}

}  // namespace mp_sdk
