// "AudioRecorder" through SamplerModules.kvx: both parts created by the host
// layer and linked; takes recorded in gate and streaming mode, with and
// without extension, read from what the processor part sends and what the
// editor part writes to its pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/modules/sampling/blob/BlobTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EditorPins.h"
#include "tests/support/TestNoise.h"

namespace {

using namespace blobtest;
using kvtest::gateSignal;
using kvtest::ramp;
using kvtest::slice;

// The recorder's pins, by their described names.
const int32_t SIGNAL = kvtest::describedPin("SamplerModules", "AudioRecorder", "Signal");
const int32_t GATE = kvtest::describedPin("SamplerModules", "AudioRecorder", "Gate");
const int32_t MODE = kvtest::describedPin("SamplerModules", "AudioRecorder", "Mode");
const int32_t EXTEND = kvtest::describedPin("SamplerModules", "AudioRecorder", "Extend");
const int32_t CHUNK = kvtest::describedPin("SamplerModules", "AudioRecorder", "Chunk");
const int32_t TAKE = kvtest::describedPin("SamplerModules", "AudioRecorder", "Take");
const int32_t TAKE_LENGTH = kvtest::describedPin("SamplerModules", "AudioRecorder", "TakeLength");
// The recorder's editor pins, by their described names.
const int32_t EDITOR_TAKE = kvtest::describedEditorPin("SamplerModules", "AudioRecorder", "Take");
const int32_t EDITOR_TAKE_LENGTH = kvtest::describedEditorPin("SamplerModules", "AudioRecorder", "TakeLength");

struct Take {
    int64_t end;  // sample time at which the take was published
    std::vector<float> samples;
    bool operator==(const Take&) const = default;
};

void PrintTo(const Take& t, std::ostream* os) { *os << "{end " << t.end << ", " << t.samples.size() << " samples}"; }

struct Recorder : LinkedModule {
    explicit Recorder(int32_t blockSize = 4096) : LinkedModule("AudioRecorder", u"AudioRecorder", options(blockSize)) {}
    static kvhost::InstanceOptions options(int32_t blockSize) {
        kvhost::InstanceOptions o;
        o.blockSize = blockSize;
        o.collectOutputs = false;
        return o;
    }
    void render(int64_t samples) {
        const int64_t end = processor->samplePosition() + samples;
        while (processor->samplePosition() < end)
            link->renderBlock(static_cast<int32_t>(
                std::min<int64_t>(processor->host().blockSize(), end - processor->samplePosition())));
    }
    std::vector<Take> takes() const {
        std::vector<Take> out;
        for (const auto& v : tap->of(TAKE))
            if (v.time > 0 || !v.bytes.empty()) out.push_back({v.time, floatsOf(v.bytes)});
        return out;
    }
    // Length values sent after the graph start's 0, as {time, length}.
    std::vector<std::pair<int64_t, int32_t>> lengths() const {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const auto& v : tap->of(TAKE_LENGTH)) out.emplace_back(v.time, intOf(v.bytes));
        return out;
    }
};

Take takeOf(int64_t end, const std::vector<float>& from, size_t first, size_t count) {
    return {end, slice(from, first, count)};
}

TEST(AudioRecorder, GateModeRecordsFromEachRisingEdgeWhileTheGateIsHigh) {
    Recorder r;
    const auto signal = ramp(5000);
    r.processor->setAudioSignal(SIGNAL, signal);
    // High from the first sample: the gate before processing counts as low.
    r.processor->setAudioSignal(GATE, gateSignal(5000, {{0, 1000}, {3000, 3500}}));
    r.render(5000);

    EXPECT_EQ(r.takes(), (std::vector<Take>{takeOf(1000, signal, 0, 1000), takeOf(3500, signal, 3000, 500)}));
    EXPECT_EQ(r.lengths(), (std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {1000, 1000}, {3500, 500}}));
    EXPECT_EQ(r.messagesPosted().size(), 2u);
    // The editor part holds the last take.
    EXPECT_EQ(r.editor->pinValue(EDITOR_TAKE), bytesOf(slice(signal, 3000, 500)));
    EXPECT_EQ(r.editor->intValue(EDITOR_TAKE_LENGTH), 500);
}

