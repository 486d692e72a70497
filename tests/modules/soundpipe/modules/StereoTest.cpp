// The stereo effects' streaming and sleep rules: the phaser follows both
// inputs, the Zitarev's StreamingAndSleep pin trades streaming reports for sleep, and
// REVERBZITA's mute silences its outputs and lets it sleep.
#include <gtest/gtest.h>

#include <limits>

#include "tests/modules/soundpipe/modules/PipeFxReference.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using namespace pfxtest;

namespace {

// REVERBZITA's pins, by their described names.
const int32_t RZ_LEFT = kvtest::describedPin("PipeFxModules", "REVERBZITA", "Left");
const int32_t RZ_RIGHT = kvtest::describedPin("PipeFxModules", "REVERBZITA", "Right");
const int32_t RZ_OUT_LEFT = kvtest::describedPin("PipeFxModules", "REVERBZITA", "OutLeft");
const int32_t RZ_OUT_RIGHT = kvtest::describedPin("PipeFxModules", "REVERBZITA", "OutRight");
const int32_t RZ_MUTE = kvtest::describedPin("PipeFxModules", "REVERBZITA", "Mute");
// Looked up in the Soundpipe Zitarev description, unlike the five REVERBZITA pins above.
const int32_t ZITAREV_SWITCH = kvtest::describedPin("PipeFxModules", "Soundpipe Zitarev", "StreamingAndSleep");

}  // namespace

// Each case fixes one input pairing and the streaming state both outputs must report. Left noise
// with the right input static at 0.25 reports streaming, and so do both inputs as noise. The right
// input static at 0 or NaN, or the left input held at the constant 0.5, reports static.
TEST(PipeFxPhaser, OutputsStreamWhileNoStaticInputSitsAtZero) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool leftStreams;
        float right;  // static value, or streaming when rightStreams
        bool rightStreams;
        bool expected;
    };
    for (const Case c :
         {Case{true, 0.0f, false, false}, Case{true, 0.25f, false, true}, Case{false, 0.5f, false, false},
          Case{true, nan, false, false}, Case{true, 0.0f, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.leftStreams << " " << c.right << " " << c.rightStreams);
        auto m = pipeFx().create("Soundpipe Phaser");
        if (c.leftStreams)
            m->setAudioSignal(m->pinIndex("Left"), lcgNoise(256, 1));
        else
            m->setAudioConstant(m->pinIndex("Left"), 0.5f);
        if (c.rightStreams)
            m->setAudioSignal(m->pinIndex("Right"), lcgNoise(256, 2));
        else
            m->setAudioConstant(m->pinIndex("Right"), c.right);
        // One 128-sample render is enough: every report checked sits at position 0, first the
        // graph-start streaming report, then the one decided from the inputs.
        m->render(128);
        for (int32_t out : {m->pinIndex("OutLeft"), m->pinIndex("OutRight")})
            EXPECT_EQ((std::vector<StreamingReport>{{0, true}, {0, c.expected}}), streamingReports(*m, out));
    }
}

TEST(PipeFxZitarev, StreamingAndSleepPinReportsStreamingAndLetsTheModuleSleep) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto m = pipeFx().create("Soundpipe Zitarev");
        // The noise is twice as long as the 1280 rendered samples, so the inputs carry signal
        // through every rendered block.
        m->setAudioSignal(m->pinIndex("Left"), lcgNoise(64 * 40, 1));
        m->setAudioSignal(m->pinIndex("Right"), lcgNoise(64 * 40, 2));
        m->setBool(ZITAREV_SWITCH, on);
        m->render(64 * 20);
        for (int32_t out : {m->pinIndex("OutLeft"), m->pinIndex("OutRight")})
            EXPECT_EQ((std::vector<StreamingReport>{{0, true}, {0, on}}), streamingReports(*m, out));
        // The module sleeps only with the switch on, the same case in which the outputs report
        // streaming.
        EXPECT_EQ(on, m->asleep());
        if (!on) {
            // Reported static, yet computed on every block.
            const auto both =
                renderBoth("Soundpipe Zitarev",
                           {{m->pinIndex("Left"), lcgNoise(64 * 40, 1)}, {m->pinIndex("Right"), lcgNoise(64 * 40, 2)}},
                           {}, 64 * 20);
            // renderBoth renders the same noise separately; with the switch off, each whole
            // collected output must equal its reference.
            EXPECT_EQ(both.reference[0], m->output(m->pinIndex("OutLeft")));
            EXPECT_EQ(both.reference[1], m->output(m->pinIndex("OutRight")));
        }
    }
}

TEST(PipeFxReverbZita, MuteSilencesAfterThePieceThatSeesItThenSleeps) {
    const int64_t n = 64 * 10;
    const auto left = lcgNoise(n, 1), right = lcgNoise(n, 2);
    auto m = pipeFx().create("REVERBZITA");
    m->setAudioSignal(RZ_LEFT, left);
    m->setAudioSignal(RZ_RIGHT, right);
    m->setBool(RZ_MUTE, true, 64 + 36);  // sample 36 of the second block
    m->render(n);

    // Graph start and first update, then streaming at the mute's update and
    // not streaming from the start of that block.
    for (int32_t out : {RZ_OUT_LEFT, RZ_OUT_RIGHT})
        EXPECT_EQ((std::vector<StreamingReport>{{0, true}, {0, true}, {100, true}, {64, false}}),
                  streamingReports(*m, out));

    // The reference render gets the same noise but no mute, so it shows what the module computes
    // unmuted.
    const auto both = renderBoth("REVERBZITA", {{RZ_LEFT, left}, {RZ_RIGHT, right}}, {}, n);
    for (int k = 0; k < 2; ++k) {
        const auto& out = m->output(k == 0 ? RZ_OUT_LEFT : RZ_OUT_RIGHT);
        // 128 is the end of the second block, where the mute arrived at sample 100. Output matches
        // the reference up to there and is exactly zero from sample 128 on.
        for (size_t i = 0; i < 128; ++i) ASSERT_EQ(both.reference[k][i], out[i]) << "computed to the block end, " << i;
        for (size_t i = 128; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << i;
    }
    EXPECT_TRUE(m->asleep());
    // Exactly one Sleep call is recorded over the whole render.
    EXPECT_EQ(1u, m->host().callsOf(kvhost::CallKind::Sleep).size());
}

// Three phases on one instance: 512 samples with no inputs set, then muted from sample 512, then
// unmuted from 768 with noise on the left input.
TEST(PipeFxReverbZita, UnmutedItNeverSleepsAndAnUnmuteWakesIt) {
    auto m = pipeFx().create("REVERBZITA");
    m->render(64 * 8);  // static silent inputs
    // Silent static inputs alone do not put the module to sleep here; the mute does.
    EXPECT_FALSE(m->asleep());
    EXPECT_TRUE(m->host().callsOf(kvhost::CallKind::Sleep).empty());

    m->setBool(RZ_MUTE, true, 64 * 8);
    m->render(64 * 4);
    EXPECT_TRUE(m->asleep());
    // Unmute and the noise both start at 768, the first sample of the last render, so the wake-up
    // happens within that render's blocks.
    m->setBool(RZ_MUTE, false, 64 * 12);
    m->setAudioSignal(RZ_LEFT, lcgNoise(64 * 4, 3), 64 * 12);
    m->render(64 * 4);
    EXPECT_FALSE(m->asleep());
    // A nonzero final left sample shows the reverb is producing output again, not just reporting
    // awake.
    EXPECT_NE(0.0f, m->output(RZ_OUT_LEFT).back());
}
