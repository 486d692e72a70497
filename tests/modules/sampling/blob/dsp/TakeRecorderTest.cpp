// The recorder's take kernel on its own: the chunk limits, the capacity
// limit of a take, the two take buffers used in turn, and what happens when
// memory for a take cannot be obtained (an allocator that fails on demand).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/sampling/blob/dsp/TakeRecorder.h"

namespace {

using sampling::TakeRecorder;

// Grants `allowed` allocations (each at most `largestAllowed` samples), then
// fails; counts both, and the samples granted.
struct LimitedAllocator {
    float* allocate(uint32_t samples) {
        ++requests;
        if (granted >= allowed || samples > largestAllowed) return nullptr;
        ++granted;
        samplesGranted += samples;
        largest = samples > largest ? samples : largest;
        return new float[samples];
    }
    void release(float* samples) { delete[] samples; }
    int allowed = 1 << 30;
    uint32_t largestAllowed = UINT32_MAX;
    int granted = 0;
    int requests = 0;
    uint64_t samplesGranted = 0;
    uint32_t largest = 0;
};

using Recorder = TakeRecorder<LimitedAllocator>;

// Steps n samples of value v with the gate high; returns the sample index
// (from 0) at which a take ended, or -1.
int64_t holdGate(Recorder& r, int64_t n, float v = 0.25f) {
    int64_t ended = -1;
    for (int64_t i = 0; i < n; ++i)
        if (r.step(v, true, false) && ended < 0) ended = i;
    return ended;
}

TEST(TakeRecorder, ChunkIsAtLeast100000AndAtMostTheTakeLimit) {
    struct Row {
        int32_t requested;
        uint32_t chunk;
    };
    for (const Row row : {Row{-5, 100000}, Row{0, 100000}, Row{99999, 100000}, Row{100000, 100000},
                          Row{536870911, 536870911}, Row{536870912, 536870911}, Row{2147483647, 536870911}})
        EXPECT_EQ(Recorder::chunkFor(row.requested), row.chunk) << row.requested;
}

TEST(TakeRecorder, ExtensionGrowsByChunksAndStopsAtTheTakeLimit) {
    // A small limit stands in for 536,870,911: the same arithmetic, in memory a test can afford.
    TakeRecorder<LimitedAllocator, 250001> r;
    r.setExtend(true);
    r.setChunkRequest(100000);
    for (int64_t i = 0; i < 250001; ++i) ASSERT_FALSE(r.step(static_cast<float>(i), true, false));
    // Grown twice by a chunk, then by the rest up to the limit.
    EXPECT_EQ(r.takeCapacity(), 250001u);
    EXPECT_EQ(r.allocator().granted, 3);
    // Full at the limit: the take ends as if extension were off.
    EXPECT_TRUE(r.step(-1.0f, true, false));
    EXPECT_FALSE(r.recording());
    ASSERT_EQ(r.lastTakeLength(), 250001u);
    EXPECT_EQ(r.lastTake()[0], 0.0f);
    EXPECT_EQ(r.lastTake()[250000], 250000.0f);
}

TEST(TakeRecorder, GrowthAt250000SamplesReachesCapacity300000) {
    Recorder r;
    r.setExtend(true);
    r.setChunkRequest(100000);
    EXPECT_EQ(holdGate(r, 250000), -1);
    EXPECT_EQ(r.takeCapacity(), 300000u);
    EXPECT_EQ(r.allocator().granted, 3);  // the start and two growth steps
    EXPECT_TRUE(r.step(0.0f, false, false));
    EXPECT_EQ(r.lastTakeLength(), 250000u);
}

// A 10,000,000-sample take at chunk 100000 grows its capacity 99 times, one
// chunk each; its buffer must grow geometrically instead, so the samples
// copied (each old buffer's, at most all granted before the last) stay below
// twice the take, and the last buffer is at most twice the take.
TEST(TakeRecorder, LongExtendedTakeReallocatesLogarithmically) {
    constexpr uint32_t LENGTH = 10000000;
    Recorder r;
    r.setExtend(true);
    r.setChunkRequest(100000);
    for (uint32_t i = 0; i < LENGTH; ++i) ASSERT_FALSE(r.step(static_cast<float>(i & 0xFFFF), true, false));
    EXPECT_EQ(r.takeCapacity(), LENGTH);  // the take's capacity still grows by a chunk at a time
    EXPECT_TRUE(r.step(0.0f, false, false));
    ASSERT_EQ(r.lastTakeLength(), LENGTH);

    const LimitedAllocator& a = r.allocator();
    EXPECT_LT(a.samplesGranted - a.largest, 2 * static_cast<uint64_t>(LENGTH));
    EXPECT_LE(a.largest, 2 * LENGTH);
    for (const uint32_t i : {0u, 99999u, 100000u, 6400000u, LENGTH - 1})
        ASSERT_EQ(r.lastTake()[i], static_cast<float>(i & 0xFFFF)) << i;
}

// Without memory for the doubled buffer, a take grows by exactly the chunk it
// needs; only when that fails too does it end.
TEST(TakeRecorder, GrowthFallsBackToOneChunkWhenDoublingFails) {
    Recorder r;
    r.allocator().largestAllowed = 300000;
    r.setExtend(true);
    r.setChunkRequest(100000);
    EXPECT_EQ(holdGate(r, 400000), 300000);  // 100000, 200000, 300000 (not 400000); then no more
    EXPECT_EQ(r.allocator().granted, 3);
    EXPECT_EQ(r.allocator().largest, 300000u);
    EXPECT_EQ(r.lastTakeLength(), 300000u);
    EXPECT_EQ(r.lastTake()[299999], 0.25f);
}

TEST(TakeRecorder, TakesAlternateBetweenTwoBuffers) {
    Recorder r;
    r.setFollowStreaming(true);
    std::vector<const float*> takes;
    for (int t = 0; t < 6; ++t) {
        for (int64_t i = 0; i < 100001; ++i) {
            if (r.step(static_cast<float>(t), false, true)) takes.push_back(r.lastTake());
        }
        // The take before the one just recorded still holds its samples.
        if (takes.size() >= 2) {
            EXPECT_EQ(takes[takes.size() - 2][99999], static_cast<float>(takes.size() - 2));
        }
    }
    ASSERT_GE(takes.size(), 4u);
    EXPECT_NE(takes[0], takes[1]);
    EXPECT_EQ(takes[0], takes[2]);
    EXPECT_EQ(takes[1], takes[3]);
    EXPECT_EQ(r.allocator().granted, 2);  // equal takes reuse both buffers
}

TEST(TakeRecorder, NoMemoryAtATakeStartStartsNoTake) {
    Recorder r;
    r.allocator().allowed = 0;
    EXPECT_EQ(holdGate(r, 10), -1);
    EXPECT_FALSE(r.recording());
    EXPECT_EQ(r.allocator().requests, 1);  // gate mode: no retry until the next rising edge
    r.allocator().allowed = 1;
    r.step(0.0f, false, false);
    EXPECT_EQ(holdGate(r, 10, 0.75f), -1);
    EXPECT_TRUE(r.recording());
    EXPECT_TRUE(r.step(0.0f, false, false));
    EXPECT_EQ(r.lastTakeLength(), 10u);
    EXPECT_EQ(r.lastTake()[9], 0.75f);
}

TEST(TakeRecorder, NoMemoryToGrowEndsTheTakeWithWhatItHolds) {
    Recorder r;
    r.allocator().allowed = 1;
    r.setExtend(true);
    r.setChunkRequest(-5);
    EXPECT_EQ(holdGate(r, 150000), 100000);  // the failed growth ends the take at sample 100000
    EXPECT_FALSE(r.recording());
    EXPECT_EQ(r.lastTakeLength(), 100000u);
    EXPECT_EQ(r.lastTake()[99999], 0.25f);
}

TEST(TakeRecorder, StreamingTakeRetriesItsStartWhileMemoryIsShort) {
    Recorder r;
    r.setFollowStreaming(true);
    r.allocator().allowed = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.step(1.0f, false, true));
    EXPECT_FALSE(r.recording());
    r.allocator().allowed = 1;
    r.step(2.0f, false, true);
    EXPECT_TRUE(r.recording());
    EXPECT_TRUE(r.step(3.0f, false, false));
    ASSERT_EQ(r.lastTakeLength(), 1u);
    EXPECT_EQ(r.lastTake()[0], 2.0f);
}

}  // namespace