// A long stream is cut into back-to-back takes: a full take ends at the
// sample after its last one, and that sample starts the next take, so the
// takes put together are the stream, at any block size.
TEST(AudioRecorder, StreamingModeCutsALongStreamIntoBackToBackTakes) {
    std::vector<float> signal(250000);
    for (size_t k = 0; k < signal.size(); ++k) signal[k] = static_cast<float>(k) / 262144.0f;
    std::vector<float> burst(700);
    for (size_t k = 0; k < burst.size(); ++k) burst[k] = -static_cast<float>(k);
    for (const int32_t blockSize : {1, 64, 4096}) {
        SCOPED_TRACE(blockSize);
        Recorder r(blockSize);
        r.processor->setInt(MODE, 1);
        r.processor->setAudioSignal(SIGNAL, signal);
        r.processor->setAudioSignal(SIGNAL, burst, 300000);
        r.render(301000);

        const auto takes = r.takes();
        EXPECT_EQ(takes, (std::vector<Take>{takeOf(100000, signal, 0, 100000),
                                            takeOf(200000, signal, 100000, 100000),
                                            takeOf(250000, signal, 200000, 50000),
                                            {300700, burst}}));
        std::vector<float> joined;
        for (size_t t = 0; t + 1 < takes.size(); ++t)
            joined.insert(joined.end(), takes[t].samples.begin(), takes[t].samples.end());
        EXPECT_TRUE(joined == signal) << joined.size() << " samples in the takes of the stream";
        EXPECT_EQ(r.lengths(),
                  (std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {100000, 100000}, {250000, 50000}, {300700, 700}}));
        EXPECT_EQ(r.editor->pinValue(EDITOR_TAKE), bytesOf(burst));
        EXPECT_EQ(r.editor->intValue(EDITOR_TAKE_LENGTH), 700);
    }
}

TEST(AudioRecorder, ExtendedTakeGrowsByChunksAndKeepsEverySample) {
    Recorder r;
    r.processor->setBool(EXTEND, true);
    r.processor->setInt(CHUNK, 100000);
    const auto signal = kvtest::lcgNoise(260000, 7u);
    r.processor->setAudioSignal(SIGNAL, signal);
    r.processor->setAudioSignal(GATE, gateSignal(260000, {{0, 250000}}));
    r.render(260000);
    EXPECT_EQ(r.takes(), std::vector<Take>{takeOf(250000, signal, 0, 250000)});
    EXPECT_EQ(r.editor->intValue(EDITOR_TAKE_LENGTH), 250000);
}

TEST(AudioRecorder, ChunkBelowTheMinimumGivesAFullTakeOf100000) {
    struct Row {
        int32_t chunk;
        size_t expected;
    };
    for (const Row row : {Row{-5, 100000}, Row{99999, 100000}, Row{100000, 100000}, Row{123457, 123457}}) {
        SCOPED_TRACE(row.chunk);
        Recorder r;
        r.processor->setInt(CHUNK, row.chunk);
        const auto signal = ramp(150000);
        r.processor->setAudioSignal(SIGNAL, signal);
        // Gate mode: after a full take the next one waits for a new rising edge.
        r.processor->setAudioSignal(GATE, gateSignal(160000, {{0, 150000}}));
        r.render(160000);
        EXPECT_EQ(r.takes(), std::vector<Take>{takeOf(static_cast<int64_t>(row.expected), signal, 0, row.expected)});
    }
}

TEST(AudioRecorder, EqualTakesSendTheCountOnceAndTheEditorCopiesOnce) {
    Recorder r;
    r.processor->setAudioConstant(SIGNAL, 0.5f);
    r.processor->setAudioSignal(GATE, gateSignal(4000, {{100, 1100}, {2000, 3000}}));
    r.render(4000);
    const std::vector<float> half(1000, 0.5f);
    EXPECT_EQ(r.takes(), (std::vector<Take>{{1100, half}, {3000, half}}));
    EXPECT_EQ(r.lengths(), (std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {1100, 1000}}));
    EXPECT_EQ(r.messagesPosted().size(), 2u);
    EXPECT_EQ(r.editorSent(EDITOR_TAKE), std::vector<std::vector<uint8_t>>{bytesOf(half)});
    EXPECT_EQ(r.editorSent(EDITOR_TAKE_LENGTH).size(), 1u);
}

