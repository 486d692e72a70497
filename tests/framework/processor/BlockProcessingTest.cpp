// Block processing: pieces between event batches, which batches call
// pinsUpdated, events at or past the block end, and the sleep countdown.
#include <xmmintrin.h>

#include "tests/framework/processor/ProbeFixture.h"

using namespace probe;

namespace {

using Records = std::vector<ProbeRecord>;

class BlockProcessing : public testing::TestWithParam<const char16_t*> {
protected:
    void SetUp() override {
        kvhost::InstanceOptions options;
        // The block size of 64 also sets the countdown the stream-off test reads back: 64, less
        // the one sample rendered before the report, gives 63.
        options.blockSize = 64;
        instance = create(GetParam(), options);
    }
    kvhost::ProcessorHost& host() { return instance->host(); }
    Records routines() { return reports(host(), REPORT_ROUTINE); }
    Records updates() { return reports(host(), REPORT_PINS_UPDATED); }
    // Counts the host's Sleep calls since the last clearCalls, so each test sees only its own
    // blocks.
    int32_t sleepRequests() { return static_cast<int32_t>(host().callsOf(kvhost::CallKind::Sleep).size()); }
    void run(int32_t count, Events& events) { instance->processRaw(count, events.list()); }
    // Wakes the probe with routine A (output = input) and clears the record.
    void wake() {
        Events e;
        e.command(0, COMMAND_ROUTINE_A).command(1, COMMAND_STREAM_ON);
        run(8, e);
        host().clearCalls();
    }

