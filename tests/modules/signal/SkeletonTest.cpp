// The shared skeleton pieces used by modules directly: host shared tables and
// delay-ring indexing with the allpass fractional read.
#include <memory>

#include <gtest/gtest.h>

#include "framework/processor/SharedTable.h"
#include "host/ProcessorHost.h"
#include "modules/signal/dsp/DelayRing.h"

namespace {

// An empty subclass of MpBase2, so the test has concrete objects that can attach to a host and ask
// it for shared tables.
class TableUser : public MpBase2 {};

TEST(SharedTable, OneInstanceFillsAndEveryInstanceReadsThePerRateTable) {
    auto world = std::make_shared<kvhost::HostWorld>();
    kvhost::ProcessorHost hostA(world, 48000.0f, 64, {});
    kvhost::ProcessorHost hostB(world, 48000.0f, 64, {});
    TableUser a, b, detached;
    a.attachHost(hostA.asUnknown());
    b.attachHost(hostB.asUnknown());
    int fills = 0;
    auto fill = [&](float* table) {
        ++fills;
        for (int i = 0; i < 16; ++i) table[i] = static_cast<float>(i) * 0.5f;
    };
    // The first request fills the table through the lambda, so fills becomes 1 and entry 15 holds
    // 15 * 0.5 = 7.5. The second request, from another host on the same HostWorld, gets the same
    // pointer without filling again.
    float* first = kit::obtainSharedTable<float>(a, u"TEST TABLE", kit::ANY_SAMPLE_RATE, 16, fill);
    float* second = kit::obtainSharedTable<float>(b, u"TEST TABLE", kit::ANY_SAMPLE_RATE, 16, fill);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, fills);
    EXPECT_EQ(7.5f, second[15]);
    // The sample rate is part of the table's key, so the same name at 44100 is a separate table
    // and is filled again.
    float* otherRate = kit::obtainSharedTable<float>(b, u"TEST TABLE", 44100.0f, 16, fill);
    EXPECT_NE(first, otherRate);
    EXPECT_EQ(2, fills);
    // An instance with no host attached gets null, and the fill lambda is never run.
    EXPECT_EQ(nullptr, kit::obtainSharedTable<float>(detached, u"TEST TABLE", 44100.0f, 16, fill));
    EXPECT_EQ(2, fills);
}

TEST(DelayRing, TapsWrapBehindTheWriteIndex) {
    using Ring = signal_tool::DelayRing<5>;
    // tapIndex(w, d) is w - d wrapped into the 5-slot ring. For example, 2 - 3 = -1 becomes 4, and
    // 3 - 4 = -1 also becomes 4.
    EXPECT_EQ(2, Ring::tapIndex(2, 0));
    EXPECT_EQ(0, Ring::tapIndex(2, 2));
    EXPECT_EQ(4, Ring::tapIndex(2, 3));
    EXPECT_EQ(4, Ring::tapIndex(3, 4));
    EXPECT_EQ(4, Ring::previousIndex(0));
    EXPECT_EQ(1, Ring::previousIndex(2));
    EXPECT_EQ(0, Ring::nextIndex(4));
    Ring ring;
    EXPECT_EQ(0, ring.writeIndex);
    for (float v : ring.samples) EXPECT_EQ(0.0f, v);
}

// y = ring[r - 1] + a * (ring[r] - state): on a constant the read settles on
// that constant (unity gain at DC).
TEST(DelayRing, AllpassReadKeepsItsStateAndHasUnityDcGain) {
    const float ring[3] = {1.0f, 1.0f, 1.0f};
    float state = 0.0f;
    // Trace of the read: 1 + 0.5 * (1 - 0) = 1.5, then 1 + 0.5 * (1 - 1.5) = 0.75, then 1 + 0.5 *
    // (1 - 0.75) = 1.125. The error from 1 halves and flips sign on each call, so after 63 calls
    // it is too small to show in a float and the state is exactly 1.
    EXPECT_EQ(1.5f, signal_tool::allpassRead(ring, 1, 0, 0.5f, state));
    EXPECT_EQ(1.5f, state);
    EXPECT_EQ(0.75f, signal_tool::allpassRead(ring, 1, 0, 0.5f, state));
    EXPECT_EQ(1.125f, signal_tool::allpassRead(ring, 1, 0, 0.5f, state));
    for (int i = 0; i < 60; ++i) signal_tool::allpassRead(ring, 1, 0, 0.5f, state);
    EXPECT_EQ(1.0f, state);
}

}  // namespace
