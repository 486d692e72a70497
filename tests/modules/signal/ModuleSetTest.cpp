// Properties every signal tool shares: it loads from the module file under its
// ID and renders, its block routine allocates nothing, and splitting a block at
// extra event times changes no output sample.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "framework/processor/MpInterfaces.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/RepresentativeSettings.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;

namespace {
const ModuleSet dspTools("DspToolModules");

// The signal tools: every module of the file's description with a processor
// part and no editor part. The scopes and the plotter, which have both, are
// tested in tests/modules/scope.
const std::vector<std::string>& moduleIds() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const auto& d : dspTools.descriptions())
            if (dspTools.file().offersPart(d.id, mp::PART_PROCESSOR) &&
                !dspTools.file().offersPart(d.id, mp::PART_EDITOR))
                out.push_back(d.idUtf8);
        return out;
    }();
    return ids;
}
}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Deterministic input shapes

// In [-1, 1), steps of 2^-12 so that exact zeros and repeats occur.
float unit(uint32_t seed, int64_t n) { return kvtest::hashNoise(seed, n, 8192); }

using Shape = std::function<float(int64_t)>;
Shape noise(uint32_t seed, float amplitude, float centre = 0.0f) {
    return [=](int64_t n) { return centre + amplitude * unit(seed, n); };
}
// A new random level every `hold` samples.
Shape steps(uint32_t seed, int64_t hold, float amplitude, float centre = 0.0f) {
    return [=](int64_t n) { return centre + amplitude * unit(seed, n / hold); };
}
// Noise that is 0 at every multiple of `period`: an input stopped there holds
// 0, so a ringing module can fall quiet.
Shape noiseZeroAt(uint32_t seed, float amplitude, int64_t period) {
    return [=](int64_t n) { return n % period == 0 ? 0.0f : amplitude * unit(seed, n); };
}
Shape square(int64_t period, float low, float high) {
    return [=](int64_t n) { return (n % period) < period / 2 ? high : low; };
}
// `width` samples of `high` every `period` samples, starting at `phase`.
Shape pulses(int64_t period, int64_t phase, int64_t width, float high = 1.0f) {
    return [=](int64_t n) { return ((n + period - phase) % period) < width ? high : 0.0f; };
}

// ---------------------------------------------------------------------------
// Scenario: audio inputs that stream over intervals and hold a constant
// in between, and control values at times.

struct AudioPlan {
    std::string pin;  // by its described name
    Shape shape;
    std::vector<std::pair<int64_t, int64_t>> streams;  // [start, end) intervals, ascending

    bool streamsAt(int64_t n) const {
        for (auto [a, b] : streams)
            if (n >= a && n < b) return true;
        return false;
    }
    // While not streaming the input holds the shape's value where that stretch began.
    float valueAt(int64_t n) const {
        int64_t restStart = 0;
        for (auto [a, b] : streams) {
            if (n >= a && n < b) return shape(n);
            if (n >= b) restStart = b;
        }
        return shape(restStart);
    }
};

struct ValuePlan {
    int64_t time;
    std::string pin;  // by its described name
    std::vector<uint8_t> bytes;
};
template <typename T>
ValuePlan value(int64_t time, std::string pin, T v) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &v, sizeof(T));
    return {time, std::move(pin), bytes};
}

// A blob value of float samples.
ValuePlan blob(int64_t time, std::string pin, const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return {time, std::move(pin), bytes};
}
std::vector<float> taps(uint32_t seed, size_t n) {
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k) out[k] = unit(seed, static_cast<int64_t>(k)) / static_cast<float>(k + 1);
    return out;
}

struct Scenario {
    std::string id;
    std::vector<AudioPlan> audio;
    std::vector<ValuePlan> values;  // every control input needs a value at time 0
    bool honestStreaming = true;    // no change after a not-streaming report (see the crusher note)
    float sampleRate = 48000.0f;
    int64_t length = 2048;
    // Modules whose settle test runs at the end of a piece (FracDelay, DWG)
    // start holding where the piece ends, so a split moves that start. Up to
    // the first not-streaming report the runs must agree bit for bit; after
    // it they may differ by at most this much.
    float afterSettleTolerance = 0.0f;
};