    std::unique_ptr<kvhost::ProcessorInstance> instance;
};

// With no events the 32-sample block is one piece from 0 to 32, and no batch means no pinsUpdated
// call.
TEST_P(BlockProcessing, ABlockWithoutEventsIsOnePieceEndingTheBlock) {
    wake();
    Events none;
    run(32, none);
    EXPECT_EQ((Records{{0, 32, 1}}), routines());
    EXPECT_TRUE(updates().empty());
}

TEST_P(BlockProcessing, EventsSplitTheBlockIntoBatchesOfEqualTime) {
    wake();
    Events e;
    // The two events at 0 form one batch and the event at 5 another, so the 8-sample block splits
    // into a 5-sample piece and a 3-sample piece. Each batch gets one pinsUpdated call carrying
    // the flags of all its pins.
    e.value(0, PIN_LEVEL, 1.0f).value(0, PIN_SWITCH, int32_t{1}).value(5, PIN_LEVEL, 2.0f);
    run(8, e);
    EXPECT_EQ((Records{{0, 5, 0}, {5, 3, 1}}), routines());
    const Records u = updates();
    ASSERT_EQ(2u, u.size());
    EXPECT_EQ(0, u[0].a);
    EXPECT_EQ((1 << PIN_LEVEL) | (1 << PIN_SWITCH), u[0].b) << "one pinsUpdated sees the whole batch";
    EXPECT_EQ(5, u[1].a);
    EXPECT_EQ(1 << PIN_LEVEL, u[1].b);
}

TEST_P(BlockProcessing, EventsAtOrPastTheEndAreNotAppliedAndNothingRendersPastIt) {
    wake();
    const float sentinel = kvhost::ProcessorInstance::sentinel();
    auto out = instance->buffer(PIN_AUDIO_OUT);
    Events e;
    // Times 8, 9 and 1000 all lie at or past the end of an 8-sample block. They split nothing,
    // call no pinsUpdated, and leave the level unapplied.
    e.value(8, PIN_LEVEL, 1.0f).value(9, PIN_LEVEL, 2.0f).value(1000, PIN_LEVEL, 3.0f);
    run(8, e);
    EXPECT_EQ((Records{{0, 8, 1}}), routines());
    EXPECT_TRUE(updates().empty());
    // Every sample from 8 on must still hold the sentinel, which shows that processing wrote only
    // the 8 requested samples.
    for (size_t i = 8; i < out.size(); ++i) ASSERT_TRUE(kvhost::ProcessorInstance::isSentinel(out[i])) << i;
    (void)sentinel;
}

TEST_P(BlockProcessing, AnEarlierTimeAfterALaterOneCountsAsTheCurrentPosition) {
    wake();
    Events e;
    // The switch event at time 2 follows an event at 6, so it is taken at 6 and joins that batch.
    // The pieces become 0–6, 6–7 and 7–8, and the batch at 6 carries both flags.
    e.value(6, PIN_LEVEL, 1.0f).value(2, PIN_SWITCH, int32_t{1}).value(7, PIN_LEVEL, 2.0f);
    run(8, e);
    EXPECT_EQ((Records{{0, 6, 0}, {6, 1, 0}, {7, 1, 1}}), routines());
    const Records u = updates();
    ASSERT_EQ(2u, u.size());
    EXPECT_EQ((1 << PIN_LEVEL) | (1 << PIN_SWITCH), u[0].b) << "the late event joins the batch at 6";
}

TEST_P(BlockProcessing, OnlyValueAndStreamingBatchesCallPinsUpdated) {
    wake();
    const uint8_t noteOn[3] = {0x90, 60, 100};
    struct Case {
        const char* what;
        int32_t kind;
        int32_t pin;
        bool updates;
    };
    const Case cases[] = {
        {"MIDI", mp::EVENT_MIDI, PIN_MIDI_IN, false},
        {"graph start", mp::EVENT_GRAPH_START, -1, false},
        {"unknown kind", 250, PIN_LEVEL, false},
        {"value to an unknown pin", mp::EVENT_PIN_VALUE, 77, true},
        {"stream stop to an unknown pin", mp::EVENT_STREAM_STOP, 77, true},
        {"stream start", mp::EVENT_STREAM_START, PIN_AUDIO_IN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls are cleared for each case, so the counts below cover that case's block alone.
        host().clearCalls();
        Events e;
        // Every case puts one event at sample 3 with the three note-on bytes as its payload.
        // Whatever its kind, it splits the 8-sample block into 3 and 5 samples, but only value and
        // stream events call pinsUpdated, even when they target the unknown pin 77.
        e.add(3, c.kind, c.pin, noteOn, 3);
        run(8, e);
        EXPECT_EQ(c.updates ? 1u : 0u, updates().size());
        EXPECT_EQ((Records{{0, 3, 0}, {3, 5, 1}}), routines()) << "every batch splits the block";
    }
}

// Events at the first and the last sample, each alone in its batch, then a
// block without events: the pieces, the flags each batch sees, and the samples.
TEST_P(BlockProcessing, EventsAtTheFirstAndLastSampleThenABlockWithoutEvents) {
    wake();
    auto in = instance->buffer(PIN_AUDIO_IN);
    auto out = instance->buffer(PIN_AUDIO_OUT);
    // Input samples of i + 0.5 are distinct and nonzero, so routine A's copy can be checked sample
    // by sample.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) + 0.5f;
    Events e;
    // Events at the first sample and at the last (7) of an 8-sample block give pieces of 7 and 1
    // samples, each batch holding one pin's flag.
    e.value(0, PIN_LEVEL, 1.0f).value(7, PIN_SWITCH, int32_t{1});
    run(8, e);
    EXPECT_EQ((Records{{0, 7, 0}, {7, 1, 1}}), routines());
    Records u = updates();
    ASSERT_EQ(2u, u.size());
    EXPECT_EQ(0, u[0].a);
    EXPECT_EQ(1 << PIN_LEVEL, u[0].b);
    EXPECT_EQ(7, u[1].a);
    EXPECT_EQ(1 << PIN_SWITCH, u[1].b) << "the level's flag was cleared after its batch";

    host().clearCalls();
    Events none;
    // A shorter 6-sample block with no events is one piece from 0. Samples 0–5 are copied from the
    // input and samples from 6 on keep the sentinel.
    run(6, none);
    EXPECT_EQ((Records{{0, 6, 1}}), routines()) << "starts at 0 again, at the block end";
    EXPECT_TRUE(updates().empty());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(in[i], out[i]) << i;
    for (size_t i = 6; i < out.size(); ++i) ASSERT_TRUE(kvhost::ProcessorInstance::isSentinel(out[i])) << i;
}

// A routine selected in pinsUpdated while awake renders from that batch on,
// in this block and the next.
TEST_P(BlockProcessing, ARoutineSelectedInPinsUpdatedRendersFromItsBatchOn) {
    wake();
    auto in = instance->buffer(PIN_AUDIO_IN);
    auto out = instance->buffer(PIN_AUDIO_OUT);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) + 0.5f;
    Events e;
    // Level −2 at 0, routine B at 3 and routine A at 5 give pieces 0–3, 3–5 and 5–8. The expected
    // output shows samples 3 and 4 holding −2.0 (routine B) and the rest the input plus 0.5
    // offsets (routine A).
    e.value(0, PIN_LEVEL, -2.0f).command(3, COMMAND_ROUTINE_B).command(5, COMMAND_ROUTINE_A);
    run(8, e);
    EXPECT_EQ((Records{{0, 3, 0}, {3, 2, 0}, {5, 3, 1}}), routines());
    const float expected[8] = {0.5f, 1.5f, 2.5f, -2.0f, -2.0f, 5.5f, 6.5f, 7.5f};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], out[i]) << i;

    Events b;
    b.command(0, COMMAND_ROUTINE_B);
    // Routine B is selected again at 0 of the next block. The following eventless block still
    // writes −2.0 everywhere, so the selection persists across blocks.
    run(8, b);
    Events none;
    run(8, none);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(-2.0f, out[i]) << i;
}

