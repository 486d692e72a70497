// SampleOsc2 through SamplerModules.kvx: one-shot play either way, loops that
// wrap, cross-fade or ping-pong, release out of a loop, streaming reports per
// note, and indices or speeds that must not break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "tests/support/ModuleFixture.h"

namespace {

using namespace kvtest;

// Every SampleOsc2 under test is created from this module set, either through makeOsc or directly
// as in the long-data test.
const ModuleSet sampler("SamplerModules");

// SampleOsc2's pins, by their described names.
const int32_t SAMPLES = kvtest::describedPin("SamplerModules", "SampleOsc2", "Samples");
const int32_t GATE = kvtest::describedPin("SamplerModules", "SampleOsc2", "Gate");
const int32_t PITCH = kvtest::describedPin("SamplerModules", "SampleOsc2", "Pitch");
const int32_t DATA_RATE = kvtest::describedPin("SamplerModules", "SampleOsc2", "DataRateHz");
const int32_t START_INDEX = kvtest::describedPin("SamplerModules", "SampleOsc2", "StartIndex");
const int32_t END_INDEX = kvtest::describedPin("SamplerModules", "SampleOsc2", "EndIndex");
const int32_t LOOP_START = kvtest::describedPin("SamplerModules", "SampleOsc2", "LoopStartIndex");
const int32_t LOOP_END = kvtest::describedPin("SamplerModules", "SampleOsc2", "LoopEndIndex");
const int32_t CROSS_FADE = kvtest::describedPin("SamplerModules", "SampleOsc2", "CrossFade");
const int32_t LOOP_MODE = kvtest::describedPin("SamplerModules", "SampleOsc2", "LoopMode");
const int32_t PING_PONG = kvtest::describedPin("SamplerModules", "SampleOsc2", "PingPong");
const int32_t ON_OFF = kvtest::describedPin("SamplerModules", "SampleOsc2", "OnOff");
const int32_t AUDIO_OUT = kvtest::describedPin("SamplerModules", "SampleOsc2", "AudioOut");

// Values for the LoopMode pin. The loop test also passes 7 and expects it to loop exactly like
// FOREVER.
constexpr int32_t ONE_SHOT = 0, FOREVER = 1, UNTIL_RELEASE = 2;

// Settings that makeOsc writes to a fresh SampleOsc2. The defaults are a one-shot over the whole
// 400-sample ramp, with no loop and no cross-fade.
struct Voice {
    int32_t samples = 400;  // a ramp: the output at an integer position is the position
    // An end of -1 plays to the last sample: the one-shot case 390..-1 expects 390 through 399.
    int32_t start = 0, end = -1, loopStart = 0, loopEnd = -1;
    float crossFade = 0.0f;
    int32_t loopMode = ONE_SHOT;
    bool pingPong = false;
    // 0 leaves the speed at the host's rate; the speed test treats 0 and -5 alike.
    float dataRate = 0.0f;
};

// Writes every Voice field to its pin before any render, so each test sets only the fields it
// cares about. The caller adds the gate signal, and the pitch where needed, before rendering.
std::unique_ptr<kvhost::ProcessorInstance> makeOsc(const Voice& v) {
    auto m = sampler.create(u"SampleOsc2");
    const auto bytes = blobOf(ramp(v.samples));
    m->setBlob(SAMPLES, bytes);
    m->setFloat(DATA_RATE, v.dataRate);
    m->setInt(START_INDEX, v.start);
    m->setInt(END_INDEX, v.end);
    m->setInt(LOOP_START, v.loopStart);
    m->setInt(LOOP_END, v.loopEnd);
    m->setFloat(CROSS_FADE, v.crossFade);
    m->setInt(LOOP_MODE, v.loopMode);
    m->setBool(PING_PONG, v.pingPong);
    return m;
}

// The caller keeps from + count within v, because the iterators are not checked.
std::vector<float> slice(const std::vector<float>& v, size_t from, size_t count) {
    return std::vector<float>(v.begin() + from, v.begin() + from + count);
}

TEST(SampleOsc2, OneShotPlaysFromStartToEndEitherWay) {
    struct Case {
        int32_t start, end;
        float first, last;
        int32_t step;
    };
    // Forward 10..20, backward 20..10 with step -1, and 390 to an end of -1, which stops at the
    // ramp's last sample 399.
    const Case cases[] = {{10, 20, 10, 20, 1}, {20, 10, 20, 10, -1}, {390, -1, 390, 399, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
        Voice v;
        v.start = c.start;
        v.end = c.end;
        auto m = makeOsc(v);
        m->setAudioSignal(GATE, gateSignal(128, {{0, 128}}));
        m->render(128);
        const auto& out = m->output(AUDIO_OUT);
        // For example, 20 to 10 gives |10 - 20| + 1 = 11 samples. Every output after them must be
        // silence.
        const int32_t length = static_cast<int32_t>(std::fabs(c.last - c.first)) + 1;
        for (int32_t i = 0; i < length; ++i) ASSERT_EQ(c.first + c.step * i, out[i]) << i;
        for (size_t i = length; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << i;
        EXPECT_EQ((StreamingReport{64, false}), streamingReports(*m, AUDIO_OUT, -1, Calls::All).back())
            << "the end of the voice is reported at the end of its block";
    }
}

// Start 95, so output sample i reads position 95 + i. Sample 103 reaches 198, and after 199 comes
// 101. The loop repeats every 99 samples (103 + 99 = 202), and it goes on after the gate falls at
// 150.
TEST(SampleOsc2, LoopsWrapFromTheLoopEndToTheLoopStart) {
    // The loop end stands for the loop start: 198, 199, then 101.
    for (int32_t mode : {FOREVER, 7}) {
        SCOPED_TRACE(mode);
        Voice v;
        v.start = 95;
        v.loopStart = 100;
        v.loopEnd = 199;
        v.loopMode = mode;
        auto m = makeOsc(v);
        m->setAudioSignal(GATE, gateSignal(512, {{0, 150}}));
        m->render(512);
        const auto& out = m->output(AUDIO_OUT);
        EXPECT_EQ((std::vector<float>{95, 96}), slice(out, 0, 2));
        EXPECT_EQ((std::vector<float>{198, 199, 101, 102}), slice(out, 103, 4));
        EXPECT_EQ((std::vector<float>{198, 199, 101, 102}), slice(out, 202, 4)) << "and on after the gate falls";
    }
}

TEST(SampleOsc2, CrossFadeBlendsTheMaterialBeforeTheLoopStartIn) {
    // Loop 100..199 (length 99) with cross-fade 0.1: 9.9 samples of fade. From
    // position 190 on the output blends in the data 99 positions lower, reaching
    // it fully at 199, so the wrap to 101 continues without a jump.
    Voice v;
    v.start = 180;
    v.loopStart = 100;
    v.loopEnd = 199;
    v.crossFade = 0.1f;
    v.loopMode = FOREVER;
    auto m = makeOsc(v);
    m->setAudioSignal(GATE, gateSignal(128, {{0, 128}}));
    m->render(128);
    const auto& out = m->output(AUDIO_OUT);
    for (int32_t p = 180; p <= 189; ++p) EXPECT_EQ(static_cast<float>(p), out[p - 180]) << "before the fade: " << p;
    for (int32_t p = 190; p <= 199; ++p) {
        // w rises linearly to 1 over the 9.9-sample fade. At p = 195, w = 1 - 4/9.9 ≈ 0.596, and
        // the expected value is 195 - 99w ≈ 136.0.
        const double w = 1.0 - (199 - p) / 9.9;
        EXPECT_NEAR(w * (p - 99) + (1.0 - w) * p, out[p - 180], 1e-3) << p;
    }
    EXPECT_EQ(100.0f, out[19]) << "fully the loop start at the loop end";
    EXPECT_EQ(101.0f, out[20]);
    EXPECT_EQ(102.0f, out[21]);
}

TEST(SampleOsc2, PingPongReflectsAtBothLoopEnds) {
    struct Case {
        float dataRate;  // 72000 at 48000 Hz: speed 1.5
        int32_t start;
        std::vector<float> expected;
        size_t at;
    };
    // Case two: 199 is reached at sample 4, and the position then falls by one per sample to 100
    // at sample 103, so samples 101..105 read 102, 101, 100, 101, 102.
    const Case cases[] = {
        {0.0f, 195, {195, 196, 197, 198, 199, 198, 197}, 0},
        {0.0f, 195, {102, 101, 100, 101, 102}, 101},                  // down to the loop start and up again
        {72000.0f, 194, {194, 195.5f, 197, 198.5f, 198, 196.5f}, 0},  // 198.5 + 1.5 = 200 reflects to 198
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "data rate " << c.dataRate << " at " << c.at);
        for (float crossFade : {0.0f, 0.5f}) {  // no cross-fade with ping-pong
            Voice v;
            v.start = c.start;
            v.loopStart = 100;
            v.loopEnd = 199;
            v.loopMode = FOREVER;
            v.pingPong = true;
            v.crossFade = crossFade;
            v.dataRate = c.dataRate;
            auto m = makeOsc(v);
            m->setAudioSignal(GATE, gateSignal(256, {{0, 256}}));
            m->render(256);
            const auto got = slice(m->output(AUDIO_OUT), c.at, c.expected.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(c.expected[i], got[i], 1e-4) << i;
        }
    }
}

// Gate falling while the position is outside 190..199 leaves the loop at once. Falling inside it
// finishes the fading pass and the wrap first.
TEST(SampleOsc2, ReleaseLeavesTheLoopAtOnceOrAfterTheFadingPass) {
    // Loop 100..199 with 9.9 samples of fade, start 100, end 300.
    struct Case {
        int64_t gateOff;  // sample of the falling gate; the position there is 100 + gateOff
        std::vector<std::pair<size_t, float>> expected;
    };
    // Case one: the gate falls at 50 (position 150), 300 is reached at sample 200, then silence.
    // Case two: the gate falls at 95 (position 195), sample 99 reads the fully faded 100, then 101
    // and so on up to 300 at sample 299.
    const Case cases[] = {
        // Outside the fade zone: straight on from 150 to the end index.
        {50, {{50, 150}, {51, 151}, {120, 220}, {200, 300}, {201, 0}}},
        // Inside: finish the pass through the fade, wrap, then play out.
        {95, {{99, 100}, {100, 101}, {101, 102}, {299, 300}, {300, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateOff);
        Voice v;
        v.start = 100;
        v.end = 300;
        v.loopStart = 100;
        v.loopEnd = 199;
        v.crossFade = 0.1f;
        v.loopMode = UNTIL_RELEASE;
        auto m = makeOsc(v);
        m->setAudioSignal(GATE, gateSignal(384, {{0, c.gateOff}}));
        m->render(384);
        const auto& out = m->output(AUDIO_OUT);
        for (auto [i, value] : c.expected) EXPECT_EQ(value, out[i]) << i;
        // Silence is checked from the last expected index on, which is the first index after the
        // end.
        for (size_t i = c.expected.back().first; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << i;
    }
}

TEST(SampleOsc2, EveryNoteReportsTheOutputStreaming) {
    // One gate stream with two notes: the second note is reported streaming
    // at its first sample, though the gate input's stream never restarted.
    Voice v;
    v.start = 10;
    v.end = 20;
    auto m = makeOsc(v);
    m->setAudioSignal(GATE, gateSignal(256, {{0, 5}, {100, 105}}));
    m->render(256);
    const auto reports = streamingReports(*m, AUDIO_OUT, -1, Calls::All);
    // Only the last three reports are compared: the first note's end at 64, the second note's
    // start at 100, and that note's end at the 128 boundary.
    const std::vector<StreamingReport> tail(reports.end() - 3, reports.end());
    EXPECT_EQ((std::vector<StreamingReport>{{64, false}, {100, true}, {128, false}}), tail);
    EXPECT_EQ((std::vector<float>{10, 11}), slice(m->output(AUDIO_OUT), 100, 2));
}

TEST(SampleOsc2, DataRateAndPitchSetTheSpeed) {
    struct Case {
        float dataRate, pitch;
        double speed;
    };
    // Speed is the data rate over the host's 48 kHz, so 24000 gives 0.5 and sample i reads 1 +
    // 0.5i. A pitch of 0.1 doubles the speed.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0},
        {-5.0f, 0.0f, 1.0},  // zero or below: the host's rate
        {24000.0f, 0.0f, 0.5},
        {0.0f, 0.1f, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataRate << " Hz, " << c.pitch);
        Voice v;
        v.start = 1;
        v.dataRate = c.dataRate;
        auto m = makeOsc(v);
        m->setAudioConstant(PITCH, c.pitch);
        m->setAudioSignal(GATE, gateSignal(128, {{0, 128}}));
        m->render(128);
        const auto& out = m->output(AUDIO_OUT);
        for (int i = 0; i < 128; ++i) ASSERT_NEAR(1.0 + c.speed * i, out[i], 1e-3) << i;
    }
    // A NaN pitch holds the position for that sample only.
    Voice v;
    v.start = 1;
    auto m = makeOsc(v);
    std::vector<float> pitch(64, 0.0f);
    pitch[2] = std::nanf("");
    m->setAudioSignal(PITCH, pitch);
    m->setAudioSignal(GATE, gateSignal(64, {{0, 64}}));
    m->render(64);
    // Samples 0..2 read 1, 2, 3. The NaN at sample 2 keeps position 3 for sample 3, and the
    // position then moves on to 4.
    EXPECT_EQ((std::vector<float>{1, 2, 3, 3, 4}), slice(m->output(AUDIO_OUT), 0, 5));
}

TEST(SampleOsc2, FractionalPositionsStayExactFarIntoLongData) {
    // As for the audio player: past 2^22 samples the fraction comes from the
    // double position. Slope 0.25 at a quarter speed: 1/16 per output sample.
    constexpr int32_t FAR = (1 << 22) + 3;
    // Zeros up to FAR, then a slope of 0.25 per sample, so the value at FAR + k is 0.25k.
    std::vector<float> data(FAR + 400, 0.0f);
    for (int32_t k = FAR; k < static_cast<int32_t>(data.size()); ++k) data[k] = 0.25f * (k - FAR);
    auto m = sampler.create(u"SampleOsc2");
    const auto bytes = blobOf(data);
    m->setBlob(SAMPLES, bytes);
    m->setFloat(DATA_RATE, 12000.0f);  // a quarter of 48 kHz
    // Starts 8 samples into the slope, where the data is 0.25 × 8 = 2. That is the first expected
    // output.
    m->setInt(START_INDEX, FAR + 8);
    m->setAudioSignal(GATE, gateSignal(256, {{0, 256}}));
    m->render(256);
    const auto& out = m->output(AUDIO_OUT);
    for (int64_t i = 0; i < 256; ++i) ASSERT_NEAR(2.0 + i / 16.0, out[i], 1e-4) << i;
}

TEST(SampleOsc2, OnOffAndNewSamplesStopTheVoice) {
    Voice v;
    v.start = 10;
    v.loopStart = 10;
    v.loopEnd = 300;
    v.loopMode = FOREVER;
    auto m = makeOsc(v);
    m->setAudioSignal(GATE, gateSignal(512, {{0, 100}, {200, 300}, {400, 512}}));
    // Off at sample 30 and on again at 40. The voice stays silent after coming back on until the
    // gate rises again at 200.
    m->setInt(ON_OFF, 0, 30);
    m->setInt(ON_OFF, 1, 40);
    const auto other = blobOf(std::vector<float>(50, 0.25f));
    // The new blob of 50 samples at 0.25 arrives at 250, in the middle of the second note. Only
    // the third note, at 400, plays it.
    m->setBlob(SAMPLES, other, 250);
    m->render(512);
    const auto& out = m->output(AUDIO_OUT);
    EXPECT_EQ(39.0f, out[29]);
    for (size_t i = 30; i < 200; ++i) ASSERT_EQ(0.0f, out[i]) << "off, then idle until the next note: " << i;
    EXPECT_EQ(10.0f, out[200]);
    for (size_t i = 250; i < 400; ++i) ASSERT_EQ(0.0f, out[i]) << "a new blob ends the note: " << i;
    EXPECT_EQ(0.25f, out[401]);
}

TEST(SampleOsc2, IndicesNearTheIntegerLimitAndHugeSpeedsStayInsideTheData) {
    struct Case {
        int32_t end, loopEnd, loopMode;
        float pitch, dataRate;
    };
    const Case cases[] = {
        {INT_MAX, -1, ONE_SHOT, 0.0f, 0.0f},
        {-1, INT_MAX, FOREVER, 0.0f, 0.0f},
        {INT_MAX, INT_MAX, UNTIL_RELEASE, 20.0f, 3e38f},  // speed beyond float
        {-1, 200, FOREVER, 20.0f, 3e38f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end << " " << c.loopEnd << " " << c.loopMode << " " << c.pitch);
        Voice v;
        v.start = 397;
        v.end = c.end;
        v.loopEnd = c.loopEnd;
        v.loopMode = c.loopMode;
        v.crossFade = 0.5f;
        v.dataRate = c.dataRate;
        auto m = makeOsc(v);
        m->setAudioConstant(PITCH, c.pitch);
        // Two notes, so each case also restarts a voice after its first note has released or run
        // out.
        m->setAudioSignal(GATE, gateSignal(4096, {{0, 2000}, {2100, 4096}}));
        m->render(4096);
        const auto& out = m->output(AUDIO_OUT);
        EXPECT_EQ(397.0f, out[0]);
        for (float y : out) ASSERT_TRUE(std::isfinite(y));
        // The ramp holds at most 399, so any output above 500 would come from outside the data.
        for (float y : out) ASSERT_LE(std::fabs(y), 500.0f);
    }
}

}  // namespace
