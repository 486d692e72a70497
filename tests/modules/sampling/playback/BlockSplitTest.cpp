// Properties shared by the three playback modules: splitting a block at extra
// event times changes no output, and processing allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/AllocationCounter.h"
#include "tests/support/ModuleFixture.h"

namespace {

using namespace kvtest;

const ModuleSet sampler("SamplerModules");

constexpr int64_t LENGTH = 2048;

// A busy scene per module: notes, moving pitch and every mode switched on the way.
struct Scene {
    const char16_t* id;
    std::function<void(kvhost::ProcessorInstance&)> setUp;
    // SampleOsc2 reports an idle voice at the end of each piece it renders,
    // so its streaming reports move with the pieces.
    bool fixedStreamStops = true;
};

std::string nameOf(const Scene& scene) {
    std::string name;
    for (const char16_t* c = scene.id; *c; ++c) name += static_cast<char>(*c);
    return name;
}

std::vector<float> wobble(int64_t n, float centre, float depth, float rate) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = centre + depth * std::sin(rate * static_cast<float>(i));
    return v;
}

std::vector<float> testSamples() {
    std::vector<float> v(700);
    for (size_t k = 0; k < v.size(); ++k) v[k] = std::sin(0.05f * k) * (1.0f + 0.001f * k);
    return v;
}

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {u"AudioPlayer",
         [](kvhost::ProcessorInstance& m) {
             m.setBlob(m.pinIndex("Samples"), blobOf(testSamples()));
             m.setAudioSignal(m.pinIndex("Gate"),
                              gateSignal(LENGTH, {{5, 400}, {450, 900}, {1000, 1500}, {1600, 2040}}));
             m.setAudioSignal(m.pinIndex("Pitch"), wobble(LENGTH, 0.02f, 0.05f, 0.01f));
             m.setInt(m.pinIndex("StartIndex"), 30);
             m.setFloat(m.pinIndex("DataRateHz"), 30000.0f);
             m.setBool(m.pinIndex("Reverse"), true, 950);
             m.setBool(m.pinIndex("Stop"), true, 1200);
             m.setBool(m.pinIndex("Stop"), false, 1300);
         }},
        {u"SampleOsc2",
         [](kvhost::ProcessorInstance& m) {
             m.setBlob(m.pinIndex("Samples"), blobOf(testSamples()));
             m.setAudioSignal(m.pinIndex("Gate"), gateSignal(LENGTH, {{3, 700}, {800, 1300}, {1400, 2000}}));
             m.setAudioSignal(m.pinIndex("Pitch"), wobble(LENGTH, -0.01f, 0.08f, 0.013f));
             m.setInt(m.pinIndex("StartIndex"), 20);
             m.setInt(m.pinIndex("EndIndex"), 650);
             m.setInt(m.pinIndex("LoopStartIndex"), 100);
             m.setInt(m.pinIndex("LoopEndIndex"), 300);
             m.setFloat(m.pinIndex("CrossFade"), 0.3f);
             m.setInt(m.pinIndex("LoopMode"), 2);
             m.setBool(m.pinIndex("PingPong"), true, 1350);
             m.setInt(m.pinIndex("LoopStartIndex"), 500, 1390);
             m.setInt(m.pinIndex("LoopEndIndex"), 200, 1390);
         },
         false},
        {u"WTOsc",
         [](kvhost::ProcessorInstance& m) {
             m.setBlob(m.pinIndex("Samples"), blobOf(testSamples()));
             std::vector<float> sync(LENGTH, 0.0f);
             for (int64_t i = 300; i < LENGTH; i += 333) std::fill_n(sync.begin() + i, 40, 1.0f);
             m.setAudioSignal(m.pinIndex("Sync"), sync);
             m.setAudioSignal(m.pinIndex("Pitch"), wobble(LENGTH, 0.55f, 0.3f, 0.004f));  // small and big steps
             m.setInt(m.pinIndex("Scale"), 1);
             m.setAudioSignal(m.pinIndex("Phase"), wobble(LENGTH, 0.0f, 0.7f, 0.021f));
             m.setInt(m.pinIndex("StartIndex"), 10);
             m.setInt(m.pinIndex("EndIndex"), 400);
             m.setInt(m.pinIndex("Scale"), 0, 1000);
             m.setInt(m.pinIndex("StartIndex"), 0, 1500);  // a longer range rebuilds the table in place
             m.setInt(m.pinIndex("EndIndex"), 650, 1500);
             m.setAudioSignal(m.pinIndex("Pitch"), wobble(LENGTH - 1100, 300.0f, 250.0f, 0.01f), 1100);
         }},
    };
    return all;
}

