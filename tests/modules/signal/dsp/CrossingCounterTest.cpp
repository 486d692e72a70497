// A count at the top of the unsigned range, which a rendered signal would need
// billions of crossings to reach: ping-pong compares in 64 bits and turns there
// instead of wrapping to 0.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "modules/signal/dsp/CrossingCounter.h"

namespace {

using signal_tool::CountEdge;
using signal_tool::CountMode;
using signal_tool::CrossingCounter;

constexpr uint32_t TOP = std::numeric_limits<uint32_t>::max();

// One rising crossing: -1 then 1.
template <CountMode MODE>
void cross(CrossingCounter& k, uint32_t maximum) {
    k.step<CountEdge::RISING, MODE>(-1.0f, false, maximum);
    k.step<CountEdge::RISING, MODE>(1.0f, false, maximum);
}

TEST(CrossingCounter, PingPongTurnsAtTheTopOfTheUnsignedCount) {
    CrossingCounter k;
    k.count = TOP;  // a free count this high, then switched to ping-pong
    cross<CountMode::PING_PONG>(k, 16);
    EXPECT_EQ(TOP - 1, k.count);
    EXPECT_TRUE(k.countingDown);
    cross<CountMode::PING_PONG>(k, 16);
    EXPECT_EQ(TOP - 2, k.count);
}

}  // namespace
