// Cost of the scope and plot processor parts at 48 kHz in blocks of 64: one
// processBlock per iteration over streaming noise, frames and spans sent to
// the host as they complete (the host keeps no record). Reported as samples
// per second and as the real-time factor (seconds of audio per second; the
// goal is at least 1000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

const kvtest::ModuleSet dspTools("DspToolModules");

constexpr float RATE = 48000.0f;
constexpr int32_t BLOCK = 64;

void runScope(benchmark::State& state, const char* id, int32_t mode) {
    kvhost::InstanceOptions options;
    options.sampleRate = RATE;
    options.blockSize = BLOCK;
    options.collectOutputs = false;
    auto instance = dspTools.create(std::string(id), options);
    const bool plotter = std::string(id) == "Plotter";
    if (!plotter) instance->setInt(2, mode);
    for (int32_t pin : plotter ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1})
        instance->setAudioSignal(pin, kvtest::lcgNoise(BLOCK * 4, 1000u + static_cast<uint32_t>(pin)));
    instance->renderBlock();  // graph start, values and stream starts
    instance->host().setRecording(false);
    mp::IMpPlugin2* plugin = instance->plugin2();
    for (auto _ : state) {
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * BLOCK;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter(samples / RATE, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(runScope, Oscilloscope_sweep, "Oscilloscope", 0);
BENCHMARK_CAPTURE(runScope, Oscilloscope_xy, "Oscilloscope", 1);
BENCHMARK_CAPTURE(runScope, Oscilloscope2_sweep, "Oscilloscope2", 0);
BENCHMARK_CAPTURE(runScope, Oscilloscope2_xy, "Oscilloscope2", 1);
BENCHMARK_CAPTURE(runScope, Plotter, "Plotter", 0);

}  // namespace
