// AudioPlayer through SamplerModules.kvx: speed from pitch and data rate,
// forward and reverse play, the start index, stop, position reports, and
// data or pitch values that must not break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/ModuleFixture.h"

namespace {

using namespace kvtest;

// Module set loaded by name; both makePlayer and the blob test create their AudioPlayer instances
// from it.
const ModuleSet sampler("SamplerModules");

// AudioPlayer's pins, by their described names.
const int32_t SAMPLES = kvtest::describedPin("SamplerModules", "AudioPlayer", "Samples");
const int32_t GATE = kvtest::describedPin("SamplerModules", "AudioPlayer", "Gate");
const int32_t PITCH = kvtest::describedPin("SamplerModules", "AudioPlayer", "Pitch");
const int32_t REVERSE = kvtest::describedPin("SamplerModules", "AudioPlayer", "Reverse");
const int32_t START_INDEX = kvtest::describedPin("SamplerModules", "AudioPlayer", "StartIndex");
const int32_t DATA_RATE = kvtest::describedPin("SamplerModules", "AudioPlayer", "DataRateHz");
const int32_t STOP = kvtest::describedPin("SamplerModules", "AudioPlayer", "Stop");
const int32_t AUDIO_OUT = kvtest::describedPin("SamplerModules", "AudioPlayer", "AudioOut");
const int32_t PLAY_POSITION = kvtest::describedPin("SamplerModules", "AudioPlayer", "PlayPosition");

// Host sample rate passed to create(). The first test shows that a data rate equal to it gives
// unit speed, and at this rate the position test expects a report every 1470 samples.
constexpr float RATE = 44100.0f;

// Builds a player with its samples already loaded as a blob and the data rate already set. The
// first test shows that the default rate of 0 plays at unit speed, as 1 and RATE do.
std::unique_ptr<kvhost::ProcessorInstance> makePlayer(const std::vector<float>& samples, float dataRate = 0.0f) {
    auto m = sampler.create(u"AudioPlayer", {RATE});
    const auto bytes = blobOf(samples);
    m->setBlob(SAMPLES, bytes);
    m->setFloat(DATA_RATE, dataRate);
    return m;
}

// A sine plus a small linear term, so that neighbouring values differ and exact comparisons catch
// an off-by-one read. For example, k = 0 gives 0 and k = 1 gives sin(0.37) + 0.01.
std::vector<float> distinctSamples(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) v[static_cast<size_t>(k)] = std::sin(0.37f * static_cast<float>(k)) + 0.01f * k;
    return v;
}

TEST(AudioPlayer, UnitSpeedReproducesTheSamples) {
    const auto data = distinctSamples(100);
    // Each of these data rates must give unit speed, so the output is the data copied sample for
    // sample.
    for (float dataRate : {0.0f, 1.0f, RATE}) {
        SCOPED_TRACE(dataRate);
        auto m = makePlayer(data, dataRate);
        // The gate stays high until 300, but the output falls to zero at 110, once the 100 samples
        // are used up.
        m->setAudioSignal(GATE, gateSignal(320, {{10, 300}}));
        m->render(320);
        const auto& out = m->output(AUDIO_OUT);
        for (int64_t i = 0; i < 10; ++i) ASSERT_EQ(0.0f, out[i]) << i;
        for (int64_t k = 0; k < 100; ++k) ASSERT_EQ(data[k], out[10 + k]) << k;
        for (int64_t i = 110; i < 320; ++i) ASSERT_EQ(0.0f, out[i]) << i;
        // Only the last two reports are checked: the stream starts at the gate's rising edge and
        // ends at the first output sample past the data.
        const auto reports = streamingReports(*m, AUDIO_OUT, -1, Calls::All);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ((StreamingReport{10, true}), reports[reports.size() - 2]);
        EXPECT_EQ((StreamingReport{110, false}), reports.back()) << "the first sample past the data ends the stream";
    }
}

