// "QX_Crusher": sample-rate reduction by sample and hold (a new sample each time
// the phase reaches 1, the phase advancing by rate / host rate) and bit-depth
// quantising of each taken sample to the centre of one of 2^bits levels.
#pragma once

#include "modules/signal/SignalTool.h"

class QX_Crusher : public MpBase2 {
public:
    QX_Crusher();
    void pinsUpdated() override;
    void crush(int32_t count);

    // Quantises x: keeps the top bits of mask of the unsigned code
    // (x + 1) * 2^31 and adds offset (half a step). All 32 bits set: x + offset.
    static float quantise(float x, uint32_t mask, float offset);

private:
    AudioInPin In;
    signal_tool::FloatInPin RateHz;  // 0 or less: the host's sample rate
    signal_tool::IntInPin Bits;      // 1 .. 31; 0 or less counts as 1; over 31: no quantising
    AudioOutPin Out;

    static constexpr uint32_t ALL_BITS = 0xFFFFFFFFu;

    uint32_t mask = ALL_BITS;
    float offset = 0.0f;
    float phase = 1.0f;
    float step = 1.0f;
    float held = 0.0f;
};
