// Counts consecutive quiet outputs of a ringing filter, up to a limit: a
// filter whose input has stopped may go silent once the count reaches it.
#pragma once

#include <cmath>
#include <cstdint>

namespace signal_tool {

template <int32_t LIMIT>
struct QuietRun {
    int32_t count = 0;

    void reset() { count = 0; }
    // One output: below level extends the run, anything else (NaN too) ends it.
    [[gnu::always_inline]] void step(float y, float level) {
        if (std::fabs(y) < level) {
            if (count < LIMIT) ++count;
        } else {
            count = 0;
        }
    }
    bool complete() const { return count >= LIMIT; }
};

}  // namespace signal_tool
