// The ADSR envelope through its module file: segment lengths, stage changes,
// voice reset, sleep, block-size independence and allocation-free processing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"

namespace {

// The envelope's pins, by their described names.
const int32_t TRIGGER = kvtest::describedPin("ADSR", "KV ADSR4", "Trigger");
// Each pin index is looked up by name at static initialisation, before any test runs, so the tests
// keep working if the description reorders the pins.
const int32_t GATE = kvtest::describedPin("ADSR", "KV ADSR4", "Gate");
const int32_t ATTACK_TIME = kvtest::describedPin("ADSR", "KV ADSR4", "AttackTime");
const int32_t DECAY_TIME = kvtest::describedPin("ADSR", "KV ADSR4", "DecayTime");
const int32_t SUSTAIN_LEVEL = kvtest::describedPin("ADSR", "KV ADSR4", "SustainLevel");
const int32_t RELEASE_TIME = kvtest::describedPin("ADSR", "KV ADSR4", "ReleaseTime");
const int32_t ATTACK_CURVE = kvtest::describedPin("ADSR", "KV ADSR4", "AttackCurve");
const int32_t DECAY_CURVE = kvtest::describedPin("ADSR", "KV ADSR4", "DecayCurve");
const int32_t RELEASE_CURVE = kvtest::describedPin("ADSR", "KV ADSR4", "ReleaseCurve");
const int32_t ENVELOPE_OUT = kvtest::describedPin("ADSR", "KV ADSR4", "EnvelopeOut");
const int32_t VOICE_RESET = kvtest::describedPin("ADSR", "KV ADSR4", "VoiceReset");

// All tests share this loaded file, but each one makes its own instance through makeAdsr, so no
// envelope state carries from one test to the next.
const kvtest::ModuleSet adsrFile("ADSR");

// By default every time is 0 and the sustain is 0.5. The attack test below shows a time of 0 as 1
// ms, which is 48 samples at 48 kHz.
struct Settings {
    float attackTime = 0.0f, decayTime = 0.0f, sustain = 0.5f, releaseTime = 0.0f;
    float attackCurve = 0.5f, decayCurve = 0.5f, releaseCurve = 0.5f;
};

// Sets all seven controls as audio constants before the first render. The instance comes back
// idle: no gate and no trigger.
std::unique_ptr<kvhost::ProcessorInstance> makeAdsr(const Settings& s, int32_t blockSize = 64,
                                                    float sampleRate = 48000.0f) {
    auto adsr = adsrFile.create("KV ADSR4", {sampleRate, blockSize});
    adsr->setAudioConstant(ATTACK_TIME, s.attackTime);
    adsr->setAudioConstant(DECAY_TIME, s.decayTime);
    adsr->setAudioConstant(SUSTAIN_LEVEL, s.sustain);
    adsr->setAudioConstant(RELEASE_TIME, s.releaseTime);
    adsr->setAudioConstant(ATTACK_CURVE, s.attackCurve);
    adsr->setAudioConstant(DECAY_CURVE, s.decayCurve);
    adsr->setAudioConstant(RELEASE_CURVE, s.releaseCurve);
    return adsr;
}

// Sets both pins at the same sample. GateAndTriggerRules shows that a trigger while the gate is
// off starts nothing.
void noteOn(kvhost::ProcessorInstance& adsr, int64_t at) {
    adsr.setBool(GATE, true, at);
    adsr.setBool(TRIGGER, true, at);
}

// The sample where the attack ends: the last of the first run of 1.0 (the
// update before it may already round to 1.0 in float).
int64_t attackEnd(const std::vector<float>& out) {
    // The bound i + 1 < size keeps out[i + 1] in range, so an output shorter than two samples
    // gives -1. For example, 0.99, 1.0, 1.0, 0.98 gives the index of the second 1.0.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == 1.0f && out[i + 1] != 1.0f) return static_cast<int64_t>(i);
    return -1;
}

// Index of the first sample equal to v, or -1.
int64_t firstIndexOf(const std::vector<float>& out, float v, int64_t from = 0) {
    // Compares floats exactly, so it is only used for levels the envelope holds exactly, such as
    // 0.0 and 1.5. A start at or past the end gives -1.
    for (size_t i = static_cast<size_t>(from); i < out.size(); ++i)
        if (out[i] == v) return static_cast<int64_t>(i);
    return -1;
}

TEST(Adsr, AttackLengthFollowsTheTimeAndCurve) {
    // 1 ms at 48 kHz is N = 48.0000023 samples: a bent attack passes 1.0 at its
    // 49th update, a curve of exactly 0 (coefficient exp(k) - 1) at its 48th.
    // The trigger at sample 0 makes sample 0 the first update.
    struct Case {
        float curve;
        int64_t peakIndex;
    };
    // Curve 0.5 and curve -0.5 peak at index 48, the 49th update. Curve 0 peaks one sample
    // earlier.
    for (const Case c : {Case{0.5f, 48}, Case{0.0f, 47}, Case{-0.5f, 48}}) {
        SCOPED_TRACE(c.curve);
        Settings s;
        s.attackCurve = c.curve;
        // The long decay towards 0.25 keeps the samples after the peak clearly below 1.0, so
        // attackEnd finds a single run of 1.0.
        s.sustain = 0.25f;
        s.decayTime = 0.3f;
        auto adsr = makeAdsr(s);
        noteOn(*adsr, 0);
        adsr->render(256);
        const auto& out = adsr->output(ENVELOPE_OUT);
        EXPECT_EQ(c.peakIndex, attackEnd(out));
        // Checks strict growth only up to two samples before the peak, because the last updates
        // may already round to 1.0.
        for (int64_t i = 1; i < c.peakIndex - 1; ++i) ASSERT_LT(out[i - 1], out[i]) << i;
        EXPECT_LT(out[c.peakIndex + 1], 1.0f) << "the decay starts at the peak";
        // A straight attack over 48 samples would first reach 1/48. Curve 0 gets no check here.
        const float linear = 1.0f / 48.0f;
        if (c.curve > 0) EXPECT_GT(out[0], linear) << "bends up fast";
        if (c.curve < 0) EXPECT_LT(out[0], linear) << "the mirrored bend starts slow";
    }
}

TEST(Adsr, TimesAboveTwentyVoltsCountAsTwentyVolts) {
    auto attackStart = [](float attackTime) {
        Settings s;
        s.attackTime = attackTime;
        auto adsr = makeAdsr(s);
        noteOn(*adsr, 0);
        adsr->render(64);
        return adsr->output(ENVELOPE_OUT);
    };
    // Attack times 2.0 and 3.0 give equal first blocks, but 1.9 differs. So the limit the test
    // name calls twenty volts sits at exactly 2.0.
    EXPECT_EQ(attackStart(2.0f), attackStart(3.0f));
    EXPECT_NE(attackStart(2.0f), attackStart(1.9f));
}

TEST(Adsr, GateAndTriggerRules) {
    Settings s;
    // At this speed the attack is still far from 1.0 when the gate drops at 150, 40 samples in, so
    // the release starts from a level between 0 and 1.
    s.attackTime = 0.1f;  // 10^(0.4 - 3) s, about 120 samples per unit
    s.releaseTime = 0.2f;
    s.sustain = 0.5f;
    auto adsr = makeAdsr(s);
    adsr->setBool(TRIGGER, true, 10);  // gate off: nothing starts
    adsr->setBool(GATE, false, 20);    // gate off while idle: nothing
    adsr->setBool(GATE, true, 30);     // gate on without a trigger: nothing
    adsr->render(100);
    for (float v : adsr->output(ENVELOPE_OUT)) ASSERT_EQ(0.0f, v);

    // The trigger has stayed true since sample 10, so it is dropped first to make sample 110 a new
    // rise.
    adsr->setBool(TRIGGER, false, 100);
    adsr->setBool(TRIGGER, true, 110);  // attack
    adsr->setBool(GATE, false, 150);    // release from the level reached
    adsr->setBool(GATE, true, 170);
    adsr->setBool(TRIGGER, false, 170);
    adsr->setBool(TRIGGER, true, 180);  // attack again from the releasing level
    adsr->render(120);
    // The output keeps every sample rendered since the instance was made, so after 100 + 120
    // samples it holds indices 0 to 219.
    const auto& out = adsr->output(ENVELOPE_OUT);
    EXPECT_EQ(0.0f, out[109]);
    EXPECT_GT(out[110], 0.0f);
    EXPECT_LT(out[151], out[150]) << "releasing";
    EXPECT_LT(out[179], out[170]);
    EXPECT_GT(out[180], out[179]) << "the new attack starts from the current level";
    EXPECT_GT(out[179], 0.0f);
}

TEST(Adsr, VoiceResetHoldsTheLevelAndTheNextAttackStartsThere) {
    Settings s;
    s.attackTime = 0.1f;
    auto adsr = makeAdsr(s);
    noteOn(*adsr, 0);
    adsr->setFloat(VOICE_RESET, 0.5f, 30);  // only 1.0 resets
    // After a reset of 1.0 at sample 40, every later sample equals out[39], so the level is frozen
    // and does not fall to zero.
    adsr->setFloat(VOICE_RESET, 1.0f, 40);
    adsr->render(200);
    const auto& out = adsr->output(ENVELOPE_OUT);
    EXPECT_GT(out[31], out[30]) << "0.5 ignored";
    const float frozen = out[39];
    EXPECT_GT(frozen, 0.0f);
    for (size_t i = 40; i < out.size(); ++i) ASSERT_EQ(frozen, out[i]) << i;

    // The trigger has been true since sample 0, so it falls at 200 and rises at 210. The gate is
    // still on, so this starts an attack.
    adsr->setBool(TRIGGER, false, 200);
    adsr->setBool(TRIGGER, true, 210);
    // out is a reference to the stored output, so after this render it also holds samples 200 to
    // 219.
    adsr->render(20);
    EXPECT_EQ(frozen, out[209]);
    EXPECT_GT(out[210], frozen);
}

TEST(Adsr, SustainAtThePeakDecaysInOneSample) {
    Settings s;
    s.sustain = 1.0f;
    auto adsr = makeAdsr(s);
    noteOn(*adsr, 0);
    adsr->render(256);
    const auto& out = adsr->output(ENVELOPE_OUT);
    // The 1 ms attack peaks at index 48. A decay to a sustain of 1.0 has nowhere to go, so 1.0
    // holds from index 48 on.
    EXPECT_LT(out[46], 1.0f);
    for (size_t i = 48; i < out.size(); ++i) ASSERT_EQ(1.0f, out[i]) << i;
    EXPECT_TRUE(adsr->asleep()) << "the sustain hold lets the module sleep";
}

// A sustain outside 0..1 neither cuts a segment short nor ends a hold:
// the decay rises to 1.5 and holds there; a negative sustain is held and the
// next attack from it runs its full length.
TEST(Adsr, SustainOutsideTheUnitRangeIsReachedAndHeld) {
    Settings s;
    s.sustain = 1.5f;
    auto high = makeAdsr(s);
    noteOn(*high, 0);
    high->render(1024);
    const auto& up = high->output(ENVELOPE_OUT);
    // The attack still peaks at 1.0 at index 48. The 1 ms decay then climbs towards 1.5 over about
    // 48 more samples, so sample 60 lies between the two.
    EXPECT_EQ(1.0f, up[48]);
    EXPECT_GT(up[60], 1.0f);
    EXPECT_LT(up[60], 1.5f) << "the decay takes its time";
    const int64_t held = firstIndexOf(up, 1.5f);
    ASSERT_GT(held, 60);
    for (size_t i = static_cast<size_t>(held); i < up.size(); ++i) ASSERT_EQ(1.5f, up[i]) << i;
    // The release starts at 1024, so sample 1025 lies within the 8 newly rendered samples.
    high->setBool(GATE, false, 1024);
    high->render(8);
    EXPECT_LT(up[1025], 1.5f) << "the release starts from 1.5";

    s.sustain = -0.5f;
    auto low = makeAdsr(s);
    noteOn(*low, 0);
    low->render(1024);
    const auto& down = low->output(ENVELOPE_OUT);
    EXPECT_EQ(-0.5f, down.back());
    // The gate is still on, so a new trigger rise at 1030 starts an attack from the held -0.5.
    low->setBool(TRIGGER, false, 1024);
    low->setBool(TRIGGER, true, 1030);
    low->render(64);
    EXPECT_GT(down[1031], -0.5f);
    EXPECT_LT(down[1031], 0.0f) << "the attack from -0.5 is not cut to one sample";
}

TEST(Adsr, ReleaseReachesZeroThenSleepsHoldingIt) {
    Settings s;
    s.sustain = 0.5f;
    auto adsr = makeAdsr(s);
    noteOn(*adsr, 0);
    adsr->setBool(GATE, false, 500);
    adsr->render(2048);
    const auto& out = adsr->output(ENVELOPE_OUT);
    // The sustain has held since well before the gate drops at 500.
    EXPECT_EQ(0.5f, out[499]);
    const int64_t silent = firstIndexOf(out, 0.0f, 500);
    ASSERT_GT(silent, 500);
    for (size_t i = static_cast<size_t>(silent); i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]);
    EXPECT_TRUE(adsr->asleep());
    EXPECT_EQ(0, adsr->unwrittenSamples());
    // Awake, 2048 samples in blocks of 64 would take 32 processBlock calls. Fewer calls show that
    // sleeping skips processing.
    EXPECT_LT(adsr->processCalls(), 2048 / 64) << "no processBlock calls while asleep";
}

