// Pin values reach the library unchanged and from the exact sample of their
// event: every module matches the library driven directly, bit for bit, with
// parameter changes inside blocks. Also the wah input's sampling rule.
#include <gtest/gtest.h>

#include "framework/processor/DenormalGuard.h"
#include "tests/modules/soundpipe/modules/PipeFxReference.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using namespace pfxtest;

namespace {

struct Case {
    const char* id;
    std::vector<PinChange> changes;
    float sampleRate = 48000.0f;
    int64_t samples = 4000;
};

// Both reverbs take the same parameters: every one set at the start, the mid
// decay changed at 1000, then `last`.
std::vector<PinChange> reverbChanges(PinChange last) {
    return {{"InDelayMs", 25.0f, 0},
            {"CrossoverHz", 250.0f, 0},
            {"Rt60LowSeconds", 4.0f, 0},
            {"Rt60MidSeconds", 2.5f, 0},
            {"HfDampingHz", 5000.0f, 0},
            {"Eq1FreqHz", 400.0f, 0},
            {"Eq1LevelDb", 4.0f, 0},
            {"Eq2FreqHz", 2500.0f, 0},
            {"Eq2LevelDb", -3.0f, 0},
            {"Mix", 0.6f, 0},
            {"LevelDb", -6.0f, 0},
            {"Rt60MidSeconds", 5.0f, 1000},
            last};
}

// Changes land inside blocks of 64 (100, 1000, 2049, ...) and at block starts.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"Soundpipe Autowah",
         {{"Level", 0.6f, 0}, {"MixPercent", 70.0f, 0}, {"Level", 0.3f, 1000}, {"MixPercent", 40.0f, 2049}}},
        {"Soundpipe Bitcrush",
         {{"BitDepth", 4.5f, 0}, {"RateHz", 7000.0f, 0}, {"BitDepth", 12.0f, 1000}, {"RateHz", 30000.0f, 1777}}},
        {"Soundpipe Compressor",
         {{"Ratio", 6.0f, 0},
          {"ThresholdDb", -24.0f, 0},
          {"AttackSeconds", 0.005f, 0},
          {"ReleaseSeconds", 0.08f, 0},
          {"Ratio", 2.0f, 1000},
          {"AttackSeconds", 0.02f, 2049}}},
        {"Soundpipe Crossfade", {{"Position", 0.25f, 1000}, {"Position", 0.9f, 1500}, {"Position", 1.5f, 3000}}},
        {"Soundpipe Pshift",
         {{"ShiftSemitones", 5.0f, 0},
          {"WindowSamples", 1200.0f, 0},
          {"CrossfadeSamples", 300.0f, 0},
          {"ShiftSemitones", -7.0f, 1000},
          {"CrossfadeSamples", 50.0f, 2100}}},
        {"sPshift",
         {{"ShiftSemitones", 5.0f, 0},
          {"WindowSamples", 1200.0f, 0},
          {"CrossfadeSamples", 300.0f, 0},
          {"ShiftSemitones", -7.0f, 1000},
          {"CrossfadeSamples", 50.0f, 2100}}},
        // At 1000 Hz the line holds 2000 samples, so echoes fall inside the run.
        {"Soundpipe Delay",
         {{"Feedback", 0.6f, 0}, {"TimeSeconds", 0.5f, 100}, {"Feedback", 0.3f, 3001}},
         1000.0f,
         7000},
        {"Soundpipe Smoother", {{"HalfTimeSeconds", 0.003f, 1000}, {"HalfTimeSeconds", 0.0001f, 2500}}},
        {"Soundpipe Phaser",
         {{"MaxNotch1FreqHz", 3000.0f, 0},
          {"MinNotch1FreqHz", 300.0f, 0},
          {"NotchWidthHz", 400.0f, 0},
          {"NotchFreqRatio", 1.8f, 0},
          {"Depth", 0.8f, 0},
          {"FeedbackGain", 0.4f, 0},
          {"LevelDb", -2.0f, 0},
          {"LfoBpm", 90.0f, 0},
          {"Invert", 1.0f, 1000},
          {"VibratoMode", 1.0f, 3333}}},
        {"Soundpipe Zitarev", reverbChanges({"Mix", 0.3f, 2222})},
        {"REVERBZITA", reverbChanges({"HfDampingHz", 3000.0f, 2222})},
    };
    return all;
}

}  // namespace

TEST(PipeFxParameters, EveryModuleMatchesTheLibraryDrivenDirectly) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.id);
        std::vector<std::pair<int32_t, std::vector<float>>> inputs;
        uint32_t seed = 22222;
        const int32_t wah = describedPin("PipeFxModules", "Soundpipe Autowah", "Wah");
        for (int32_t pin : audioPins(pipeFx().description(c.id), mp::DIRECTION_IN))
            if (!(std::string(c.id) == "Soundpipe Autowah" && pin == wah))  // the wah stays at its default
                inputs.push_back({pin, lcgNoise(static_cast<size_t>(c.samples), seed++ * 7)});
        const auto both = renderBoth(c.id, inputs, c.changes, c.samples, {c.sampleRate, 64});
        ASSERT_EQ(both.reference.size(), both.module.size());
        for (size_t k = 0; k < both.module.size(); ++k) EXPECT_EQ(both.reference[k], both.module[k]) << "output " << k;

        // Without the changes the output differs: each change is audible.
        const auto plain = renderBoth(c.id, inputs, {}, c.samples, {c.sampleRate, 64});
        EXPECT_NE(plain.module, both.module);
    }
}

TEST(PipeFxParameters, SplittingBlocksDifferentlyChangesNothing) {
    const Case& c = cases()[2];  // the compressor
    std::vector<std::pair<int32_t, std::vector<float>>> inputs = {
        {describedPin("PipeFxModules", c.id, "In"), lcgNoise(4000, 5)}};
    const auto a = renderBoth(c.id, inputs, c.changes, c.samples, {48000.0f, 64});
    const auto b = renderBoth(c.id, inputs, c.changes, c.samples, {48000.0f, 17});
    EXPECT_EQ(a.module, b.module);
}

TEST(PipeFxParameters, WahIsSampledOnlyWhenItsInputStartsOrStopsStreaming) {
    const int64_t n = 3000;
    auto m = pipeFx().create("Soundpipe Autowah");
    const auto x = lcgNoise(n, 3);
    m->setAudioSignal(m->pinIndex("In"), x);
    std::vector<float> wah(1000);
    for (size_t i = 0; i < wah.size(); ++i) wah[i] = 0.8f - 0.0005f * static_cast<float>(i);  // a moving pedal
    m->setAudioSignal(m->pinIndex("Wah"), wah);
    m->setFloat(m->pinIndex("Level"), 0.5f, 500);         // an update while the pedal streams: the wah stays
    m->setAudioConstant(m->pinIndex("Wah"), 0.3f, 1000);  // the pedal stops: its value is taken
    m->setFloat(m->pinIndex("Level"), 0.4f, 2000);
    m->render(n);

    Reference ref = makeReference("Soundpipe Autowah", 48000);
    ref.set("Level", 0.1f);
    ref.set("MixPercent", 100.0f);
    std::vector<float> expected(n);
    const DenormalGuard guard;
    for (int64_t i = 0; i < n; ++i) {
        if (i == 0) ref.set("Wah", 0.8f);
        if (i == 500) ref.set("Level", 0.5f);
        if (i == 1000) ref.set("Wah", 0.3f);
        if (i == 2000) ref.set("Level", 0.4f);
        ref.compute(&x[static_cast<size_t>(i)], &expected[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(expected, m->output(m->pinIndex("Out")));
}