// The first non-zero output sample at which the last streaming report says
// "not streaming" (a report at time t holds from t on), or -1.
int64_t firstAudibleSilentSample(const std::vector<float>& out, const std::vector<StreamingReport>& reports) {
    bool streaming = false;
    size_t next = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(out.size()); ++i) {
        while (next < reports.size() && reports[next].position <= i) streaming = reports[next++].streaming;
        if (out[static_cast<size_t>(i)] != 0.0f && !streaming) return i;
    }
    return -1;
}

std::unique_ptr<kvhost::ProcessorInstance> makeScene(const Scene& scene) {
    auto m = sampler.create(scene.id, {44100.0f, 64});
    scene.setUp(*m);
    return m;
}

TEST(PlaybackModules, SplittingBlocksAtExtraEventsChangesNoOutput) {
    // MIDI events for a pin no module has split every block into pieces
    // without a pinsUpdated call; the outputs and the values reported must not
    // change, nor (except for SampleOsc2's idle reports) the streaming reports.
    constexpr int32_t UNUSED_PIN = 77;
    const std::vector<int32_t> splits = {1, 2, 7, 20, 33, 34, 63};
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(nameOf(scene));
        auto reference = makeScene(scene);
        auto split = makeScene(scene);  // driven with the reference's events plus the splits
        const auto& pins = reference->pins();
        for (int64_t block = 0; block < LENGTH / 64; ++block) {
            reference->renderBlock();
            std::vector<mp::MpTimedEvent> events;
            for (const mp::MpTimedEvent* e = reference->lastEvents(); e; e = e->next) events.push_back(*e);
            for (int32_t t : splits) {
                mp::MpTimedEvent extra{};
                extra.time = t;
                extra.kind = mp::EVENT_MIDI;
                extra.pinIndex = UNUSED_PIN;
                events.push_back(extra);
            }
            std::stable_sort(events.begin(), events.end(),
                             [](const mp::MpTimedEvent& a, const mp::MpTimedEvent& b) { return a.time < b.time; });
            for (size_t i = 0; i < events.size(); ++i)
                events[i].next = i + 1 < events.size() ? &events[i + 1] : nullptr;
            for (const auto& pin : pins)
                if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_IN) {
                    const auto from = reference->buffer(pin.id);
                    std::copy(from.begin(), from.end(), split->buffer(pin.id).begin());
                }
            split->processRaw(64, events.data());
            for (const auto& pin : pins)
                if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_OUT) {
                    const auto a = reference->buffer(pin.id);
                    const auto b = split->buffer(pin.id);
                    for (size_t i = 0; i < 64; ++i)
                        ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i]))
                            << "block " << block << " sample " << i;
                }
        }
        ASSERT_FALSE(reference->asleep());
        for (const auto& pin : pins) {
            if (pin.direction != mp::DIRECTION_OUT) continue;
            if (pin.datatype != mp::DATATYPE_AUDIO) {
                EXPECT_EQ(valuesSent<int32_t>(*reference, pin.id), valuesSent<int32_t>(*split, pin.id));
                continue;
            }
            const auto a = streamingReports(*reference, pin.id, -1, Calls::All);
            const auto b = streamingReports(*split, pin.id, -1, Calls::All);
            if (scene.fixedStreamStops) {
                EXPECT_EQ(a, b);
            }
            // Either way every audible sample lies where the output is reported streaming.
            const auto& out = reference->output(pin.id);
            EXPECT_EQ(-1, firstAudibleSilentSample(out, a));
            EXPECT_EQ(-1, firstAudibleSilentSample(out, b));
        }
    }
}

TEST(PlaybackModules, ProcessingAllocatesNothing) {
    for (const Scene& scene : scenes()) {
        auto m = makeScene(scene);
        // The blob arrives in the warm-up block; the counted blocks carry notes,
        // mode changes, sync edges and pitch sweeps.
        EXPECT_EQ(0, kvtest::processBlockAllocations(*m, static_cast<int>(LENGTH / 64) - 1)) << nameOf(scene);
    }
}

}  // namespace
