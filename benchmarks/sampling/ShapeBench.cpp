// Rendering a 20-point shape into 262144 samples (the longest rendering) in
// each of the four modes; items_per_second counts samples.
//
//   build/benchmarks/sampling/shape_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modules/sampling/blob/dsp/ShapeText.h"

namespace {

using namespace sampling;

// The mode comes from the benchmark argument. The 20-point text is built and parsed once, before
// timing starts.
void renderMode(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    std::u16string text;
    for (int32_t i = 0; i < 20; ++i) {
        // The first point sits at exactly -5 and the last at 5. Points in between are evenly
        // spaced and offset by 0.013; for example, i = 1 gives -5 + 10/19 + 0.013, about -4.461.
        const double x = i == 19 ? 5.0 : -5.0 + 10.0 * i / 19.0 + 0.013;
        std::string p("(");
        p += i == 0 ? std::string("-5") : std::to_string(x);
        p += ',';
        // The y values run from -5 to 5; for example, i = 1 gives 37 % 11 - 5 = -1.
        p += std::to_string((i * 37 % 11) - 5);
        p += ')';
        text.append(p.begin(), p.end());
    }
    ShapePoint points[MAX_SHAPE_POINTS];
    const int32_t count = parseShapeText(text, 0.0f, 1.0f, -1.0f, 1.0f, points);
    if (count != 20) {
        state.SkipWithError("shape text rejected");
        return;
    }
    std::vector<float> out(MAX_SHAPE_SAMPLES);
    for (auto _ : state) {
        renderShapeSamples(points, count, mode, 0.5f, out.data(), MAX_SHAPE_SAMPLES);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * MAX_SHAPE_SAMPLES);
}

// DenseRange runs one case for every mode value from SHAPE_LINES through SHAPE_IMPULSES.
BENCHMARK(renderMode)->ArgName("mode")->DenseRange(SHAPE_LINES, SHAPE_IMPULSES)->Unit(benchmark::kMicrosecond);

}  // namespace
