// Every module ID of the five module files, run the way a host runs it: the
// module file loaded through the host layer, the module created by ID at
// 48 kHz, every audio input streaming (noise unless the case says otherwise)
// and processBlock called with blocks of 64 samples, no events unless the case
// sends some. A module ID with a processor part and no case written here gets
// a default one (noise on its audio inputs, the description's defaults). One
// benchmark per case, named "<module ID>#<case>"; the counter time_per_unit
// is the time per sample frame (per stereo frame for the stereo effects, per
// output frame for the many-input modules, whose case names give the input
// count). The label says which unit.
//
// Case names start with the kind of case, which benchmarks/report reads:
//   "representative" what a user typically runs (the goal applies here),
//   "defaults"       the description's defaults where they differ,
//   "modulated"      a modulation input streaming a value that changes at
//                    every sample (the goal applies here too),
//   "params every sample"  an event per sample on every control parameter,
//                    beside the representative settings held fixed,
//   other names      further settings worth watching.
//
// anchor/memcpy copies the 64 floats a pass-through module copies per block.
//
// KV_BENCH_BASELINE_KVX_DIR names a folder of another build's module files:
// every module case then also runs against those files, registered right
// after it under the prefix "base/", so one run gives before and after.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/HostError.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/RepresentativeSettings.h"
#include "tests/support/TestNoise.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t BLOCK = 64;
constexpr float RATE = 48000.0f;
constexpr double TWO_PI = 6.283185307179586;

const char* const DELIVERABLES[] = {"ADSR", "DspToolModules", "PipeFxModules", "SamplerModules",
                                    "RetriggerModeChooser"};

// ---------------------------------------------------------------------------
// Module files of one build, and the descriptions (from the source tree, or
// the one a module file carries when there is no description file).

struct Build {
    std::string prefix;  // "" or "base/"
    std::map<std::string, std::unique_ptr<kvhost::ModuleFile>> files;
};

std::map<std::string, std::vector<kvhost::ModuleDescription>>& descriptions() {
    static std::map<std::string, std::vector<kvhost::ModuleDescription>> all;
    return all;
}