TEST_P(BlockProcessing, SleepCountdownRendersThenAsksToSleepAtTheBlockEnd) {
    Events select;
    select.command(0, COMMAND_ROUTINE_A);
    // Without wake the module's countdown is 0, so this block renders no piece and makes exactly
    // one sleep request.
    run(32, select);
    EXPECT_TRUE(routines().empty()) << "a module whose countdown is 0 renders nothing";
    EXPECT_EQ(1, sleepRequests());

    host().clearCalls();
    Events e;
    // Level 10 with SET_COUNTDOWN at the same time gives one 10-sample piece of the 32. The module
    // then asks to sleep once at the block end.
    e.value(0, PIN_LEVEL, 10.0f).command(0, COMMAND_SET_COUNTDOWN);
    run(32, e);
    EXPECT_EQ((Records{{0, 10, 1}}), routines());
    EXPECT_EQ(1, sleepRequests());
}

TEST_P(BlockProcessing, ACountdownRunningOutBeforeAnEventRendersTheWholePiece) {
    Events select;
    select.command(0, COMMAND_ROUTINE_A);
    run(8, select);
    host().clearCalls();

    Events e;
    // The stream start at 4 splits the 16-sample block into pieces of 4 and 12 samples. No sleep
    // request follows because the stream start wakes the module.
    e.streamStart(4, PIN_AUDIO_IN);
    run(16, e);
    EXPECT_EQ((Records{{0, 4, 0}, {4, 12, 1}}), routines()) << "the stream start wakes the module";
    EXPECT_EQ(0, sleepRequests());
}

TEST_P(BlockProcessing, StreamStopOnAStoppedInputStillKeepsTheModuleAwakeOneSample) {
    Events e;
    // A stream stop on an input that never started still lifts the countdown from 0 to 1, yet
    // reports no streaming change.
    e.streamStop(0, PIN_AUDIO_IN).command(0, COMMAND_REPORT_STATE);
    run(8, e);
    const Records state = reports(host(), REPORT_STATE);
    ASSERT_EQ(1u, state.size());
    EXPECT_EQ(1, state[0].a) << "countdown raised from 0 to 1";
    EXPECT_TRUE(reports(host(), REPORT_STREAMING).empty()) << "no streaming change";
}

TEST_P(BlockProcessing, MarkingAnOutputNotStreamingRefillsTheCountdownAndAlwaysReports) {
    Events e;
    // Stream-off at 0 refills the countdown to the block size of 64, and the report at 1 sees 63.
    // The host still receives one PinStreaming call for the output with value 0 at position 0,
    // although the streaming state is unchanged.
    e.command(0, COMMAND_STREAM_OFF).command(1, COMMAND_REPORT_STATE);
    run(8, e);
    const Records state = reports(host(), REPORT_STATE);
    ASSERT_EQ(1u, state.size());
    EXPECT_EQ(64 - 1, state[0].a) << "block size, less the sample rendered before the report";
    const auto streaming = host().callsOf(kvhost::CallKind::PinStreaming);
    ASSERT_EQ(1u, streaming.size());
    EXPECT_EQ(PIN_AUDIO_OUT, streaming[0].pin);
    EXPECT_EQ(0, streaming[0].value);
    EXPECT_EQ(0, streaming[0].position);
    EXPECT_TRUE(reports(host(), REPORT_STREAMING).empty()) << "the state did not change";
}