TEST(AudioPlayer, PitchAndDataRateSetTheSpeed) {
    struct Case {
        float pitch, dataRate;
        double speed;
    };
    // The cases imply speed = 2^(10 * pitch) * dataRate / RATE, with a rate of 0 counting as RATE.
    // For example, 0.1 at 88200 Hz gives 2 * 2 = 4.
    const Case cases[] = {
        {0.1f, 0.0f, 2.0},                  // +1 V: an octave up
        {-0.1f, 0.0f, 0.5000114440917969},  // -1 V: fastExp2(-1)
        {0.0f, 22050.0f, 0.5},              // recorded at half the host rate
        {0.1f, 88200.0f, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " V/10 at " << c.dataRate << " Hz");
        // At the fastest case, speed 4, 640 outputs read up to about position 2560, which stays
        // inside the 3000-sample ramp.
        auto m = makePlayer(ramp(3000), c.dataRate);
        m->setAudioConstant(PITCH, c.pitch);
        m->setAudioSignal(GATE, gateSignal(640, {{0, 640}}));
        m->render(640);
        const auto& out = m->output(AUDIO_OUT);
        // On a ramp the output is the read position (past the first sample,
        // where the missing left neighbour repeats sample 0).
        for (int64_t i = 4; i < 640; ++i) ASSERT_NEAR(c.speed * i, out[i], 2e-3) << i;
    }
}

TEST(AudioPlayer, FractionalPositionsStayExactFarIntoLongData) {
    // Past 2^22 samples a float position has steps of 0.5; the fraction must
    // come from the double position. A ramp of slope 0.25 starting there,
    // played at a quarter speed, rises by 1/16 per output sample.
    constexpr int32_t FAR = (1 << 22) + 3;
    // Samples before FAR are zero, so only reads taken from the ramp region can match the expected
    // values.
    std::vector<float> data(FAR + 400, 0.0f);
    for (int32_t k = FAR; k < static_cast<int32_t>(data.size()); ++k) data[k] = 0.25f * (k - FAR);
    // 11025 / 44100 gives a quarter speed. Output i reads position FAR + i/4, where the ramp value
    // is 0.25 * i/4 = i/16.
    auto m = makePlayer(data, 11025.0f);
    m->setInt(START_INDEX, FAR);
    m->setAudioSignal(GATE, gateSignal(256, {{0, 256}}));
    m->render(256);
    const auto& out = m->output(AUDIO_OUT);
    // The first 8 outputs are skipped, and the tolerance of 1e-4 is far below the 0.5 step that a
    // float position would give here.
    for (int64_t i = 8; i < 256; ++i) ASSERT_NEAR(i / 16.0, out[i], 1e-4) << i;
}

// With start index 3, reverse play covers samples 9 down to 3, which is 7 samples at outputs 5
// through 11. The stream ends at output 12.
TEST(AudioPlayer, ReversePlaysFromTheLastSampleDownToTheStartIndex) {
    std::vector<float> data(10);
    for (int k = 0; k < 10; ++k) data[k] = 10.0f * k + 1.0f;
    auto m = makePlayer(data);
    m->setBool(REVERSE, true);
    m->setInt(START_INDEX, 3);
    m->setAudioSignal(GATE, gateSignal(64, {{5, 64}}));
    m->render(64);
    const auto& out = m->output(AUDIO_OUT);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(data[9 - k], out[5 + k]) << k;
    for (int64_t i = 12; i < 64; ++i) ASSERT_EQ(0.0f, out[i]) << "below the start index: " << i;
    const auto reports = streamingReports(*m, AUDIO_OUT, -1, Calls::All);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ((StreamingReport{12, false}), reports.back());
    const auto positions = valuesSent<int32_t>(*m, PLAY_POSITION);
    ASSERT_GE(positions.size(), 2u);
    // The second-last report comes from the rising edge at output 5. It gives index 9 because
    // reverse play begins at the last sample.
    EXPECT_EQ((Timed<int32_t>{5, 9}), positions[positions.size() - 2]) << "the rising edge reports the start";
    EXPECT_EQ((Timed<int32_t>{12, 3}), positions.back()) << "the end reports the last sample played";
}