constexpr int32_t BLOCK = 64;
constexpr int32_t UNUSED_PIN = 999;

struct Outcome {
    std::vector<std::vector<float>> outputs;  // per audio output, in pin order
    std::vector<int32_t> outputPins;
    int64_t unwritten = 0;
    std::vector<int64_t> callStarts;  // sample position of each processBlock call
    std::unique_ptr<kvhost::ProcessorInstance> instance;
};

struct Event {
    int32_t time;
    int32_t kind;
    int32_t pin;
    std::vector<uint8_t> bytes;
};

// Renders the scenario block by block with caller-built event lists. While the
// module sleeps a block without events is not processed and its outputs hold.
// With `split`, every processed block gets extra events (kind 103 to a pin the
// module does not have) that split it into more pieces.
Outcome play(const Scenario& s, bool split) {
    Outcome o;
    o.instance = dspTools.create(s.id, {s.sampleRate, BLOCK});
    auto& inst = *o.instance;
    for (const auto& pin : inst.pins())
        if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_OUT) o.outputPins.push_back(pin.id);
    o.outputs.resize(o.outputPins.size());
    std::vector<float> last(o.outputPins.size(), 0.0f);

    bool asleep = false;
    for (int64_t start = 0; start < s.length; start += BLOCK) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(BLOCK, s.length - start));
        const int64_t end = start + count;
        std::vector<Event> events;
        if (start == 0) events.push_back({0, mp::EVENT_GRAPH_START, -1, {}});
        for (const auto& v : s.values)
            if (v.time >= start && v.time < end)
                events.push_back(
                    {static_cast<int32_t>(v.time - start), mp::EVENT_PIN_VALUE, inst.pinIndex(v.pin), v.bytes});
        for (const auto& a : s.audio) {
            for (int64_t n = std::max<int64_t>(start, 0); n < end; ++n) {
                const bool now = a.streamsAt(n);
                const bool before = n > 0 && a.streamsAt(n - 1);
                if (n == 0 || now != before)
                    events.push_back({static_cast<int32_t>(n - start),
                                      now ? mp::EVENT_STREAM_START : mp::EVENT_STREAM_STOP,
                                      inst.pinIndex(a.pin),
                                      {}});
            }
            auto buffer = inst.buffer(inst.pinIndex(a.pin));
            for (int32_t i = 0; i < count; ++i) buffer[static_cast<size_t>(i)] = a.valueAt(start + i);
        }
        const bool process = !asleep || !events.empty();
        if (process && split) {
            const int32_t middle = 20 + static_cast<int32_t>((start / BLOCK) % 23);
            for (int32_t t : {1, 2, 9, middle, middle + 1, BLOCK - 1})
                if (t < count) events.push_back({t, mp::EVENT_MIDI, UNUSED_PIN, {0x90, 60, 100}});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

        if (process) {
            std::vector<mp::MpTimedEvent> list(events.size());
            for (size_t k = 0; k < events.size(); ++k) {
                auto& e = list[k];
                std::memset(&e, 0, sizeof e);
                e.time = events[k].time;
                e.kind = events[k].kind;
                e.pinIndex = events[k].pin;
                e.size = static_cast<int32_t>(events[k].bytes.size());
                if (e.size <= 8) {
                    if (e.size > 0) std::memcpy(e.inlineData, events[k].bytes.data(), events[k].bytes.size());
                } else {
                    e.data = events[k].bytes.data();
                }
                e.next = k + 1 < list.size() ? &list[k + 1] : nullptr;
            }
            inst.processRaw(count, list.empty() ? nullptr : list.data());
            o.callStarts.push_back(start);
            asleep = inst.host().sleepRequested();
        }
        for (size_t k = 0; k < o.outputPins.size(); ++k) {
            auto buffer = inst.buffer(o.outputPins[k]);
            int32_t lastWritten = count - 1;
            if (process)
                while (lastWritten >= 0 &&
                       kvhost::ProcessorInstance::isSentinel(buffer[static_cast<size_t>(lastWritten)]))
                    --lastWritten;
            for (int32_t i = 0; i < count; ++i) {
                float v = process ? buffer[static_cast<size_t>(i)] : last[k];
                if (kvhost::ProcessorInstance::isSentinel(v)) {
                    if (!(asleep && i > lastWritten)) ++o.unwritten;
                    v = last[k];
                }
                last[k] = v;
                o.outputs[k].push_back(v);
            }
        }
    }
    return o;
}

