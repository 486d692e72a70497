// Cost of each PipeFxModules effect through its module file while every audio
// input streams: one processBlock of 64 samples per iteration without events,
// reported as ns per sample (the counter time_per_sample). Real time at
// 48 kHz is 20833 ns per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

const kvtest::ModuleSet pipeFx("PipeFxModules");

// Deterministic noise in [-0.5, 0.5).
float noise(uint32_t n) { return 0.5f * kvtest::hashUnit(n); }

void runModule(benchmark::State& state, const kvhost::ModuleDescription* d) {
    const auto block = static_cast<int32_t>(state.range(0));
    kvhost::InstanceOptions options;
    options.blockSize = block;
    options.collectOutputs = false;
    kvhost::ProcessorInstance instance(pipeFx.file().factory(), *d, options);
    // Every audio input streams; control pins keep their description defaults
    // (the library's own), so the Zitarev's pin 15 is false and it computes.
    for (const auto& pin : instance.pins()) {
        if (pin.datatype != mp::DATATYPE_AUDIO || pin.direction != mp::DIRECTION_IN) continue;
        std::vector<float> samples(static_cast<size_t>(block) * 4);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = noise(static_cast<uint32_t>(i * 31 + pin.id));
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
    for (const auto& d : pipeFx.descriptions())
        benchmark::RegisterBenchmark(("PipeFx/" + d.idUtf8).c_str(), runModule, &d)->Arg(64);
    return 0;
}();

}  // namespace
