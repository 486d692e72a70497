// Rendering the waveform display of SamplerModules.kvx for a 10-minute stereo
// take at 48 kHz (2 x 48000 x 600 = 28.8 million samples in one blob) at
// 800 x 200: each iteration drops the cached waveform (a range change, as a
// host sends it) and renders the view, so the layer is built again from every
// sample. On the recording context (the editor's own work: the per-column
// extremes and two paths of at most two points per column) and on Cairo
// (real anti-aliased drawing). The per-column kernel is measured alone too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/RecordingDrawing.h"
#include "modules/sampling/editor/dsp/ColumnExtremes.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr float W = 800.0f, H = 200.0f;
constexpr int64_t SAMPLES = 2LL * 48000 * 600;

// A decaying, repeating chirp: every column holds a different range.
const std::vector<float>& take() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(SAMPLES);
        for (int64_t i = 0; i < SAMPLES; ++i) {
            const double t = static_cast<double>(i % 480000) / 48000.0;
            s[i] = static_cast<float>(0.8 * std::exp(-0.3 * t) * std::sin(2 * 3.141592653589793 * (50 + 40 * t) * t));
        }
        return s;
    }();
    return samples;
}

enum class Backend { Recording, Cairo };

void renderTake(benchmark::State& state, Backend backend) {
    std::unique_ptr<kvhost::DrawingBackend> drawing;
    if (backend == Backend::Cairo)
        drawing = std::make_unique<kvhost::CairoDrawing>();
    else
        drawing = std::make_unique<kvhost::RecordingDrawing>();
    auto editor = std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), u"WavDisp",
                                                           std::vector<kvhost::EditorPinDescription>{}, drawing.get());
    const auto& samples = take();
    std::vector<uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    editor->setBlob(0, bytes);
    bytes = {};
    mp::Ref<mp::IMpUnknown> target(drawing->newRenderHost(W, H));
    editor->placeView({0, 0, W, H});
    editor->graphics()->renderView(target.get());
    float range = 10.0f;
    for (auto _ : state) {
        range = range == 10.0f ? 9.0f : 10.0f;
        editor->setFloat(1, range);  // drops the waveform layer
        editor->graphics()->renderView(target.get());
        state.PauseTiming();
        editor->host().clearRecord();
        if (auto* r = dynamic_cast<kvhost::RecordingDrawing*>(drawing.get())) r->clearCalls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES);
    editor.reset();
    target.reset();
}

void columnKernel(benchmark::State& state) {
    const auto& samples = take();
    std::vector<sampling::ColumnRange> columns(800);
    for (auto _ : state) {
        sampling::columnExtremes(samples.data(), SAMPLES, 0, SAMPLES, W, columns.data(), 800);
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}

BENCHMARK_CAPTURE(renderTake, recording, Backend::Recording)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(renderTake, cairo, Backend::Cairo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(columnKernel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
