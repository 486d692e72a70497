// Framework-wide constants, each defined once.
#pragma once

#include <cstdint>

// Framework version reported by the factory's getBuildInfo.
constexpr int32_t SDK_VERSION = 30800;

// Voltage convention: an audio value of 1.0 stands for 10 volts.
constexpr float VOLTS_PER_UNIT = 10.0f;
