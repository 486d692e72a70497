// WTOsc through SamplerModules.kvx: table bounds, frequency on both scales,
// sync, phase offset, and the running-sum average over big steps, forwards,
// backwards and across index 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/support/ModuleFixture.h"

namespace {

using namespace kvtest;

const ModuleSet sampler("SamplerModules");

// WTOsc's pins, by their described names.
const int32_t SAMPLES = kvtest::describedPin("SamplerModules", "WTOsc", "Samples");
const int32_t SYNC = kvtest::describedPin("SamplerModules", "WTOsc", "Sync");
const int32_t PITCH = kvtest::describedPin("SamplerModules", "WTOsc", "Pitch");
const int32_t SCALE = kvtest::describedPin("SamplerModules", "WTOsc", "Scale");
const int32_t PHASE = kvtest::describedPin("SamplerModules", "WTOsc", "Phase");
const int32_t START_INDEX = kvtest::describedPin("SamplerModules", "WTOsc", "StartIndex");
const int32_t END_INDEX = kvtest::describedPin("SamplerModules", "WTOsc", "EndIndex");
const int32_t ON_OFF = kvtest::describedPin("SamplerModules", "WTOsc", "OnOff");
const int32_t AUDIO_OUT = kvtest::describedPin("SamplerModules", "WTOsc", "AudioOut");

constexpr float RATE = 44100.0f;
constexpr int32_t LINEAR = 0, EXPONENTIAL = 1;

std::vector<float> sineTable(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        v[static_cast<size_t>(k)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / n));
    return v;
}

std::unique_ptr<kvhost::ProcessorInstance> makeOsc(const std::vector<float>& table, int32_t scale, float pitch,
                                                   int32_t start = 0, int32_t end = -1) {
    auto m = sampler.create(u"WTOsc", {RATE});
    const auto bytes = blobOf(table);
    m->setBlob(SAMPLES, bytes);
    m->setInt(SCALE, scale);
    m->setAudioConstant(PITCH, pitch);
    m->setInt(START_INDEX, start);
    m->setInt(END_INDEX, end);
    return m;
}

std::vector<float> run(kvhost::ProcessorInstance& m, int64_t samples) {
    m.render(samples);
    return m.output(AUDIO_OUT);
}

int64_t risingZeroCrossings(const std::vector<float>& v, size_t from, size_t to) {
    int64_t n = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f) ++n;
    return n;
}

