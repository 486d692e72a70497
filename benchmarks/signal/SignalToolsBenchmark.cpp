// Cost of each signal tool's block routine while all its inputs stream: one
// processBlock per iteration without events, reported as ns per sample at
// block sizes 64 and 512 (the counter time_per_sample).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/TestPaths.h"

namespace {

kvhost::ModuleFile& dspTools() {
    static kvhost::ModuleFile file(kvtest::kvxFile("DspToolModules"));
    return file;
}

const std::vector<kvhost::ModuleDescription>& descriptions() {
    static const auto all = kvhost::loadDescriptions(kvtest::descriptionFile("DspToolModules"));
    return all;
}

// Deterministic noise in [-1, 1).
float noise(uint32_t n) {
    n ^= n >> 16;
    n *= 0x7FEB352Du;
    n ^= n >> 15;
    n *= 0x846CA68Bu;
    n ^= n >> 16;
    return static_cast<float>(n % 65536) / 32768.0f - 1.0f;
}

// Time inputs get short positive times so the gliders glide instead of jumping.
bool isTimeInput(const std::string& module, const std::string& pin) {
    return (module == "Glider" || module == "Glider2") && pin.find("Time") != std::string::npos;
}

void runModule(benchmark::State& state, const kvhost::ModuleDescription* d) {
    const auto block = static_cast<int32_t>(state.range(0));
    kvhost::InstanceOptions options;
    options.blockSize = block;
    options.collectOutputs = false;
    kvhost::ProcessorInstance instance(dspTools().factory(), *d, options);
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

const int registered = [] {
    for (const auto& d : descriptions())
        benchmark::RegisterBenchmark(("DspTools/" + d.idUtf8).c_str(), runModule, &d)->Arg(64)->Arg(512);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
