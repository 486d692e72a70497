// "NoiseGen": white or pink noise from a 32-bit xorshift generator whose state
// the seed input sets, or silence while off. Pink noise is Voss-McCartney:
// seven held random rows refreshed at halving rates, summed with a fresh value.
#pragma once

#include <cstdint>

#include "modules/signal/SignalTool.h"

namespace signal_tool {

// Xorshift32 (13, 17, 5). State 0 is a fixed point, so it is never kept: a zero
// state becomes 1.
struct Xorshift32 {
    static uint32_t step(uint32_t s) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    static uint32_t nonZero(uint32_t s) { return s == 0 ? 1u : s; }
};

}  // namespace signal_tool

class NoiseGen : public MpBase2 {
public:
    NoiseGen();
    void pinsUpdated() override;
    void generateWhite(int32_t count);
    void generatePink(int32_t count);
    void generateSilence(int32_t count);

    static constexpr int32_t PINK_ROWS = 7;

private:
    signal_tool::ListInPin Type;  // 0 white, else pink
    signal_tool::BoolInPin On;
    signal_tool::IntInPin Seed;  // the state, as the unsigned pattern of the int
    AudioOutPin Out;

    void selectGenerator();

    uint32_t noiseState = 0;
    uint32_t pinkCounter = 0;  // 0 .. 255
    uint32_t pinkRows[PINK_ROWS] = {};
};