TEST(WTOsc, NeedsATableOfAtLeastFiveSamples) {
    struct Case {
        int32_t blobSamples, start, end, onOff;
        bool plays;
    };
    const Case cases[] = {
        {4, 0, -1, 1, false},  {5, 0, -1, 1, true},    {10, 2, 5, 1, false},  // entries 2..5: four
        {10, 2, 6, 1, true},   {10, 12, -1, 1, false},                        // start beyond the data
        {10, -3, 99, 1, true},                                                // clamped to 0..9
        {10, 0, -1, 0, false},                                                // off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blobSamples << " samples, " << c.start << ".." << c.end);
        auto m = makeOsc(std::vector<float>(static_cast<size_t>(c.blobSamples), 1.0f), LINEAR, 100.0f, c.start, c.end);
        m->setInt(ON_OFF, c.onOff);
        for (float y : run(*m, 256)) ASSERT_NEAR(c.plays ? 0.5f : 0.0f, y, 1e-6f);
    }
    // A blob whose size is not a multiple of 4 silences a playing oscillator.
    auto m = makeOsc(std::vector<float>(10, 1.0f), LINEAR, 100.0f);
    const std::vector<uint8_t> odd(41, 0);
    m->setBlob(SAMPLES, odd, 128);
    const auto out = run(*m, 256);
    EXPECT_NEAR(0.5f, out[127], 1e-6f);
    for (size_t i = 128; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << i;
}

TEST(WTOsc, LinearScaleAt441HzStepsThroughAHundredEntries) {
    // 44.1 reads as 441 Hz: one entry per sample, output at half gain.
    const auto table = sineTable(100);
    auto m = makeOsc(table, LINEAR, 44.1f);
    const auto out = run(*m, 320);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(0.5f * table[i % 100], out[i], 1e-4f) << i;

    // A NaN pitch holds the phase for that sample only.
    auto held = makeOsc(table, LINEAR, 44.1f);
    std::vector<float> pitch(64, 44.1f);
    pitch[3] = std::nanf("");
    held->setAudioSignal(PITCH, pitch);
    const auto h = run(*held, 64);
    EXPECT_EQ(h[3], h[4]);
    for (size_t i = 5; i < 64; ++i) ASSERT_NEAR(out[i - 1], h[i], 1e-4f) << i;
}

TEST(WTOsc, LinearFrequencyIsLimitedToZeroAndHalfTheRate) {
    const auto table = sineTable(100);
    auto atHalfRate = makeOsc(table, LINEAR, 2205.0f);
    auto above = makeOsc(table, LINEAR, 10000.0f);
    const auto half = run(*atHalfRate, 256);
    EXPECT_EQ(half, run(*above, 256));
    EXPECT_GT(std::fabs(half[1]), 0.01f) << "half a cycle per sample is not silence here";

    auto shifted = table;
    for (float& x : shifted) x += 0.25f;
    auto negative = makeOsc(shifted, LINEAR, -5.0f);
    for (float y : run(*negative, 256)) ASSERT_EQ(0.125f, y) << "frequency 0: the phase stands at entry 0";
}

TEST(WTOsc, FrequencyFollowsThePitchOnBothScales) {
    // Rising zero crossings of a sine cycle over four seconds.
    struct Case {
        int32_t scale;
        float pitch;
        double hz;
    };
    const Case cases[] = {
        {EXPONENTIAL, 0.5f, 440.0},  // 5 V
        {EXPONENTIAL, 0.0f, 13.75},  // 0 V: 440 / 32
        {EXPONENTIAL, 0.6f, 880.0}, {LINEAR, 44.1f, 441.0}, {LINEAR, 0.1f, 1.0},
    };
    const auto seconds = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.pitch);
        auto m = makeOsc(sineTable(100), c.scale, c.pitch);
        const auto out = run(*m, static_cast<int64_t>(RATE) * seconds);
        EXPECT_NEAR(c.hz * seconds, risingZeroCrossings(out, 0, out.size()), 1.0);
    }
    // The exponential scale is limited to 0..10 V.
    auto at10 = makeOsc(sineTable(100), EXPONENTIAL, 1.0f);
    auto at20 = makeOsc(sineTable(100), EXPONENTIAL, 2.0f);
    auto at0 = makeOsc(sineTable(100), EXPONENTIAL, 0.0f);
    auto below0 = makeOsc(sineTable(100), EXPONENTIAL, -1.0f);
    EXPECT_EQ(run(*at10, 512), run(*at20, 512));
    EXPECT_EQ(run(*at0, 512), run(*below0, 512));
}

TEST(WTOsc, ScaleChangeTakesEffectAtTheNextPitchChange) {
    const int64_t second = static_cast<int64_t>(RATE);
    auto m = makeOsc(sineTable(100), EXPONENTIAL, 0.5f);  // 440 Hz
    m->setInt(SCALE, LINEAR, second);                     // pitch unchanged: still 440 Hz
    m->setAudioConstant(PITCH, 44.1f, 2 * second);        // now linear: 441 Hz
    const auto out = run(*m, 3 * second);
    EXPECT_NEAR(440, risingZeroCrossings(out, second, 2 * second), 1.0);
    EXPECT_NEAR(441, risingZeroCrossings(out, 2 * second, 3 * second), 1.0);
}

TEST(WTOsc, SyncRestartsTheCycleOnARisingEdgeOnly) {
    auto m = makeOsc(sineTable(100), LINEAR, 31.0f);  // 310 Hz: not a whole number of samples per cycle
    std::vector<float> sync(320, 0.0f);
    std::fill(sync.begin() + 100, sync.begin() + 250, 1.0f);  // stays high: restarts once
    m->setAudioSignal(SYNC, sync);
    const auto out = run(*m, 320);
    // The edge sample averages over the jump back; from the next sample on the
    // cycle repeats the start bit for bit, with no second restart while sync stays high.
    for (size_t i = 1; i < 100; ++i) ASSERT_EQ(out[i], out[100 + i]) << i;
}