TEST(AudioPlayer, RisingGateRestartsOnlyWhenTheStartLiesBeforeTheLastSample) {
    struct Case {
        int32_t startIndex;
        std::vector<float> expected;  // output at samples 10, 11, 12
    };
    // Samples k + 1; the first note leaves the position at 5.
    const Case cases[] = {
        {8, {9.0f, 10.0f, 0.0f}},
        {9, {0.0f, 0.0f, 0.0f}},   // start at the last sample: position 5 kept, below the start
        {20, {0.0f, 0.0f, 0.0f}},  // start beyond the end: likewise
    };
    // Sample k holds k + 1, so each output value shows which index was read, and 0 means silence.
    std::vector<float> data(10);
    for (int k = 0; k < 10; ++k) data[k] = k + 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startIndex);
        auto m = makePlayer(data);
        // The first note, outputs 0 to 4, plays samples 0 to 4. The second note starts at output
        // 10.
        m->setAudioSignal(GATE, gateSignal(64, {{0, 5}, {10, 13}}));
        // The start index changes at output 8, between the two notes, so the first note always
        // starts from index 0.
        m->setInt(START_INDEX, c.startIndex, 8);
        m->render(64);
        const auto& out = m->output(AUDIO_OUT);
        // Checks that the first note really advanced to sample 4 (value 5) before the second
        // rising edge.
        EXPECT_EQ(5.0f, out[4]);
        EXPECT_EQ(c.expected, std::vector<float>(out.begin() + 10, out.begin() + 13));
    }
}

TEST(AudioPlayer, PositionIsReportedEveryIntervalAndWhenPlayStops) {
    // 44100 Hz: a report every (int)(44100 * 0.033333335 + 0.5) = 1470 played samples.
    auto m = makePlayer(ramp(5000));
    m->setAudioSignal(GATE, gateSignal(4096, {{0, 4000}}));
    m->render(4096);
    const std::vector<Timed<int32_t>> expected = {
        {0, 0},        // processing starts: the output publishes its value
        {1469, 1469},  // 1470th sample played
        {2939, 2939},
        {4000, 3999},  // the gate falls: the last position played
    };
    EXPECT_EQ(expected, valuesSent<int32_t>(*m, PLAY_POSITION));
}

TEST(AudioPlayer, StopSilencesAtOnceAndReleasingItResumes) {
    auto m = makePlayer(ramp(1000));
    m->setAudioSignal(GATE, gateSignal(192, {{0, 192}}));
    // Stop is held from output 50 until output 100 while the gate stays high.
    m->setBool(STOP, true, 50);
    m->setBool(STOP, false, 100);
    m->render(192);
    const auto& out = m->output(AUDIO_OUT);
    // On a ramp the output equals the read index. Output 49 shows that play was still normal just
    // before Stop.
    EXPECT_EQ(49.0f, out[49]);
    for (int64_t i = 50; i < 100; ++i) ASSERT_EQ(0.0f, out[i]) << i;
    EXPECT_EQ(50.0f, out[100]) << "the gate is still high: play goes on where it stopped";
    EXPECT_EQ(51.0f, out[101]);
    const auto positions = valuesSent<int32_t>(*m, PLAY_POSITION);
    // Stop reports the last position played (49) and ends the stream at 50. Releasing it restarts
    // the stream at 100.
    EXPECT_NE(positions.end(), std::find(positions.begin(), positions.end(), Timed<int32_t>{50, 49}));
    const auto reports = streamingReports(*m, AUDIO_OUT, -1, Calls::All);
    EXPECT_NE(reports.end(), std::find(reports.begin(), reports.end(), StreamingReport{50, false}));
    EXPECT_NE(reports.end(), std::find(reports.begin(), reports.end(), StreamingReport{100, true}));
}

