// Read-only lookup tables shared by every instance in the host. The host keeps
// one block per (key, sample rate); the instance the host names fills it, at
// once, inside its prepare call, and every instance only reads it afterwards.
#pragma once

#include <cstdint>

#include "framework/processor/MpPluginBase.h"

namespace kit {

// Rate to request for a table that does not depend on the sample rate.
constexpr float ANY_SAMPLE_RATE = -1.0f;

// The table of `count` entries of T under (key, sampleRate); fill(T* table)
// runs when this instance must fill it. Returns null when the host has no
// memory for it (or no host is attached).
template <typename T, typename Fill>
T* obtainSharedTable(MpPluginBase& module, const char16_t* key, float sampleRate, int32_t count, Fill fill) {
    if (module.host == nullptr) return nullptr;
    void* memory = nullptr;
    int32_t needsInit = 0;
    module.host->obtainSharedTable(key, &memory, sampleRate, count * static_cast<int32_t>(sizeof(T)), &needsInit);
    T* table = static_cast<T*>(memory);
    if (table != nullptr && needsInit != 0) fill(table);
    return table;
}

}  // namespace kit
