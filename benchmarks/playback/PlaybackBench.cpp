// Nanoseconds per output sample of AudioPlayer, SampleOsc2 and WTOsc at a
// block of 64, processBlock called directly on a playing module (no events).
// WTOsc is measured at a low pitch (Catmull-Rom between entries) and a high
// pitch (running-sum averages over many entries per sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"

namespace {

constexpr int32_t BLOCK = 64;
constexpr float RATE = 44100.0f;

const kvtest::ModuleSet sampler("SamplerModules");

std::vector<uint8_t> blobOf(size_t n) {
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = std::sin(0.01f * static_cast<float>(k)) * 0.8f;
    std::vector<uint8_t> bytes(n * sizeof(float));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

std::unique_ptr<kvhost::ProcessorInstance> makeModule(std::u16string_view id) {
    kvhost::InstanceOptions options;
    options.sampleRate = RATE;
    options.blockSize = BLOCK;
    options.collectOutputs = false;
    return sampler.create(id, options);
}

// Starts processing (first block with every initial value), then stops recording host calls.
void start(kvhost::ProcessorInstance& m) {
    m.renderBlock();
    m.host().setRecording(false);
}

// Seconds per output sample, shown with an SI prefix (for example 25.2ns).
void perSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(BLOCK), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AudioPlayer(benchmark::State& state) {
    // 2^20 samples recorded at 48 kHz, played at 44.1 kHz (fractional positions).
    constexpr size_t SAMPLES = 1u << 20;
    auto m = makeModule(u"AudioPlayer");
    const auto blob = blobOf(SAMPLES);
    m->setBlob(0, blob);
    m->setFloat(5, 48000.0f);
    m->setAudioConstant(2, 0.0f);
    m->setAudioConstant(1, 1.0f);
    start(*m);
    auto* plugin = m->plugin2();
    auto gate = m->buffer(1);
    const int64_t blocksPerNote = static_cast<int64_t>(SAMPLES / (BLOCK * 1.1)) - 2;
    int64_t blocks = 0;
    for (auto _ : state) {
        if (++blocks == blocksPerNote) {  // the data is nearly played: a new note, not timed
            state.PauseTiming();
            std::fill(gate.begin(), gate.end(), 0.0f);
            plugin->processBlock(BLOCK, nullptr);
            std::fill(gate.begin(), gate.end(), 1.0f);
            blocks = 0;
            state.ResumeTiming();
        }
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_AudioPlayer);

void BM_SampleOsc2(benchmark::State& state) {
    // An endless cross-faded loop, pitch +0.3 V.
    auto m = makeModule(u"SampleOsc2");
    const auto blob = blobOf(50000);
    m->setBlob(0, blob);
    m->setInt(6, 1000);
    m->setInt(7, 40000);
    m->setFloat(8, 0.2f);
    m->setInt(9, 1);
    m->setAudioConstant(2, 0.03f);
    m->setAudioConstant(1, 1.0f);
    start(*m);
    auto* plugin = m->plugin2();
    for (auto _ : state) {
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_SampleOsc2);

void BM_WTOsc(benchmark::State& state) {
    // A 256-entry cycle on the exponential scale: 0.3 is 3 V, 110 Hz, 0.64
    // entries per sample; 0.9 is 9 V, 7040 Hz, 41 entries per sample.
    auto m = makeModule(u"WTOsc");
    const auto blob = blobOf(256);
    m->setBlob(0, blob);
    m->setInt(3, 1);
    m->setAudioConstant(2, static_cast<float>(state.range(0)) / 10.0f);
    start(*m);
    auto* plugin = m->plugin2();
    for (auto _ : state) {
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_WTOsc)->Arg(3)->Arg(9)->ArgName("volts");

}  // namespace
