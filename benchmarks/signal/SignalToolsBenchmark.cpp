// Cost of each signal tool's block routine while all its inputs stream: one
// processBlock per iteration without events, reported as ns per sample at
// block sizes 64 and 512 (the counter time_per_sample). Every module runs with
// its description's defaults (Dirac: band-limited); further cases: ShortConv
// at 64 and 1024 taps, DWG with every option on, Dirac naive, CombFlt and DWG
// reading a frequency, and the many-input modules at 8, 32 and 64 inputs,
// linear and through the curve.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

const kvtest::ModuleSet dspTools("DspToolModules");

// Deterministic noise in [-1, 1).
float noise(uint32_t n) { return kvtest::hashUnit(n); }

// Time inputs get short positive times so the gliders glide instead of jumping.
bool isTimeInput(const std::string& module, const std::string& pin) {
    return (module == "Glider" || module == "Glider2") && pin.find("Time") != std::string::npos;
}

// Control values beyond the description's defaults, and the number of
// created inputs of the many-input modules (-1: the description's).
struct Setup {
    int32_t inputs = -1;
    void (*configure)(kvhost::ProcessorInstance&) = nullptr;
};

void runModule(benchmark::State& state, const kvhost::ModuleDescription* d, Setup setup) {
    const auto block = static_cast<int32_t>(state.range(0));
    kvhost::InstanceOptions options;
    options.blockSize = block;
    options.collectOutputs = false;
    options.repeatOverride = setup.inputs;
    kvhost::ProcessorInstance instance(dspTools.file().factory(), *d, options);
    if (setup.configure) setup.configure(instance);
    // Every audio input streams; control pins keep their description defaults.
    for (const auto& pin : instance.pins()) {
        if (pin.datatype != mp::DATATYPE_AUDIO || pin.direction != mp::DIRECTION_IN) continue;
        std::vector<float> samples(static_cast<size_t>(block) * 4);
        for (size_t i = 0; i < samples.size(); ++i) {
            const float v = noise(static_cast<uint32_t>(i * 31 + static_cast<size_t>(pin.id)));
            samples[i] = isTimeInput(d->idUtf8, pin.name) ? 0.001f + 0.0005f * v : v;
        }
        instance.setAudioSignal(pin.id, std::move(samples));
    }
    instance.renderBlock();  // graph start, values and stream starts
    instance.host().setRecording(false);
    mp::IMpPlugin2* plugin = instance.plugin2();
    for (auto _ : state) {
        plugin->processBlock(block, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const kvhost::ModuleDescription* find(const char* id) { return &dspTools.description(std::string_view(id)); }

// A response of n taps decaying over its length.
template <int N>
void responseOf(kvhost::ProcessorInstance& m) {
    std::vector<float> taps(N);
    for (int k = 0; k < N; ++k)
        taps[static_cast<size_t>(k)] = noise(static_cast<uint32_t>(k) + 7u) / static_cast<float>(k + 1);
    std::vector<uint8_t> bytes(taps.size() * sizeof(float));
    std::memcpy(bytes.data(), taps.data(), bytes.size());
    m.setBlob(1, bytes);
}

// Waveguide with crossfade, feedback scaling, pitch correction, second line
// and DC blocker on; the pitch noise keeps a crossfade running.
void everyWaveguideOption(kvhost::ProcessorInstance& m) {
    for (int32_t pin : {4, 8, 10, 11}) m.setBool(pin, true);
    m.setFloat(12, 5.0f);
}

void curveOn(kvhost::ProcessorInstance& m) { m.setInt(m.pinIndex("Curve"), 1); }

// The naive impulse train instead of the band-limited one.
void naivePulses(kvhost::ProcessorInstance& m) { m.setBool(m.pinIndex("BandLimited"), false); }

// Delay or pitch read as a frequency in kHz.
void byFrequency(kvhost::ProcessorInstance& m) {
    for (const char* name : {"Mode", "PitchMode"})
        for (const auto& pin : m.pins())
            if (pin.name == name) m.setInt(pin.id, 1);
}

const int registered = [] {
    for (const auto& d : dspTools.descriptions())
        benchmark::RegisterBenchmark(("DspTools/" + d.idUtf8).c_str(), runModule, &d, Setup{})->Arg(64)->Arg(512);
    benchmark::RegisterBenchmark("DspTools/ShortConv/taps:64", runModule, find("ShortConv"), Setup{-1, &responseOf<64>})
        ->Arg(64)
        ->Arg(512);
    benchmark::RegisterBenchmark("DspTools/ShortConv/taps:1024", runModule, find("ShortConv"),
                                 Setup{-1, &responseOf<1024>})
        ->Arg(64)
        ->Arg(512);
    benchmark::RegisterBenchmark("DspTools/DWG/every-option", runModule, find("DWG"), Setup{-1, &everyWaveguideOption})
        ->Arg(64)
        ->Arg(512);
    benchmark::RegisterBenchmark("DspTools/Dirac/naive", runModule, find("Dirac"), Setup{-1, &naivePulses})
        ->Arg(64)
        ->Arg(512);
    for (const char* id : {"CombFlt", "DWG"})
        benchmark::RegisterBenchmark((std::string("DspTools/") + id + "/by-frequency").c_str(), runModule, find(id),
                                     Setup{-1, &byFrequency})
            ->Arg(64)
            ->Arg(512);
    for (const char* id : {"MinMaxIndex", "Morph1D", "Morph2D"})
        for (int32_t inputs : {8, 32, 64}) {
            const std::string name = std::string("DspTools/") + id + "/inputs:" + std::to_string(inputs);
            benchmark::RegisterBenchmark(name.c_str(), runModule, find(id), Setup{inputs, nullptr})->Arg(64)->Arg(512);
            if (std::string(id) != "MinMaxIndex")
                benchmark::RegisterBenchmark((name + "/curve").c_str(), runModule, find(id), Setup{inputs, &curveOn})
                    ->Arg(64)
                    ->Arg(512);
        }
    return 0;
}();

}  // namespace