const kvhost::ModuleDescription* describe(const std::string& deliverable, const std::string& id) {
    for (const auto& d : descriptions()[deliverable])
        if (d.idUtf8 == id) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// One running module: the instance, what its audio inputs hold, and the
// events sent with each block (a cycle of per-block lists).

std::vector<float> noiseBlock(uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> v(BLOCK);
    for (int32_t i = 0; i < BLOCK; ++i) v[static_cast<size_t>(i)] = amplitude * kvtest::hashNoise(seed, i);
    return v;
}

// centre + depth * sin over one period of the block: a value changing at every
// sample and continuing smoothly into the next block.
std::vector<float> sweep(float centre, float depth) {
    std::vector<float> v(BLOCK);
    for (int32_t i = 0; i < BLOCK; ++i)
        v[static_cast<size_t>(i)] = centre + depth * static_cast<float>(std::sin(TWO_PI * i / BLOCK));
    return v;
}

struct Rig {
    std::unique_ptr<kvhost::ProcessorInstance> m;
    std::map<int32_t, std::vector<float>> signals;  // streaming audio inputs and what their buffers hold
    struct Ev {
        int32_t time;
        int32_t pin;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::vector<Ev>> cycle;  // events of block k % cycle.size()

    int32_t pin(const char* name) const { return m->pinIndex(name); }

    // An audio input streaming these samples every block.
    void signal(const char* name, std::vector<float> samples) { signals[pin(name)] = std::move(samples); }
    // An audio input holding a constant (not streaming).
    void constant(const char* name, float value) {
        signals.erase(pin(name));
        m->setAudioConstant(pin(name), value);
    }
    void event(size_t block, int32_t time, const char* name, std::vector<uint8_t> bytes) {
        if (cycle.size() <= block) cycle.resize(block + 1);
        cycle[block].push_back({time, pin(name), std::move(bytes)});
    }
    template <typename T>
    void event(size_t block, int32_t time, const char* name, T value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        event(block, time, name, std::move(bytes));
    }
    // A control input set before the first block, by the type of the value.
    void set(const char* name, bool value) { m->setBool(pin(name), value); }
    void set(const char* name, int32_t value) { m->setInt(pin(name), value); }
    void set(const char* name, float value) { m->setFloat(pin(name), value); }
    // The module's representative settings, shared with the signal tests.
    void representative(const std::string& id) {
        for (const auto& s : kvtest::representativeSettings(id))
            std::visit([&](auto value) { set(s.pin.c_str(), value); }, s.value);
    }
    // A float parameter set at every sample: centre + depth * sin over the block.
    void everySample(const char* name, float centre, float depth) {
        const auto values = sweep(centre, depth);
        for (int32_t i = 0; i < BLOCK; ++i) event(0, i, name, values[static_cast<size_t>(i)]);
    }
};

enum class Unit { Frame, StereoFrame, OutputFrame };

const char* unitName(Unit u) {
    switch (u) {
        case Unit::StereoFrame:
            return "per stereo frame";
        case Unit::OutputFrame:
            return "per output frame";
        default:
            return "per sample frame";
    }
}

struct Case {
    std::string deliverable;
    std::string id;
    std::string name;
    Unit unit = Unit::Frame;
    int32_t inputs = -1;              // copies of a repeatable pin (-1: the description's)
    std::function<void(Rig&)> setup;  // values before the first block, signals, events
    int64_t warmupBlocks = 0;         // blocks run before timing starts
    int64_t refreshEvery = 0;         // blocks between calls of refresh, untimed
    std::function<void(Rig&)> refresh;
};

// Every audio input streams noise (its own sequence per pin).
void streamNoise(Rig& rig) {
    for (const auto& p : rig.m->pins())
        if (p.datatype == mp::DATATYPE_AUDIO && p.direction == mp::DIRECTION_IN)
            rig.signals[p.id] = noiseBlock(1000u + static_cast<uint32_t>(p.id));
}

void runCase(benchmark::State& state, const Build* build, const Case* c) {
    const auto* description = describe(c->deliverable, c->id);
    auto file = build->files.find(c->deliverable);
    if (!description || file == build->files.end()) return state.SkipWithError("module file or description missing");
    kvhost::InstanceOptions options(RATE, BLOCK);
    options.collectOutputs = false;
    options.repeatOverride = c->inputs;
    Rig rig;
    try {
        rig.m = std::make_unique<kvhost::ProcessorInstance>(file->second->factory(), *description, options);
        streamNoise(rig);
        if (c->setup) c->setup(rig);
        for (const auto& [pin, samples] : rig.signals) {
            std::vector<float> start(samples);
            start.resize(static_cast<size_t>(BLOCK) * 4, samples.back());
            rig.m->setAudioSignal(pin, std::move(start));
        }
        rig.m->renderBlock();  // graph start, initial values and stream starts
    } catch (const kvhost::HostError& e) {
        return state.SkipWithError(e.what());
    }
    rig.m->host().setRecording(false);
    // From here the module is driven directly: the inputs keep streaming (no
    // stream stop is ever sent) and their buffers hold the case's block.
    for (const auto& [pin, samples] : rig.signals)
        std::copy(samples.begin(), samples.end(), rig.m->buffer(pin).begin());

    std::vector<std::vector<mp::MpTimedEvent>> lists(rig.cycle.size());
    for (size_t k = 0; k < rig.cycle.size(); ++k) {
        auto& evs = rig.cycle[k];
        std::stable_sort(evs.begin(), evs.end(), [](const Rig::Ev& a, const Rig::Ev& b) { return a.time < b.time; });
        auto& list = lists[k];
        list.resize(evs.size());
        for (size_t i = 0; i < evs.size(); ++i) {
            mp::MpTimedEvent& e = list[i];
            e = {};
            e.time = evs[i].time;
            e.kind = mp::EVENT_PIN_VALUE;
            e.pinIndex = evs[i].pin;
            e.size = static_cast<int32_t>(evs[i].bytes.size());
            if (evs[i].bytes.size() <= sizeof e.inlineData)
                std::memcpy(e.inlineData, evs[i].bytes.data(), evs[i].bytes.size());
            else
                e.data = evs[i].bytes.data();
            e.next = i + 1 < evs.size() ? &list[i + 1] : nullptr;
        }
    }
    std::vector<const mp::MpTimedEvent*> heads;
    for (const auto& list : lists) heads.push_back(list.empty() ? nullptr : list.data());
    if (heads.empty()) heads.push_back(nullptr);

    mp::IMpPlugin2* plugin = rig.m->plugin2();
    size_t k = 0;
    for (int64_t b = 0; b < c->warmupBlocks; ++b) {
        plugin->processBlock(BLOCK, heads[k]);
        if (++k == heads.size()) k = 0;
    }
    int64_t sinceRefresh = 0;
    for (auto _ : state) {
        plugin->processBlock(BLOCK, heads[k]);
        if (++k == heads.size()) k = 0;
        benchmark::ClobberMemory();
        if (c->refreshEvery && ++sinceRefresh == c->refreshEvery) {
            state.PauseTiming();
            c->refresh(rig);
            sinceRefresh = 0;
            state.ResumeTiming();
        }
    }
    state.counters["time_per_unit"] = benchmark::Counter(
        static_cast<double>(BLOCK), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::string label = unitName(c->unit);
    if (c->inputs > 0) label += ", " + std::to_string(c->inputs) + " inputs";
    state.SetLabel(label);
}

// The 64 floats a pass-through copies per block, copied by memcpy.
void memcpyAnchor(benchmark::State& state) {
    const std::vector<float> in = noiseBlock(7u);
    std::vector<float> out(BLOCK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        std::memcpy(out.data(), in.data(), sizeof(float) * BLOCK);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_unit"] = benchmark::Counter(
        static_cast<double>(BLOCK), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(unitName(Unit::Frame));
}

// ---------------------------------------------------------------------------
// Blobs.

std::vector<uint8_t> bytesOf(const std::vector<float>& v) {
    std::vector<uint8_t> bytes(v.size() * sizeof(float));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// n samples of a slow sine at 0.8.
std::vector<uint8_t> sineBlob(size_t n, double step = 0.01) {
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = 0.8f * static_cast<float>(std::sin(step * static_cast<double>(k)));
    return bytesOf(v);
}

// A convolution response of n taps decaying over its length.
std::vector<uint8_t> response(int n) {
    std::vector<float> taps(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        taps[static_cast<size_t>(k)] = kvtest::hashUnit(static_cast<uint32_t>(k) + 7u) / static_cast<float>(k + 1);
    return bytesOf(taps);
}

// ---------------------------------------------------------------------------
// The cases.

// A case setup sending the module's representative settings (the values its
// case names give live in tests/support/RepresentativeSettings.h).
std::function<void(Rig&)> representative(std::string id) {
    return [id = std::move(id)](Rig& r) { r.representative(id); };
}

std::vector<Case> makeCases() {
    std::vector<Case> cases;
    auto add = [&](const char* deliverable, const char* id, std::string name, std::function<void(Rig&)> setup = {},
                   Unit unit = Unit::Frame) {
        Case c;
        c.deliverable = deliverable;
        c.id = id;
        c.name = std::move(name);
        c.setup = std::move(setup);
        c.unit = unit;
        cases.push_back(std::move(c));
        return &cases.back();
    };

    // ---- ADSR: notes of 16 blocks on, 16 off; the times and curves stream
    // near their defaults (a host wires them to knobs through smoothers).
    auto adsrInputs = [](Rig& r) {
        for (const char* name :
             {"AttackTime", "DecayTime", "SustainLevel", "ReleaseTime", "AttackCurve", "DecayCurve", "ReleaseCurve"}) {
            auto v = noiseBlock(static_cast<uint32_t>(r.pin(name)), 0.01f);
            const float centre = std::string(name) == "SustainLevel" ? 0.5f : 0.3f;
            for (float& x : v) x += centre;
            r.signal(name, std::move(v));
        }
    };
    add("ADSR", "KV ADSR4", "representative: notes of 16 blocks, 16 blocks apart, inputs streaming", [=](Rig& r) {
        adsrInputs(r);
        r.event(0, 0, "Gate", true);
        r.event(0, 0, "Trigger", true);
        r.event(1, 0, "Trigger", false);
        r.event(16, 0, "Gate", false);
        r.event(31, 0, "Gate", false);
    });
    add("ADSR", "KV ADSR4", "gate held (sustain), inputs streaming", [=](Rig& r) {
        adsrInputs(r);
        r.m->setBool(r.pin("Gate"), true);
        r.m->setBool(r.pin("Trigger"), true);
    });

    // ---- RetriggerModeChooser: a voice reset every 16 blocks (the window
    // of 6 samples runs, then the module idles), and no resets at all.
    add("RetriggerModeChooser", "RetriggerModeChooser", "representative: a voice reset every 16 blocks", [](Rig& r) {
        r.event(0, 5, "VoiceReset", 1.0f);
        r.event(8, 0, "VoiceReset", 0.0f);
        r.event(15, 0, "VoiceReset", 0.0f);
    });
    add("RetriggerModeChooser", "RetriggerModeChooser", "no voice resets");

    // ---- Signal tools. Unless said otherwise every audio input streams noise
    // and the controls keep their defaults, which is how they run in a patch.
    // Tools with no case here get the default one (addDefaultCases).
    // Glide times stream short positive values so that the output glides.
    for (const char* id : {"Glider", "Glider2"})
        add("DspToolModules", id, "representative: glide times near 10 ms, target streaming noise", [](Rig& r) {
            for (const auto& p : r.m->pins())
                if (p.name.find("Time") != std::string::npos) {
                    auto v = noiseBlock(static_cast<uint32_t>(p.id), 0.0005f);
                    for (float& x : v) x += 0.001f;
                    r.signals[p.id] = std::move(v);
                }
            r.constant("Bypass", 0.0f);
        });
    add("DspToolModules", "QX_Crusher", "representative: 8 bits at 8 kHz", representative("QX_Crusher"));
    add("DspToolModules", "QX_Crusher", "defaults: 32 bits, no rate reduction");
    add("DspToolModules", "Latency", "delay 0", [](Rig& r) { r.m->setInt(r.pin("DelaySamples"), 0); });
    add("DspToolModules", "Latency", "representative: delay 256 samples", representative("Latency"));
    add("DspToolModules", "QX_RepLat", "representative: reports 256 samples, passes the input through",
        representative("QX_RepLat"));
    // A comb at 100 samples, the delay wobbling by 5 samples at every sample.
    add("DspToolModules", "CombFlt", "representative: delay 100 +- 5 samples modulated, coefficient 0.5", [](Rig& r) {
        r.signal("Delay", sweep(10.0f, 0.5f));
        r.signal("Coefficient", std::vector<float>(BLOCK, 0.5f));
    });
    add("DspToolModules", "CombFlt", "defaults: inputs streaming noise");
    add("DspToolModules", "CombFlt", "by frequency, inputs streaming noise",
        [](Rig& r) { r.m->setInt(r.pin("Mode"), 1); });
    add("DspToolModules", "FracDelay", "representative: delay 100.5 samples", representative("FracDelay"));
    add("DspToolModules", "FracDelay", "defaults: delay 0");
    add("DspToolModules", "ShortConv", "representative: 64 taps",
        [](Rig& r) { r.m->setBlob(r.pin("Response"), response(64)); });
    add("DspToolModules", "ShortConv", "1024 taps", [](Rig& r) { r.m->setBlob(r.pin("Response"), response(1024)); });
    // Crossfade, feedback scaling, pitch correction, second line and DC
    // blocker on; the pitch streams noise, so a crossfade keeps running.
    add("DspToolModules", "DWG", "representative: every option on", representative("DWG"));
    add("DspToolModules", "DWG", "defaults: inputs streaming noise");
    add("DspToolModules", "DWG", "by frequency, inputs streaming noise",
        [](Rig& r) { r.m->setInt(r.pin("PitchMode"), 1); });
    add("DspToolModules", "Dirac", "representative: band-limited, pitch streaming noise");
    add("DspToolModules", "Dirac", "naive pulses, pitch streaming noise",
        [](Rig& r) { r.m->setBool(r.pin("BandLimited"), false); });
    add("DspToolModules", "NoiseGen", "representative: white");
    add("DspToolModules", "NoiseGen", "pink", [](Rig& r) { r.m->setInt(r.pin("Type"), 1); });
    for (const char* id : {"MinMaxIndex", "Morph1D", "Morph2D"})
        for (int32_t inputs : {4, 8, 32, 64})
            for (int curve : {0, 1}) {
                if (curve && std::string(id) == "MinMaxIndex") continue;
                std::string name = inputs == 4 ? "representative: " : "";
                name += "inputs:" + std::to_string(inputs);
                if (std::string(id) != "MinMaxIndex") name += curve ? ", curve" : ", linear";
                Case* c = add("DspToolModules", id, name,
                              curve ? std::function<void(Rig&)>([](Rig& r) { r.m->setInt(r.pin("Curve"), 1); })
                                    : std::function<void(Rig&)>(),
                              Unit::OutputFrame);
                c->inputs = inputs;
            }
    // The scopes draw noise (sweep at 50 Hz, or XY); the plotter plots it.
    add("DspToolModules", "Oscilloscope", "representative: sweep");
    add("DspToolModules", "Oscilloscope", "XY", [](Rig& r) { r.m->setInt(r.pin("Mode"), 1); });
    add("DspToolModules", "Oscilloscope2", "representative: sweep");
    add("DspToolModules", "Oscilloscope2", "XY", [](Rig& r) { r.m->setInt(r.pin("Mode"), 1); });
    add("DspToolModules", "Plotter", "representative: defaults");

    // ---- Soundpipe effects. Inputs are noise at +-0.5.
    // The module takes its wah from the Wah input only when that input starts
    // or stops streaming, so the sweep streaming here sets a wah of 0.5 once.
    add("PipeFxModules", "Soundpipe Autowah", "representative: wah 0.5 (input streaming, read when its stream starts)",
        [](Rig& r) { r.signal("Wah", sweep(0.5f, 0.4f)); });
    add("PipeFxModules", "Soundpipe Autowah", "defaults: wah streaming 0",
        [](Rig& r) { r.signal("Wah", std::vector<float>(BLOCK, 0.0f)); });
    add("PipeFxModules", "Soundpipe Bitcrush", "representative: defaults (8 bits, 10 kHz)");
    const auto compressor = representative("Soundpipe Compressor");
    add("PipeFxModules", "Soundpipe Compressor", "representative: ratio 4, threshold -20 dB", compressor);
    add("PipeFxModules", "Soundpipe Compressor", "defaults: ratio 1, threshold 0 dB");
    add("PipeFxModules", "Soundpipe Compressor", "params every sample: ratio 4, threshold -20 dB", [=](Rig& r) {
        compressor(r);
        r.everySample("Ratio", 4.0f, 0.5f);
        r.everySample("ThresholdDb", -20.0f, 2.0f);
        r.everySample("AttackSeconds", 0.1f, 0.01f);
        r.everySample("ReleaseSeconds", 0.1f, 0.01f);
    });
    add("PipeFxModules", "Soundpipe Crossfade", "representative: position 0.5, both inputs streaming");
    for (const char* id : {"Soundpipe Pshift", "sPshift"}) {
        add("PipeFxModules", id, "representative: +7 semitones", representative(id));
        add("PipeFxModules", id, "defaults: shift 0");
        add("PipeFxModules", id, "params every sample: +7 semitones", [id](Rig& r) {
            r.representative(id);
            r.everySample("ShiftSemitones", 7.0f, 0.5f);
            r.everySample("WindowSamples", 1000.0f, 20.0f);
            r.everySample("CrossfadeSamples", 10.0f, 2.0f);
        });
    }
    add("PipeFxModules", "Soundpipe Delay", "representative: 0.3 s, feedback 0.5", representative("Soundpipe Delay"));
    add("PipeFxModules", "Soundpipe Delay", "defaults: 2 s, no feedback");
    add("PipeFxModules", "Soundpipe Smoother", "representative: defaults (half time 10 ms)");
    add("PipeFxModules", "Soundpipe Phaser", "representative: stereo, defaults", {}, Unit::StereoFrame);
    add(
        "PipeFxModules", "Soundpipe Phaser", "params every sample: stereo, defaults",
        [](Rig& r) {
            r.everySample("MaxNotch1FreqHz", 800.0f, 50.0f);
            r.everySample("MinNotch1FreqHz", 100.0f, 10.0f);
            r.everySample("NotchWidthHz", 1000.0f, 50.0f);
            r.everySample("NotchFreqRatio", 1.5f, 0.1f);
            r.everySample("VibratoMode", 0.0f, 0.0f);
            r.everySample("Depth", 0.9f, 0.1f);
            r.everySample("FeedbackGain", 0.0f, 0.1f);
            r.everySample("Invert", 0.0f, 0.0f);
            r.everySample("LevelDb", 0.0f, 1.0f);
            r.everySample("LfoBpm", 30.0f, 3.0f);
        },
        Unit::StereoFrame);
    add("PipeFxModules", "Soundpipe Zitarev", "representative: defaults", {}, Unit::StereoFrame);
    add("PipeFxModules", "REVERBZITA", "representative: defaults", {}, Unit::StereoFrame);

    // ---- Sampler modules.
    // 2^20 samples recorded at 44.1 kHz; the gate streams 1, a new note starts
    // (untimed) before the data runs out.
    auto player = [](float pitchDepth) {
        return [=](Rig& r) {
            r.m->setBlob(r.pin("Samples"), sineBlob(size_t{1} << 20));
            r.m->setFloat(r.pin("DataRateHz"), 44100.0f);
            r.signal("Gate", std::vector<float>(BLOCK, 1.0f));
            if (pitchDepth > 0)
                r.signal("Pitch", sweep(0.0f, pitchDepth));
            else
                r.constant("Pitch", 0.0f);
        };
    };
    auto newNote = [](Rig& r) {
        auto gate = r.m->buffer(r.pin("Gate"));
        std::fill(gate.begin(), gate.end(), 0.0f);
        r.m->plugin2()->processBlock(BLOCK, nullptr);
        std::fill(gate.begin(), gate.end(), 1.0f);
    };
    for (float depth : {0.0f, 0.05f}) {
        Case* c = add("SamplerModules", "AudioPlayer",
                      depth > 0 ? "modulated: pitch +-0.5 octave over every block" : "representative: fixed pitch",
                      player(depth));
        c->refreshEvery = 12000;
        c->refresh = newNote;
    }
    // An endless cross-faded loop.
    auto sampleOsc = [](bool modulated) {
        return [=](Rig& r) {
            r.m->setBlob(r.pin("Samples"), sineBlob(50000));
            r.m->setInt(r.pin("LoopStartIndex"), 1000);
            r.m->setInt(r.pin("LoopEndIndex"), 40000);
            r.m->setFloat(r.pin("CrossFade"), 0.2f);
            r.m->setInt(r.pin("LoopMode"), 1);
            r.signal("Gate", std::vector<float>(BLOCK, 1.0f));
            if (modulated)
                r.signal("Pitch", sweep(0.03f, 0.02f));
            else
                r.constant("Pitch", 0.03f);
        };
    };
    add("SamplerModules", "SampleOsc2", "representative: looping, fixed pitch", sampleOsc(false));
    add("SamplerModules", "SampleOsc2", "modulated: looping, pitch changing every sample", sampleOsc(true));
    // A 256-entry cycle on the exponential scale: 0.3 is 110 Hz (0.6 entries
    // per sample), 0.9 is 7040 Hz (38 entries per sample).
    auto wavetable = [](float pitch, bool modulated) {
        return [=](Rig& r) {
            r.m->setBlob(r.pin("Samples"), sineBlob(256, TWO_PI / 256));
            r.m->setInt(r.pin("Scale"), 1);
            if (modulated) {
                r.signal("Pitch", sweep(pitch, 0.05f));
                r.signal("Phase", sweep(0.0f, 0.1f));
            } else {
                r.constant("Pitch", pitch);
                r.constant("Phase", 0.0f);
            }
            r.constant("Sync", 0.0f);
        };
    };
    add("SamplerModules", "WTOsc", "representative: pitch 3 V fixed", wavetable(0.3f, false));
    add("SamplerModules", "WTOsc", "pitch 9 V fixed", wavetable(0.9f, false));
    add("SamplerModules", "WTOsc", "modulated: pitch and phase changing every sample", wavetable(0.3f, true));
    // Streaming takes of 100000 samples, warmed up past the first two takes.
    {
        Case* c =
            add("SamplerModules", "AudioRecorder", "representative: streaming takes of 100000 samples", [](Rig& r) {
                r.m->setInt(r.pin("Mode"), 1);
                r.m->setInt(r.pin("Chunk"), 100000);
                r.constant("Gate", 0.0f);
            });
        c->warmupBlocks = 2 * 100001 / BLOCK + 2;
    }
    for (const char* id : {"QX_WavSampleLoaderDSP", "QX_WavSampleSaverDSP", "QX_BlobDspGuiBridge"})
        add("SamplerModules", id, "representative: idle (no file or blob traffic)");
    add("SamplerModules", "QX_BlobDspGuiBridge", "a 1024-sample blob every block",
        [](Rig& r) { r.event(0, 0, "BlobIn", sineBlob(1024)); });
    // A sequencer stepping the index once per block, and an index at every sample.
    add("SamplerModules", "SampleValueDSP", "representative: index changing every block", [](Rig& r) {
        r.m->setBlob(r.pin("Sample"), sineBlob(4096));
        for (int32_t k = 0; k < 16; ++k) r.event(static_cast<size_t>(k), 0, "Index", (k * 37) % 4096);
    });
    add("SamplerModules", "SampleValueDSP", "index changing every sample", [](Rig& r) {
        r.m->setBlob(r.pin("Sample"), sineBlob(4096));
        for (int32_t i = 0; i < BLOCK; ++i) r.event(0, i, "Index", (i * 37) % 4096);
    });
    add("SamplerModules", "SampleValueDSP", "idle", [](Rig& r) { r.m->setBlob(r.pin("Sample"), sineBlob(4096)); });
    return cases;
}

// ---------------------------------------------------------------------------
// Loading and registration.

std::unique_ptr<kvhost::ModuleFile> load(const fs::path& path) {
    try {
        return std::make_unique<kvhost::ModuleFile>(path);
    } catch (const kvhost::HostError& e) {
        std::fprintf(stderr, "module_bench: %s\n", e.what());
        return nullptr;
    }
}

// Module files stay loaded until the process ends: released at exit, a
// factory could outlive the statics of its own file.
Build& current() {
    static Build* build = new Build;
    return *build;
}

Build& baseline() {
    static Build* build = new Build{"base/", {}};
    return *build;
}

// Which loaded library a module file's factory lives in: its vtable.
const void* libraryOf(const kvhost::ModuleFile& file) { return *reinterpret_cast<void* const*>(file.factory()); }

// The baseline's files. A file loaded from another path is a library of its
// own; should the loader hand back the current build's copy (same file), the
// baseline file is copied under another name first.
void loadBaseline(const fs::path& dir) {
    for (const char* d : DELIVERABLES) {
        const fs::path path = dir / (std::string(d) + ".kvx");
        if (!fs::exists(path)) {
            std::fprintf(stderr, "module_bench: no baseline %s\n", path.c_str());
            continue;
        }
        auto file = load(path);
        auto mine = current().files.find(d);
        if (file && mine != current().files.end() && libraryOf(*file) == libraryOf(*mine->second)) {
            file.reset();
            std::fprintf(stderr, "module_bench: %s is the library already loaded; loading a copy\n", path.c_str());
            const fs::path copy =
                fs::temp_directory_path() / ("kv-bench-base-" + std::to_string(::getpid()) + "-" + d + ".kvx");
            fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
            file = load(copy);
            fs::remove(copy);
            if (file && libraryOf(*file) == libraryOf(*mine->second)) file.reset();
        }
        if (file) baseline().files[d] = std::move(file);
    }
}

// Every module ID with a processor part and no case in makeCases gets one:
// every audio input streaming noise, the controls at the description's
// defaults. So a new module is measured without an edit here.
void addDefaultCases(std::vector<Case>& cases) {
    for (const char* d : DELIVERABLES) {
        const auto file = current().files.find(d);
        if (file == current().files.end()) continue;
        for (const auto& m : descriptions()[d]) {
            const bool hasCase =
                std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.id == m.idUtf8; });
            if (hasCase || !file->second->offersPart(m.id, mp::PART_PROCESSOR)) continue;
            Case c;
            c.deliverable = d;
            c.id = m.idUtf8;
            c.name = "representative: defaults, inputs streaming noise";
            cases.push_back(std::move(c));
        }
    }
}

std::vector<Case>& allCases() {
    static std::vector<Case> cases = [] {
        std::vector<Case> all = makeCases();
        addDefaultCases(all);
        return all;
    }();
    return cases;
}

const int registered = [] {
    const fs::path kvxDir = KV_BENCH_KVX_DIR;
    for (const char* d : DELIVERABLES) {
        auto file = load(kvxDir / (std::string(d) + ".kvx"));
        if (!file) continue;
        const fs::path xml = fs::path(KV_BENCH_DESCRIPTIONS_DIR) / (std::string(d) + ".xml");
        try {
            if (fs::exists(xml))
                descriptions()[d] = kvhost::loadDescriptions(xml);
            else if (auto embedded = file->embeddedDescription())
                descriptions()[d] = kvhost::parseDescriptions(*embedded);
        } catch (const kvhost::HostError& e) {
            std::fprintf(stderr, "module_bench: %s: %s\n", d, e.what());
        }
        current().files[d] = std::move(file);
    }
    if (const char* dir = std::getenv("KV_BENCH_BASELINE_KVX_DIR"); dir && *dir) loadBaseline(dir);

    benchmark::RegisterBenchmark("anchor/memcpy#64 floats, what a pass-through copies", memcpyAnchor);
    for (const Case& c : allCases()) {
        const std::string name = c.id + "#" + c.name;
        benchmark::RegisterBenchmark(name.c_str(), runCase, &current(), &c);
        if (baseline().files.count(c.deliverable))
            benchmark::RegisterBenchmark((baseline().prefix + name).c_str(), runCase, &baseline(), &c);
    }
    return 0;
}();

}  // namespace
