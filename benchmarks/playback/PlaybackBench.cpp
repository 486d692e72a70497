// Nanoseconds per output sample of AudioPlayer, SampleOsc2 and WTOsc at a
// block of 64, processBlock called directly on a playing module (no events).
// WTOsc is measured at a low pitch (Catmull-Rom between entries) and a high
// pitch (running-sum averages over many entries per sample). The Swept cases
// stream their pitch (and WTOsc its sync and phase), so each module runs the
// routine that reads those inputs at every sample.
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

// Times one processBlock a block, straight on the module (no host-layer work
// in the loop), and reports the cost per output sample.
void timeBlocks(benchmark::State& state, kvhost::ProcessorInstance& m) {
    auto* plugin = m.plugin2();
    for (auto _ : state) {
        plugin->processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    perSample(state);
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
    timeBlocks(state, *m);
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
    timeBlocks(state, *m);
}
BENCHMARK(BM_WTOsc)->Arg(3)->Arg(9)->ArgName("volts");

// A slow pitch sweep as an audio signal, BLOCK samples repeated each block.
std::vector<float> sweep(float centre, float depth) {
    std::vector<float> v(BLOCK);
    for (int32_t i = 0; i < BLOCK; ++i) v[static_cast<size_t>(i)] = centre + depth * std::sin(0.05f * i);
    return v;
}

void BM_AudioPlayerSwept(benchmark::State& state) {
    auto m = makeModule(u"AudioPlayer");
    const auto blob = blobOf(1u << 20);
    m->setBlob(0, blob);
    m->setFloat(5, 48000.0f);
    const auto pitch = sweep(-0.05f, 0.02f);
    m->setAudioSignal(2, pitch);
    m->setAudioConstant(1, 1.0f);
    start(*m);
    std::copy(pitch.begin(), pitch.end(), m->buffer(2).begin());
    // Below unit speed the note lasts longer than the timing loop needs; no new notes.
    timeBlocks(state, *m);
}
BENCHMARK(BM_AudioPlayerSwept)->Iterations(12000);

void BM_SampleOsc2Swept(benchmark::State& state) {
    auto m = makeModule(u"SampleOsc2");
    const auto blob = blobOf(50000);
    m->setBlob(0, blob);
    m->setInt(6, 1000);
    m->setInt(7, 40000);
    m->setFloat(8, 0.2f);
    m->setInt(9, 1);
    const auto pitch = sweep(0.03f, 0.02f);
    m->setAudioSignal(2, pitch);
    m->setAudioConstant(1, 1.0f);
    start(*m);
    std::copy(pitch.begin(), pitch.end(), m->buffer(2).begin());
    timeBlocks(state, *m);
}
BENCHMARK(BM_SampleOsc2Swept);

void BM_WTOscSwept(benchmark::State& state) {
    // Pitch around 3 V, a phase wobble and a sync pulse once per block.
    auto m = makeModule(u"WTOsc");
    const auto blob = blobOf(256);
    m->setBlob(0, blob);
    m->setInt(3, 1);
    const auto pitchValues = sweep(0.3f, 0.05f);
    const auto phaseValues = sweep(0.0f, 0.1f);
    std::vector<float> syncValues(BLOCK, 0.0f);
    syncValues[BLOCK / 2] = 1.0f;
    m->setAudioSignal(2, pitchValues);
    m->setAudioSignal(4, phaseValues);
    m->setAudioSignal(1, syncValues);
    start(*m);
    std::copy(pitchValues.begin(), pitchValues.end(), m->buffer(2).begin());
    std::copy(phaseValues.begin(), phaseValues.end(), m->buffer(4).begin());
    std::copy(syncValues.begin(), syncValues.end(), m->buffer(1).begin());
    timeBlocks(state, *m);
}
BENCHMARK(BM_WTOscSwept);

}  // namespace