TEST(AudioRecorder, LentTakeStaysUnchangedWhileTheNextTakeIsRecorded) {
    Recorder r;
    r.processor->setInt(MODE, 1);
    const auto signal = kvtest::lcgNoise(300000, 11u);
    r.processor->setAudioSignal(SIGNAL, signal);
    r.render(100000 + 4096);  // take 1 ended at 100000, where take 2 started
    auto posted = r.messagesPosted();
    ASSERT_EQ(posted.size(), 1u);
    const auto first = posted[0];
    ASSERT_EQ(first.byteCount, 400000u);
    const auto expected = bytesOf(slice(signal, 0, 100000));
    const auto lent = [&](const sampling::BlobMessage& m) {
        const auto* p = static_cast<const uint8_t*>(m.dataPointer);
        return std::vector<uint8_t>(p, p + m.byteCount);
    };
    EXPECT_EQ(lent(first), expected);
    r.render(200000 - r.processor->samplePosition());  // take 2 holds all but its last sample
    EXPECT_EQ(r.messagesPosted().size(), 1u);
    EXPECT_EQ(lent(first), expected);
    r.render(1);  // take 2 ends at 200000, where take 3 starts in the first take's buffer
    posted = r.messagesPosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NE(posted[1].dataPointer, first.dataPointer);
    EXPECT_EQ(lent(posted[1]), bytesOf(slice(signal, 100000, 100000)));
}

// Gate takes (one extended), a chunk change, then streaming mode: every value
// sent is the same at any block size.
std::vector<SentValue> scene(int32_t blockSize) {
    Recorder r(blockSize);
    constexpr int64_t LENGTH = 241000;
    r.processor->setAudioSignal(SIGNAL, kvtest::lcgNoise(240000, 3u));
    r.processor->setAudioSignal(GATE, gateSignal(LENGTH, {{10, 1000}, {1001, 1003}, {5000, 130000}, {130500, 131000}}));
    r.processor->setInt(CHUNK, 100003, 3000);
    r.processor->setBool(EXTEND, true, 4000);
    r.processor->setBool(EXTEND, false, 131500);
    r.processor->setInt(MODE, 1, 140000);
    r.render(LENGTH);
    return r.tap->values;
}

TEST(AudioRecorder, SameTakesAtAnyBlockSize) {
    const auto reference = scene(4096);
    size_t takes = 0;
    for (const auto& v : reference) takes += v.pin == TAKE && !v.bytes.empty() ? 1 : 0;
    EXPECT_EQ(takes, 5u);
    for (const int32_t blockSize : {1, 7, 64, 1000}) {
        SCOPED_TRACE(blockSize);
        EXPECT_TRUE(scene(blockSize) == reference);
    }
}

TEST(AudioRecorder, BackToBackTakesAllocateNothingAfterTheFirstTwo) {
    constexpr int32_t BLOCK = 4096;
    auto recorder = kvtest::ModuleSet("SamplerModules").create("AudioRecorder", Recorder::options(BLOCK));
    recorder->host().setRecording(false);
    recorder->setInt(MODE, 1);
    recorder->setAudioSignal(SIGNAL, ramp(1000000));
    recorder->render(210000);                      // both take buffers obtained; the third take reuses the first
    const int blocks = (900000 - 210000) / BLOCK;  // five more take ends, each an equal take
    EXPECT_EQ(0, kvtest::processBlockAllocations(*recorder, blocks));
}

// An extended take of 3,198,976 samples (781 blocks) grows by a chunk 31
// times; the block routine may obtain memory for it only logarithmically
// often in that growth (at most 2 x log2(32) = 10 times: any buffer growth by
// a factor of 1.42 or more), never once per chunk.
TEST(AudioRecorder, LongExtendedTakeAllocatesLogarithmicallyOften) {
    constexpr int32_t BLOCK = 4096;
    auto recorder = kvtest::ModuleSet("SamplerModules").create("AudioRecorder", Recorder::options(BLOCK));
    recorder->host().setRecording(false);
    recorder->setBool(EXTEND, true);
    recorder->setInt(CHUNK, 100000);
    recorder->setAudioConstant(SIGNAL, 0.5f);
    recorder->setAudioConstant(GATE, 1.0f);  // one take, still under way at the end
    const int64_t allocations = kvtest::processBlockAllocations(*recorder, 780);
    EXPECT_GT(allocations, 0) << "the take never grew past its first buffer";
    EXPECT_LE(allocations, 10);
}

}  // namespace