TEST_P(BlockProcessing, ForcedSleepOverridesStreamingAndNeverSleepOverridesSilence) {
    wake();
    Events force;
    force.command(0, COMMAND_FORCE_SLEEP);
    // Forced sleep wins over a streaming output: no piece renders and one sleep request follows.
    run(16, force);
    EXPECT_TRUE(routines().empty());
    EXPECT_EQ(1, sleepRequests()) << "asleep although the output streams";

    host().clearCalls();
    Events never;
    // Never-sleep followed by stream-off keeps the module awake over two further 16-sample blocks;
    // the last routine record is the full 16-sample piece.
    never.command(0, COMMAND_NEVER_SLEEP).command(1, COMMAND_STREAM_OFF);
    run(16, never);
    Events none;
    run(16, none);
    EXPECT_EQ(0, sleepRequests()) << "awake although nothing streams";
    const Records r = routines();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ((ProbeRecord{0, 16, 1}), r.back());
}

TEST_P(BlockProcessing, SelectingARoutineWhileSleepyChangesOnlyThePendingRoutine) {
    Events e;
    // Routine B chosen at 0, while the module counts down to sleep, stays pending. The report at 1
    // still shows the old routine, and the one at 3, after stream-on at 2 wakes the module, shows
    // B installed.
    e.command(0, COMMAND_ROUTINE_B)
        .command(1, COMMAND_REPORT_STATE)
        .command(2, COMMAND_STREAM_ON)
        .command(3, COMMAND_REPORT_STATE);
    run(8, e);
    const Records state = reports(host(), REPORT_STATE);
    ASSERT_EQ(2u, state.size());
    EXPECT_EQ(0, state[0].c) << "still counting down to sleep";
    EXPECT_EQ(2, state[1].c) << "routine B installed on waking";
    EXPECT_EQ(-1, state[0].b) << "automatic sleep mode";
}

TEST_P(BlockProcessing, ProcessingRunsWithFlushToZeroAndRestoresTheCaller) {
    // MXCSR is read before and after, so processing must restore the caller's floating-point
    // modes. The probe's report carries the modes in effect during processing.
    const unsigned before = _mm_getcsr();
    Events e;
    e.command(0, COMMAND_REPORT_FP);
    run(8, e);
    EXPECT_EQ(before, _mm_getcsr());
    const Records fp = reports(host(), REPORT_FP_MODES);
    ASSERT_EQ(1u, fp.size());
    EXPECT_EQ(0x8040, fp[0].a);
}

// Each test runs once per base, and the lambda names the two instances Current and Older in the
// test output.
INSTANTIATE_TEST_SUITE_P(BothBases, BlockProcessing, testing::Values(u"Probe2", u"ProbeLegacy"), [](const auto& info) {
    return std::u16string(info.param) == u"Probe2" ? "Current" : "Older";
});

// The older base is also driven through processBlockLegacy, with the same pieces.
TEST(BlockProcessingLegacyEntry, ProcessBlockLegacySplitsLikeProcessBlock) {
    kvhost::InstanceOptions options;
    // legacyProcess makes processRaw drive the older base through processBlockLegacy instead of
    // processBlock.
    options.legacyProcess = true;
    auto instance = create(u"ProbeLegacy", options);
    Events wake;
    wake.command(0, COMMAND_ROUTINE_A).command(1, COMMAND_STREAM_ON);
    instance->processRaw(8, wake.list());
    instance->host().clearCalls();
    Events e;
    // Two level events at 0 form one batch and the one at 5 another, giving the same 5- and
    // 3-sample pieces as processBlock.
    e.value(0, PIN_LEVEL, 1.0f).value(0, PIN_LEVEL, 2.0f).value(5, PIN_LEVEL, 3.0f);
    instance->processRaw(8, e.list());
    EXPECT_EQ((Records{{0, 5, 0}, {5, 3, 1}}), reports(instance->host(), REPORT_ROUTINE));
    const Records u = reports(instance->host(), REPORT_PINS_UPDATED);
    ASSERT_EQ(2u, u.size());
    EXPECT_EQ(0, u[0].a);
    EXPECT_EQ(5, u[1].a) << "blockPosition is the batch time";
}

}  // namespace
