// Time per frame of the scope editors of DspToolModules.kvx at 400 x 300: the
// frame (1470 points, as at 44.1 kHz) reaches blob pin 0 and the view is
// rendered, with the background and grid layers cached as between frames.
// The raster trace fades the whole bitmap and plots the points; the vector
// trace rebuilds its layer of 1469 segments. Each on the recording context
// (the editor's own work plus call logging, memory bitmaps) and on Cairo
// (real compositing and anti-aliased lines). The plotter's span and column
// are measured the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/RecordingDrawing.h"
#include "modules/scope/ScopeTypes.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr float W = 400.0f, H = 300.0f;
constexpr int32_t POINTS = 1470;

// Two consecutive frames of a 50 Hz sweep of a 100 Hz sine (sweep mode), or
// of a 3:2 Lissajous figure (XY mode).
std::vector<uint8_t> frame(int index, bool lissajous) {
    std::vector<scope::ScopePoint> points(POINTS);
    for (int i = 0; i < POINTS; ++i) {
        const double t = (index * POINTS + i + 1) / 44100.0;
        const double s = 0.4 * std::sin(2 * std::numbers::pi * 100 * t);
        points[i] = lissajous
                        ? scope::ScopePoint{static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 90 * t)),
                                            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 60 * t))}
                        : scope::ScopePoint{static_cast<float>(2 * std::fmod(t * 50, 1.0) - 1), static_cast<float>(s)};
    }
    std::vector<uint8_t> bytes(points.size() * sizeof(scope::ScopePoint));
    std::memcpy(bytes.data(), points.data(), bytes.size());
    return bytes;
}

enum class Backend { Recording, Cairo };

// One editor beside a drawing backend and one render target reused for every render.
struct Bench {
    Bench(std::u16string_view id, Backend backend) {
        if (backend == Backend::Cairo)
            drawing = std::make_unique<kvhost::CairoDrawing>();
        else
            drawing = std::make_unique<kvhost::RecordingDrawing>();
        editor = std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("DspToolModules").factory(), id,
                                                          std::vector<kvhost::EditorPinDescription>{}, drawing.get());
        target.reset(drawing->newRenderHost(W, H));
        editor->placeView({0, 0, W, H});
    }
    ~Bench() {
        editor.reset();
        target.reset();
    }
    // A frame for blob pin 0, delivered as the host delivers it.
    void deliver(const std::vector<uint8_t>& bytes) {
        editor->editor()->receivePinValue(0, 0, static_cast<int32_t>(bytes.size()), bytes.data());
        editor->editor()->raisePinEvent(0, 0);
    }
    void render() {
        editor->graphics()->renderView(target.get());
        editor->host().clearRecord();
        if (auto* r = dynamic_cast<kvhost::RecordingDrawing*>(drawing.get())) r->clearCalls();
    }

    std::unique_ptr<kvhost::DrawingBackend> drawing;
    std::unique_ptr<kvhost::EditorInstance> editor;
    mp::Ref<mp::IMpUnknown> target;
};

void frames(benchmark::State& state, std::u16string_view id, Backend backend, bool lissajous) {
    Bench b(id, backend);
    if (id == u"Oscilloscope") {
        const float persistence = 1000.0f;  // fade 37 a frame: the subtraction runs over every byte
        b.editor->editor()->receivePinValue(8, 0, 4, &persistence);
    }
    const std::vector<uint8_t> f[2] = {frame(0, lissajous), frame(1, lissajous)};
    b.deliver(f[1]);
    b.render();  // builds the background and grid layers
    int i = 0;
    for (auto _ : state) {
        b.deliver(f[i ^= 1]);
        b.render();
    }
    state.SetLabel("per frame (1470 points)");
}

void BM_RasterFrame_Recording(benchmark::State& s) { frames(s, u"Oscilloscope", Backend::Recording, false); }
void BM_RasterFrame_Cairo(benchmark::State& s) { frames(s, u"Oscilloscope", Backend::Cairo, false); }
void BM_VectorFrame_Recording(benchmark::State& s) { frames(s, u"Oscilloscope2", Backend::Recording, true); }
void BM_VectorFrame_Cairo(benchmark::State& s) { frames(s, u"Oscilloscope2", Backend::Cairo, true); }

void plotterSpans(benchmark::State& state, Backend backend) {
    Bench b(u"Plotter", backend);
    b.render();
    float v = 0.0f;
    for (auto _ : state) {
        v = v > 0.9f ? -0.9f : v + 0.01f;
        const scope::PlotterSpan span{v - 0.05f, v + 0.05f};
        b.editor->editor()->receiveProcessorMessage(scope::PLOTTER_SPAN_MESSAGE, sizeof span, &span);
        b.render();
    }
    state.SetLabel("per span");
}

void BM_PlotterSpan_Recording(benchmark::State& s) { plotterSpans(s, Backend::Recording); }
void BM_PlotterSpan_Cairo(benchmark::State& s) { plotterSpans(s, Backend::Cairo); }

BENCHMARK(BM_RasterFrame_Recording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterFrame_Cairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorFrame_Recording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorFrame_Cairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlotterSpan_Recording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlotterSpan_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
