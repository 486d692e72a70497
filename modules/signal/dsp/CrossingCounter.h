// Zero-crossing counter: counts rising (before <= 0 < now) or falling
// (before >= 0 > now) crossings in one of four modes: free running, stopping
// at the maximum, wrapping to 0 after it, or ping-pong between 0 and it.
#pragma once

#include <cstdint>

namespace signal_tool {

enum class CountEdge { RISING, FALLING, NONE };
enum class CountMode { FREE, STOP, WRAP, PING_PONG, NONE };

struct CrossingCounter {
    uint32_t count = 0;
    bool countingDown = false;
    float lastIn = 0.0f;

    void reset() { *this = CrossingCounter{}; }

    // One sample; a high reset holds the count at 0.
    template <CountEdge EDGE, CountMode MODE>
    void step(float x, bool resetHigh, uint32_t maximum) {
        const float before = lastIn;
        lastIn = x;
        if (resetHigh) {
            count = 0;
            return;
        }
        if (crosses<EDGE>(before, x)) advance<MODE>(maximum);
    }

    template <CountEdge EDGE>
    static bool crosses(float before, float x) {
        if (EDGE == CountEdge::RISING) return before <= 0.0f && x > 0.0f;
        if (EDGE == CountEdge::FALLING) return before >= 0.0f && x < 0.0f;
        return false;
    }

    template <CountMode MODE>
    void advance(uint32_t maximum) {
        uint32_t& n = count;
        switch (MODE) {
            case CountMode::FREE:
                ++n;
                break;
            case CountMode::STOP:
                if (n < maximum) ++n;
                break;
            case CountMode::WRAP:
                ++n;
                if (n > maximum) n = 0;
                break;
            case CountMode::PING_PONG:
                if (!countingDown) {
                    // Compared in 64 bits so that the top count does not wrap to 0.
                    if (static_cast<uint64_t>(n) + 1 > maximum) {
                        --n;
                        countingDown = true;
                    } else {
                        ++n;
                    }
                } else if (n != 0) {
                    --n;
                } else {
                    n = 1;
                    countingDown = false;
                }
                break;
            case CountMode::NONE:
                break;
        }
    }
};

}  // namespace signal_tool