// Sample position of the first not-streaming report of output k, or the run's length.
int64_t firstStaticReport(const Outcome& run, size_t k) {
    for (const auto& call : run.instance->host().callsOf(kvhost::CallKind::PinStreaming))
        if (call.pin == run.outputPins[k] && call.accepted && call.value == 0)
            return run.callStarts[static_cast<size_t>(call.block)] + call.position;
    return static_cast<int64_t>(run.outputs[k].size());
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// First sample index where two runs differ, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!sameBits(a[i], b[i])) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

// ---------------------------------------------------------------------------
// One scenario per module: streams that stop mid-block and start again, pin
// changes while streaming and while asleep.

template <typename T>
std::vector<ValuePlan> vals(std::initializer_list<ValuePlan> v) {
    return v;
}

// The scenario's own values and the module's representative settings (the
// ones module_bench measures) at time 0, by pin name, in order of time.
std::vector<ValuePlan> representativeThen(const std::string& id, std::vector<ValuePlan> own) {
    for (const auto& setting : representativeSettings(id))
        own.push_back(std::visit([&](auto v) { return value(0, std::string(setting.pin), v); }, setting.value));
    std::stable_sort(own.begin(), own.end(), [](const ValuePlan& a, const ValuePlan& b) { return a.time < b.time; });
    return own;
}

std::vector<Scenario> scenarios() {
    using I = int32_t;
    std::vector<Scenario> all;
    all.push_back({"DC_Blocker",
                   {{"In", noise(1, 0.8f), {{0, 301}, {1100, 1350}}}},
                   {value(0, "Coefficient", 0.9f), value(500, "Coefficient", 0.0f), value(1500, "Coefficient", 1.0f),
                    value(1700, "Coefficient", 0.5f)}});
    all.push_back({"Derivator", {{"In", noise(2, 0.8f), {{0, 301}, {700, 905}, {1500, 1510}}}}, {}});
    all.push_back(
        {"Integrator",
         {{"In", noise(3, 0.1f), {{0, 300}, {600, 810}}}, {"Gain", noise(4, 1.2f), {{100, 200}, {1300, 1400}}}},
         {}});
    all.push_back({"Glider",
                   {{"Target", steps(5, 50, 1.0f), {{0, 410}, {700, 1010}}},
                    {"Time", noise(6, 0.0005f, 0.001f), {{0, 1500}}},
                    {"Bypass", pulses(300, 120, 3), {{0, 2048}}}},
                   {value(0, "Mode", I{0}), value(800, "Mode", I{1})}});
    all.push_back({"Glider2",
                   {{"Target", steps(7, 60, 1.0f), {{0, 430}, {700, 1010}}},
                    {"RiseTime", noise(8, 0.0005f, 0.0008f), {{0, 1500}}},
                    {"FallTime", noise(9, 0.001f, 0.0004f), {{0, 1500}}},
                    {"Bypass", pulses(333, 200, 2), {{0, 2048}}}},
                   {value(0, "Mode", I{0}), value(900, "Mode", I{1})}});
    // The crusher holds its last taken sample when the input stops and may take
    // one more, so its streaming reports are not checked for honesty here. From
    // the representative settings on to 7 bits, no rate reduction, 2 bits.
    all.push_back({"QX_Crusher",
                   {{"In", noise(10, 1.1f), {{0, 400}, {800, 1200}}}},
                   representativeThen("QX_Crusher", {value(600, "Bits", I{7}), value(1000, "RateHz", 0.0f),
                                                     value(1300, "Bits", I{2})}),
                   false});
    all.push_back({"Freezer",
                   {{"In", noise(11, 1.0f), {{0, 1300}}}, {"Gate", square(90, -0.5f, 0.5f), {{0, 1000}}}},
                   {value(0, "Polarity", I{1}), value(0, "HoldSource", I{1}), value(500, "HoldSource", I{0}),
                    value(1100, "Polarity", I{0})}});
    all.push_back({"QX_AudioCounter",
                   {{"In", noise(12, 1.0f), {{0, 700}, {900, 1400}}}, {"Reset", pulses(400, 350, 5), {{0, 1200}}}},
                   {value(0, "Edge", I{0}), value(0, "Mode", I{3}), value(0, "Maximum", I{5}), value(600, "Edge", I{1}),
                    value(1000, "Mode", I{2})}});
    all.push_back({"Averaging",
                   {{"In", noise(13, 1.0f, 0.2f), {{0, 800}, {1000, 1400}}}},
                   {value(0, "Reset", false), value(300, "Reset", true), value(900, "Reset", false),
                    value(1200, "Reset", true)}});
    all.push_back({"OFF Delay",
                   {{"Idle", noise(14, 1.0f), {{0, 500}, {1200, 1600}}},
                    {"Active", noise(15, 1.0f), {{0, 1800}}},
                    {"Gate", square(150, -1.0f, 1.0f), {{0, 1000}}}},
                   {value(0, "DelayMs", 0.5f), value(700, "DelayMs", 1.25f)}});
    for (const char* id : {"Memory/Reset", "Memory/Reset2"})
        all.push_back({id,
                       {{"InputA", noise(16, 1.0f), {{0, 900}, {1300, 1500}}},
                        {"InputB", noise(17, 1.0f), {{0, 600}, {1000, 1600}}},
                        {"Set", pulses(170, 40, 4), {{0, 1100}}},
                        {"Reset", pulses(230, 100, 6), {{0, 1150}}}},
                       {}});
    // Its own delays, not the representative 256 samples: the output must fall
    // quiet before the delay changes at 500, which a delay of 256 would not.
    all.push_back(
        {"Latency",
         {{"In", noise(18, 1.0f), {{0, 300}, {900, 1100}}}},
         {value(0, "DelaySamples", I{37}), value(500, "DelaySamples", I{100}), value(1400, "DelaySamples", I{7})}});
    // The reported latency turns negative while the input holds.
    all.push_back({"QX_RepLat",
                   {{"In", noise(19, 1.0f), {{0, 300}, {900, 1100}}}},
                   representativeThen("QX_RepLat", {value(400, "LatencySamples", I{-3})})});
    all.push_back(
        {"MinMax",
         {{"In", [](int64_t n) { return unit(20, n) * static_cast<float>(n) / 1000.0f; }, {{0, 300}, {700, 1500}}}},
         {}});
    all.push_back({"RngClp",
                   {{"In", noise(21, 1.0f), {{0, 800}, {1000, 1300}}},
                    {"Low", noise(22, 0.3f, -0.3f), {{200, 900}}},
                    {"High", noise(23, 0.3f, 0.3f), {{100, 700}}}},
                   {}});
    all.push_back({"QX_ZXDet",
                   {{"In", noise(24, 1.0f), {{0, 300}, {700, 1000}}}},
                   {value(0, "Mode", I{2}), value(850, "Mode", I{0})}});
    // Rings out after each stop (input held at 0) and falls silent 5000 quiet
    // samples later; the mode flips while it rings.
    all.push_back({"CombFlt",
                   {{"In", noiseZeroAt(25, 1.0f, 300), {{0, 300}, {6000, 6300}}},
                    {"Delay", noise(26, 0.5f, 1.0f), {{0, 8192}}},
                    {"Coefficient", noise(27, 0.3f, 0.5f), {{0, 7000}}}},
                   {value(0, "Mode", I{0}), value(200, "Mode", I{1}), value(6100, "Mode", I{0})},
                   true,
                   48000.0f,
                   8192});
    // The delay moves while streaming, while holding (it streams again) and
    // by a fraction.
    all.push_back(
        {"FracDelay",
         {{"In", noise(28, 1.0f), {{0, 400}, {1200, 1500}}}},
         representativeThen("FracDelay", {value(800, "DelaySamples", 40.7f), value(1300, "DelaySamples", 3.0f),
                                          value(1450, "DelaySamples", 0.5f)}),
         true,
         48000.0f,
         2048,
         1e-5f});
    // New responses of one size (no allocation) while streaming and while holding.
    all.push_back({"ShortConv",
                   {{"In", noise(29, 1.0f), {{0, 500}, {1000, 1300}}}},
                   {blob(0, "Response", taps(30, 24)), blob(700, "Response", taps(31, 24)),
                    blob(1100, "Response", taps(32, 24))}});
    // Every option on (the representative settings); two bursts, the gate released after the first, the
    // pitch jumping (crossfades) and a clear while ringing. The damping moves
    // the corrected pitch, so it changes rarely: a chain of crossfades running
    // when the string falls silent would restart at a split-dependent phase.
    all.push_back(
        {"DWG",
         {{"Excitation", noiseZeroAt(33, 0.5f, 64), {{0, 64}, {9000, 9024}}},
          {"Pitch", steps(34, 500, 3.0f, 10.0f), {{0, 16384}}},
          {"Gate", pulses(20000, 0, 400), {{0, 16384}}},
          {"Feedback", noise(35, 0.02f, 0.95f), {{0, 16384}}},
          {"Damping", steps(36, 4000, 0.1f, 0.3f), {{0, 16384}}}},
         representativeThen("DWG", {value(0, "Active", true), value(0, "PitchMode", I{0}), value(0, "Release", 2.0f),
                                    value(0, "Clear", 0.0f), value(300, "Clear", 1.0f), value(2000, "Release", 4.0f)}),
         true,
         48000.0f,
         16384,
         1e-4f});
    all.push_back(
        {"Dirac",
         {{"Amplitude", noise(37, 0.5f, 0.5f), {{0, 1800}}}, {"Pitch", steps(38, 200, 0.4f, 0.5f), {{0, 2048}}}},
         {value(0, "Active", true), value(0, "Scale", I{1}), value(0, "PitchMode", I{2}), value(0, "BandLimited", true),
          value(0, "MinusDC", true), value(500, "PitchMode", I{1}), value(800, "BandLimited", false),
          value(1100, "Scale", I{0}), value(1300, "Active", false), value(1600, "Active", true),
          value(1900, "Active", false)}});
    all.push_back({"NoiseGen",
                   {},
                   {value(0, "Type", I{0}), value(0, "On", true), value(0, "Seed", I{1}), value(500, "Type", I{1}),
                    value(700, "Seed", I{12345}), value(1200, "On", false), value(1300, "Type", I{0}),
                    value(1500, "On", true), value(1900, "On", false)}});
    all.push_back({"MinMaxIndex",
                   {{"In[0]", noise(39, 1.0f), {{0, 600}, {1000, 1300}}},
                    {"In[1]", noise(40, 1.0f), {{100, 700}}},
                    {"In[2]", noise(41, 1.0f), {{0, 650}, {1200, 1400}}},
                    {"In[3]", noise(42, 1.0f), {{0, 500}}}},
                   {}});
    all.push_back({"Morph1D",
                   {{"Position", steps(43, 90, 0.6f, 0.5f), {{0, 800}, {1200, 1500}}},
                    {"In[0]", noise(44, 1.0f), {{0, 900}}},
                    {"In[1]", noise(45, 1.0f), {{0, 700}, {1300, 1400}}},
                    {"In[2]", noise(46, 1.0f), {{200, 850}}},
                    {"In[3]", noise(47, 1.0f), {{0, 600}}}},
                   {value(0, "Curve", I{0}), value(400, "Curve", I{1})}});
    all.push_back({"Morph2D",
                   {{"X", steps(48, 70, 0.6f, 0.5f), {{0, 800}, {1200, 1500}}},
                    {"Y", steps(49, 130, 0.6f, 0.6f), {{0, 750}}},
                    {"In[0]", noise(50, 1.0f), {{0, 900}}},
                    {"In[1]", noise(51, 1.0f), {{0, 700}, {1300, 1400}}},
                    {"In[2]", noise(52, 1.0f), {{200, 850}}},
                    {"In[3]", noise(53, 1.0f), {{0, 600}}}},
                   {value(0, "Curve", I{1}), value(450, "Curve", I{0})}});
    return all;
}

// A module without a scenario of its own: every audio input streams noise
// twice, stopping mid-block; no control gets a value.
Scenario defaultScenario(const std::string& id) {
    Scenario s{id, {}, {}};
    for (const auto& pin : dspTools.description(id).pins)
        if (pin.datatype == mp::DATATYPE_AUDIO && pin.direction == mp::DIRECTION_IN)
            s.audio.push_back({pin.name, noise(100u + static_cast<uint32_t>(pin.id), 1.0f), {{0, 300}, {700, 1000}}});
    return s;
}

const Scenario& scenarioFor(const std::string& id) {
    static std::map<std::string, Scenario> all = [] {
        std::map<std::string, Scenario> byId;
        for (auto& s : scenarios()) byId.emplace(s.id, std::move(s));
        return byId;
    }();
    auto it = all.find(id);
    if (it == all.end()) it = all.emplace(id, defaultScenario(id)).first;
    return it->second;
}

std::string moduleName(const testing::TestParamInfo<std::string>& info) { return testName(info.param); }

class EveryModule : public testing::TestWithParam<std::string> {};

TEST(ModuleSet, EveryDescribedModuleIsRegisteredUnderItsId) {
    // Every scenario written out here is for a signal tool the file describes.
    const std::set<std::string> ids(moduleIds().begin(), moduleIds().end());
    for (const auto& s : scenarios()) EXPECT_TRUE(ids.count(s.id)) << "scenario for an unknown ID " << s.id;
    for (const auto& d : dspTools.descriptions())
        EXPECT_TRUE(dspTools.file().offersPart(d.id, mp::PART_PROCESSOR) ||
                    dspTools.file().offersPart(d.id, mp::PART_EDITOR))
            << d.idUtf8;
    void* out = nullptr;
    EXPECT_EQ(mp::MP_NOSUPPORT, dspTools.file().factory2()->createModule2(u"DCBlocker", mp::PART_PROCESSOR, &out))
        << "IDs are exact";
    EXPECT_EQ(nullptr, out);
}

// Every pin of the description is a pin of the module, none more.
TEST_P(EveryModule, PinsMatchTheDescription) {
    auto instance = dspTools.create(GetParam());
    for (const auto& pin : instance->pins())
        if (pin.datatype == mp::DATATYPE_AUDIO) {
            EXPECT_EQ(0, instance->bindResult(pin.id)) << pin.name;
        }
    ASSERT_FALSE(instance->pins().empty());
    const int32_t next = instance->pins().back().id + 1;
    float spare[4] = {};
    EXPECT_EQ(mp::MP_FAIL, instance->plugin2()->bindBuffer(next, spare));
}

TEST_P(EveryModule, SplittingBlocksAtExtraEventsChangesNoOutputSample) {
    const Scenario& s = scenarioFor(GetParam());
    const Outcome whole = play(s, false);
    const Outcome split = play(s, true);
    EXPECT_EQ(0, whole.unwritten);
    EXPECT_EQ(0, split.unwritten);
    ASSERT_EQ(whole.outputs.size(), split.outputs.size());
    for (size_t k = 0; k < whole.outputs.size(); ++k) {
        const int64_t at = firstDifference(whole.outputs[k], split.outputs[k]);
        if (s.afterSettleTolerance > 0.0f && at >= 0) {
            const int64_t settled = std::min(firstStaticReport(whole, k), firstStaticReport(split, k));
            EXPECT_GE(at, settled) << "output pin " << whole.outputPins[k] << " differs before it settles";
            for (size_t n = static_cast<size_t>(at); n < whole.outputs[k].size(); ++n)
                ASSERT_NEAR(whole.outputs[k][n], split.outputs[k][n], s.afterSettleTolerance)
                    << "output pin " << whole.outputPins[k] << " at " << n;
            continue;
        }
        EXPECT_EQ(-1, at) << "output pin " << whole.outputPins[k] << " differs first at sample " << at;
        // The scenario must exercise the module: its output varies.
        std::set<uint32_t> distinct;
        for (float v : whole.outputs[k]) distinct.insert(std::bit_cast<uint32_t>(v));
        EXPECT_GE(distinct.size(), 2u) << "output pin " << whole.outputPins[k];
    }
}

// A not-streaming report promises a constant: the output keeps the sample at
// the report until it is reported streaming again.
// Modules whose output stays constant from the sample they report it so
// (QX_Crusher below the host rate holds one pending sample after its input
// stops, so it is left out).
class HonestStreamingModule : public testing::TestWithParam<std::string> {};

std::vector<std::string> honestStreamingModules() {
    std::vector<std::string> ids;
    for (const auto& id : moduleIds())
        if (scenarioFor(id).honestStreaming) ids.push_back(id);
    return ids;
}

TEST_P(HonestStreamingModule, OutputsReportedNotStreamingStayConstant) {
    const Scenario& s = scenarioFor(GetParam());
    const Outcome run = play(s, false);
    bool sawStatic = false;
    for (size_t k = 0; k < run.outputs.size(); ++k) {
        const auto& out = run.outputs[k];
        std::vector<StreamingReport> reports;
        for (const auto& call : run.instance->host().callsOf(kvhost::CallKind::PinStreaming))
            if (call.pin == run.outputPins[k] && call.accepted)
                reports.push_back({run.callStarts[static_cast<size_t>(call.block)] + call.position, call.value != 0});
        for (size_t r = 0; r < reports.size(); ++r) {
            if (reports[r].streaming || reports[r].position >= static_cast<int64_t>(out.size())) continue;
            const int64_t from = reports[r].position;
            int64_t to = static_cast<int64_t>(out.size());
            for (size_t q = r + 1; q < reports.size(); ++q)
                if (reports[q].streaming) {
                    to = std::min(to, reports[q].position);
                    break;
                }
            sawStatic = sawStatic || to > from + 1;
            for (int64_t n = from; n < to; ++n)
                ASSERT_TRUE(sameBits(out[static_cast<size_t>(from)], out[static_cast<size_t>(n)]))
                    << "pin " << run.outputPins[k] << " reported constant at " << from << " but changes at " << n;
        }
    }
    if (GetParam() != "Averaging") {
        EXPECT_TRUE(sawStatic) << "the scenario should let the output settle";
    }
}

// Block processing allocates nothing, through stream starts and stops, value
// changes, settling and sleep.
TEST_P(EveryModule, BlockProcessingAllocatesNothing) {
    const Scenario& s = scenarioFor(GetParam());
    auto instance = dspTools.create(s.id, {s.sampleRate, BLOCK});
    for (const auto& a : s.audio) {
        std::vector<float> samples;
        for (auto [from, to] : a.streams) {
            for (int64_t n = from; n < to; ++n) samples.push_back(a.valueAt(n));
            instance->setAudioSignal(instance->pinIndex(a.pin), std::move(samples), from);
            samples.clear();
        }
    }
    for (const auto& v : s.values) instance->setRaw(instance->pinIndex(v.pin), v.bytes, v.time);
    EXPECT_EQ(0, kvtest::processBlockAllocations(*instance, static_cast<int>(s.length / BLOCK)));
}

INSTANTIATE_TEST_SUITE_P(DspTools, EveryModule, testing::ValuesIn(moduleIds()), moduleName);
INSTANTIATE_TEST_SUITE_P(DspTools, HonestStreamingModule, testing::ValuesIn(honestStreamingModules()), moduleName);

}  // namespace