TEST(Adsr, OutputDoesNotDependOnTheBlockSize) {
    Settings s;
    s.attackTime = 0.05f;
    s.decayTime = 0.1f;
    s.sustain = 0.3f;
    s.releaseTime = 0.1f;
    s.decayCurve = -0.2f;
    auto render = [&](int32_t blockSize) {
        auto adsr = makeAdsr(s, blockSize);
        // These events fall at different offsets inside blocks of 7 and 256. For example, 900 is
        // offset 4 in block 128 of size 7, and offset 132 in block 3 of size 256.
        noteOn(*adsr, 3);
        adsr->setBool(GATE, false, 900);
        adsr->setFloat(VOICE_RESET, 1.0f, 1300);
        adsr->setBool(TRIGGER, false, 1400);
        // The reset at 1300 and the trigger rise at 1401 happen with the gate off, so both must
        // have the same effect at every block size.
        adsr->setBool(TRIGGER, true, 1401);  // the gate is off: nothing
        adsr->render(3000);
        return adsr->output(ENVELOPE_OUT);
    };
    const auto reference = render(64);
    for (int32_t blockSize : {1, 7, 256}) EXPECT_EQ(reference, render(blockSize)) << blockSize;
}

TEST(Adsr, ProcessBlockAllocatesNothing) {
    Settings s;
    s.attackTime = 0.1f;
    auto adsr = makeAdsr(s);
    noteOn(*adsr, 0);
    // This sequence runs attack, decay, release and a second attack, so the allocation count
    // covers every stage of processing.
    adsr->setBool(GATE, false, 300);
    adsr->setBool(TRIGGER, false, 301);
    adsr->setBool(GATE, true, 400);
    adsr->setBool(TRIGGER, true, 401);
    EXPECT_EQ(0, kvtest::processBlockAllocations(*adsr, 16));
}

}  // namespace
