// Cost of AudioRecorder's processor part while it records, at 48 kHz in blocks
// of 64: streaming mode cuts the input into back-to-back takes of one chunk,
// each published as a blob, a length and a message when it ends (the host
// keeps no record). One processBlock per iteration, straight on the module.
// Reported as the real-time factor (seconds of audio per second; the goal is
// at least 1000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

constexpr float RATE = 48000.0f;
constexpr int32_t BLOCK = 64;
enum : int32_t { SIGNAL, GATE, MODE, EXTEND, CHUNK };

void BM_AudioRecorderStreaming(benchmark::State& state) {
    kvhost::InstanceOptions options;
    options.sampleRate = RATE;
    options.blockSize = BLOCK;
    options.collectOutputs = false;
    auto recorder = kvtest::ModuleSet("SamplerModules").create("AudioRecorder", options);
    recorder->setInt(MODE, 1);
    recorder->setInt(CHUNK, static_cast<int32_t>(state.range(0)));
    recorder->setAudioSignal(SIGNAL, kvtest::lcgNoise(BLOCK * 4, 5u));
    recorder->renderBlock();  // graph start, values, the stream start: a take begins
    recorder->host().setRecording(false);
    // Without events the input keeps streaming; its buffer holds noise.
    const auto noise = kvtest::lcgNoise(BLOCK, 9u);
    std::copy(noise.begin(), noise.end(), recorder->buffer(SIGNAL).begin());
    mp::IMpPlugin2* plugin = recorder->plugin2();
    // Warm up past the first two takes: both take buffers and the output's
    // copy are in place, as in a recorder that has been running a while.
    for (int64_t done = 0; done < 2 * (state.range(0) + 1) + BLOCK; done += BLOCK) plugin->processBlock(BLOCK, nullptr);
    for (auto _ : state) {
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * BLOCK;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["realtime_x"] = benchmark::Counter(samples / RATE, benchmark::Counter::kIsRate);
}
// Chunks of about 2 s (the minimum) and of 60 s.
BENCHMARK(BM_AudioRecorderStreaming)->Arg(100000)->Arg(2880000);

}  // namespace
