// The guard on every operation of the binary interface: whatever a module's
// code throws stays inside the module file. An operation with a result gives
// -1; one without runs its fault handler, which leaves the module safe.
#pragma once

#include <cstdint>

#include "framework/processor/MpInterfaces.h"

namespace mp_boundary {

// call's result, or -1 after onFault when it throws.
template <typename Call, typename OnFault>
int32_t guarded(Call&& call, OnFault&& onFault) noexcept {
    try {
        return call();
    } catch (...) {
        onFault();
        return mp::MP_FAIL;
    }
}

template <typename Call>
int32_t guarded(Call&& call) noexcept {
    return guarded(static_cast<Call&&>(call), [] {});
}

// call, or onFault when it throws.
template <typename Call, typename OnFault>
void guardedVoid(Call&& call, OnFault&& onFault) noexcept {
    try {
        call();
    } catch (...) {
        onFault();
    }
}

}  // namespace mp_boundary