TEST(WTOsc, PhaseOffsetShiftsTheReadPositionByUpToOneCycle) {
    // At one entry per sample, half a cycle ahead (or behind) turns the sine
    // round; offsets beyond one cycle count as one, a whole cycle as none, NaN as 0.
    const auto table = sineTable(100);
    auto withPhase = [&](float phase) {
        auto m = makeOsc(table, LINEAR, 44.1f);
        m->setAudioConstant(PHASE, phase);
        return run(*m, 256);
    };
    const auto plain = withPhase(0.0f);
    const auto ahead = withPhase(0.5f);
    const auto behind = withPhase(-0.5f);
    const auto whole = withPhase(1.0f);
    for (size_t i = 1; i < plain.size(); ++i) {  // the first sample averages over the offset itself
        ASSERT_NEAR(-plain[i], ahead[i], 1e-5f) << i;
        ASSERT_NEAR(ahead[i], behind[i], 1e-6f) << i;
        ASSERT_NEAR(plain[i], whole[i], 1e-6f) << i;
    }
    EXPECT_EQ(whole, withPhase(3.0f));
    EXPECT_EQ(plain, withPhase(std::nanf("")));
}

// Mean of the cycle's step function between positions from and to: going
// forwards the unit interval (j - 1, j] holds sample j, going backwards
// [j, j + 1) holds sample j (indices modulo the length).
double stepMean(const std::vector<float>& table, double from, double to) {
    const auto n = static_cast<int64_t>(table.size());
    const auto sample = [&](int64_t j) { return static_cast<double>(table[static_cast<size_t>(((j % n) + n) % n)]); };
    const double lo = std::min(from, to), hi = std::max(from, to);
    double area = 0.0;
    for (int64_t j = static_cast<int64_t>(std::floor(lo)) - 1; j <= static_cast<int64_t>(std::ceil(hi)) + 1; ++j) {
        const double a = to > from ? j - 1.0 : static_cast<double>(j);  // the interval holding sample j
        const double overlap = std::min(hi, a + 1.0) - std::max(lo, a);
        if (overlap > 0.0) area += overlap * sample(j);
    }
    return area / (hi - lo);
}

TEST(WTOsc, BigStepsGiveTheMeanOfTheWaveformTravelled) {
    // Pitch 0: the phase stands and the phase input alone moves the read
    // position, 2.59 entries per sample, forwards or backwards across index 0.
    std::vector<float> table(37);
    for (size_t k = 0; k < table.size(); ++k) table[k] = std::sin(1.7f * k) + 0.3f * std::cos(0.45f * k * k);
    for (float direction : {1.0f, -1.0f}) {
        SCOPED_TRACE(direction);
        std::vector<float> phase(26);
        for (size_t i = 0; i < phase.size(); ++i) phase[i] = direction * (-0.9f + 0.07f * static_cast<float>(i));
        auto m = makeOsc(table, LINEAR, 0.0f);
        m->setAudioSignal(PHASE, phase);
        const auto out = run(*m, 26);
        double previous = 0.0;
        for (size_t i = 0; i < phase.size(); ++i) {
            const double position = static_cast<double>(phase[i]) * 37.0;
            EXPECT_NEAR(0.5 * stepMean(table, previous, position), out[i], 1e-5) << i;
            previous = position;
        }
    }

    // Alternating +1/-1 at two entries per sample averages to about 0.
    std::vector<float> alternating(100);
    for (size_t k = 0; k < alternating.size(); ++k) alternating[k] = k % 2 ? -1.0f : 1.0f;
    auto m = makeOsc(alternating, LINEAR, 88.2f);
    const auto out = run(*m, 512);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_NEAR(0.0f, out[i], 1e-4f) << i;
}

}  // namespace