TEST(AudioPlayer, UnusableBlobsAreSilent) {
    // None of these sizes is a positive multiple of the 4-byte float size: one is empty and the
    // others are not whole floats.
    for (size_t bytes : {0u, 6u, 7u}) {
        SCOPED_TRACE(bytes);
        auto m = sampler.create(u"AudioPlayer", {RATE});
        const std::vector<uint8_t> blob(bytes, 0x3f);
        m->setBlob(SAMPLES, blob);
        m->setAudioSignal(GATE, gateSignal(128, {{3, 128}}));
        m->setBool(STOP, true, 20);
        m->setBool(STOP, false, 40);  // without samples: changes nothing
        m->render(128);
        for (float v : m->output(AUDIO_OUT)) ASSERT_EQ(0.0f, v);
        const auto reports = streamingReports(*m, AUDIO_OUT, -1, Calls::All);
        ASSERT_FALSE(reports.empty());
        // Even though Gate and Stop change, the stream must end in the not-streaming state.
        EXPECT_FALSE(reports.back().streaming);
    }
}

TEST(AudioPlayer, NanPitchHoldsThePositionForThatSampleOnly) {
    auto m = makePlayer(ramp(100));
    std::vector<float> pitch(64, 0.0f);
    // Only sample 3 of the pitch signal is NaN, and every other sample is 0, which gives unit
    // speed.
    pitch[3] = std::nanf("");
    m->setAudioSignal(PITCH, pitch);
    m->setAudioSignal(GATE, gateSignal(64, {{0, 64}}));
    m->render(64);
    const auto& out = m->output(AUDIO_OUT);
    // Output 4 repeats value 3 because the NaN sample adds no advance. Unit speed then resumes
    // from there.
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3, 3, 4, 5}), std::vector<float>(out.begin(), out.begin() + 7));
}

TEST(AudioPlayer, ExtremeSpeedsLeaveTheDataWithoutReadingOutsideIt) {
    // 200 V at a huge data rate: the speed overflows float; play leaves the data
    // after one sample in either direction, and a later note plays normally.
    std::vector<float> data(100);
    for (int k = 0; k < 100; ++k) data[k] = k + 1.0f;
    // With a data rate near the float maximum and a pitch of 20 (200 V), the speed factor far
    // exceeds float range.
    auto m = makePlayer(data, 3e38f);
    std::vector<float> pitch(256, 20.0f);
    for (size_t i = 192; i < 256; ++i) pitch[i] = 0.0f;
    m->setAudioSignal(PITCH, pitch);
    // There are four short notes. Reverse turns on at 60 for the note at 64 and off at 120 for the
    // note at 128. The data rate returns to 0 at 180, and the pitch is 0 from 192, so the last
    // note plays at unit speed.
    m->setAudioSignal(GATE, gateSignal(256, {{0, 10}, {64, 70}, {128, 130}, {192, 194}}));
    m->setBool(REVERSE, true, 60);
    m->setBool(REVERSE, false, 120);
    m->setFloat(DATA_RATE, 0.0f, 180);
    m->render(256);
    const auto& out = m->output(AUDIO_OUT);
    // No output may be NaN or infinite, even at the overflowing speed.
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    // Each extreme note plays one sample (index 0 forward, index 99 in reverse) and is then silent
    // for the rest of its gate.
    EXPECT_EQ((std::vector<float>{1, 0}), std::vector<float>(out.begin(), out.begin() + 2));
    EXPECT_EQ((std::vector<float>{100, 0}), std::vector<float>(out.begin() + 64, out.begin() + 66))
        << "reverse starts at the last sample";
    EXPECT_EQ((std::vector<float>{1, 0}), std::vector<float>(out.begin() + 128, out.begin() + 130));
    EXPECT_EQ((std::vector<float>{1, 2}), std::vector<float>(out.begin() + 192, out.begin() + 194))
        << "normal speed again";
}

}  // namespace
