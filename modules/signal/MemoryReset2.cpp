/*
 * Registers the edge-triggered SetResetSelector from MemoryReset.h as "Memory/Reset2".
 */
#include "modules/signal/MemoryReset.h"

#include "framework/processor/MpRegistration.h"

namespace {
const int registered = registerProcessor<MemoryReset2>(u"Memory/Reset2");
}
