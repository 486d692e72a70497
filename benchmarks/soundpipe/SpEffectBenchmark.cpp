// Nanoseconds per sample (per stereo frame for phaser and zitarev) of each
// library effect, one compute call per sample over a continuous noise input;
// the EverySample cases set every parameter to new bits before each sample.
// The Formula cases time the plain per-sample formulas of the tests (every
// term recomputed on every sample with the scalar maths functions, as the
// original library computes them) at the same settings: the stand-in for
// that library, which is not built here.
// Budget: 100x faster than real time at 48 kHz, i.e. under 208 ns per sample.
#include "soundpipe.h"
#include "tests/modules/soundpipe/lib/SpReferenceFormulas.h"
#include "tests/support/TestNoise.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Each iteration computes 4096 samples, so a reported per-sample figure is the iteration time
// divided by 4096.
constexpr int BLOCK = 4096;

// Every input block is 4096 samples of the test noise helper; the seed alone decides the values,
// so every run sees the same input.
std::vector<float> noise(uint32_t seed) { return kvtest::lcgNoise(BLOCK, seed, 0.5f); }

// Built once on first use as a function-local static and shared by every benchmark, so no case
// pays for making its input inside the timed loop.
const std::vector<float>& left() {
    static const std::vector<float> x = noise(22222);
    return x;
}
// A second seed gives the right channel different samples from the left for the stereo and
// two-input cases.
const std::vector<float>& right() {
    static const std::vector<float> x = noise(33333);
    return x;
}

// Call once after the timed loop: it reads state.iterations(), which is final only then.
void reportPerSample(benchmark::State& state) {
    // Items are iterations times BLOCK; the stereo cases count frames, not channel samples, since
    // one compute yields both outputs.
    const double samples = static_cast<double>(state.iterations()) * BLOCK;
    // kIsRate divides by elapsed time and kInvert flips that to seconds per item; for example 4096
    // samples in 0.8 ms gives about 195 ns, inside the 208 ns budget (1 / (100 * 48000) s).
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Seconds per sample, printed with an SI prefix ("180n" is 180 ns).
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The rate is set right after sp_create and before any effect's init, which reads the rate from
// sp_data to derive its coefficients.
sp_data* context48k() {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sr = 48000;
    return sp;
}

// One mono effect: `setup` runs after init, `compute` is the effect's compute.
template <class T, class Create, class Init, class Compute, class Destroy, class Setup>
void runMono(benchmark::State& state, Create create, Init init, Compute compute, Destroy destroy, Setup setup) {
    // T is named by the caller because create takes a T**, which cannot be deduced from the
    // function pointer alone when it is an overloaded or generic callable.
    sp_data* sp = context48k();
    T* p = nullptr;
    create(&p);
    init(sp, p);
    // Parameters are written after init so they override the defaults init stores.
    setup(p);
    std::vector<float> out(BLOCK);
    const std::vector<float>& in = left();
    for (auto _ : state) {
        // compute takes a non-const input pointer, hence the const_cast; the input is only read.
        // The effect's state carries across iterations, so the same 4096 inputs repeat while delay
        // lines and filters keep running.
        for (int i = 0; i < BLOCK; ++i) compute(sp, p, const_cast<float*>(&in[i]), &out[i]);
        // DoNotOptimize on the buffer and ClobberMemory together keep the compiler from dropping
        // the writes to out as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
    // Teardown mirrors setup in reverse: the effect first, then the sp_data it was initialised
    // with.
    destroy(&p);
    sp_destroy(&sp);
}

// One mono effect whose parameters `modulate` sets before every sample n.
template <class T, class Create, class Init, class Compute, class Destroy, class Modulate>
void runMonoModulated(benchmark::State& state, Create create, Init init, Compute compute, Destroy destroy,
                      Modulate modulate) {
    sp_data* sp = context48k();
    T* p = nullptr;
    create(&p);
    init(sp, p);
    std::vector<float> out(BLOCK);
    const std::vector<float>& in = left();
    // The counter is not reset between iterations, so the wobble pattern continues across block
    // boundaries instead of restarting every 4096 samples.
    int64_t sample = 0;
    for (auto _ : state) {
        for (int i = 0; i < BLOCK; ++i) {
            // Modulation runs before each compute, so every compute sees freshly written
            // parameters; until the first call the effect holds init's defaults.
            modulate(p, sample++);
            compute(sp, p, const_cast<float*>(&in[i]), &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
    destroy(&p);
    sp_destroy(&sp);
}

// A small wobble that gives a parameter new bits on every sample.
float wobble(int64_t n, float depth) { return depth * static_cast<float>(n & 63) / 64.0f; }

// Like runMonoModulated but with two inputs and two outputs; setup takes the sample counter, so a
// lambda that ignores it gives the fixed-parameter cases from the same loop.
template <class T, class Create, class Init, class Compute, class Destroy, class Setup>
void runStereo(benchmark::State& state, Create create, Init init, Compute compute, Destroy destroy, Setup setup) {
    sp_data* sp = context48k();
    T* p = nullptr;
    create(&p);
    init(sp, p);
    std::vector<float> outL(BLOCK), outR(BLOCK);
    const std::vector<float>& inL = left();
    const std::vector<float>& inR = right();
    int64_t sample = 0;
    for (auto _ : state) {
        for (int i = 0; i < BLOCK; ++i) {
            setup(p, sample++);
            compute(sp, p, const_cast<float*>(&inL[i]), const_cast<float*>(&inR[i]), &outL[i], &outR[i]);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
    destroy(&p);
    sp_destroy(&sp);
}

void BM_Autowah(benchmark::State& state) {
    // The autowah's parameters are reached through pointers held by the effect, so they are
    // written through *p.
    runMono<sp_autowah>(state, sp_autowah_create, sp_autowah_init, sp_autowah_compute, sp_autowah_destroy,
                        [](sp_autowah* p) {
                            *p->level = 0.6f;
                            *p->wah = 0.8f;
                            *p->mix = 70.0f;
                        });
}

void BM_Bitcrush(benchmark::State& state) {
    runMono<sp_bitcrush>(state, sp_bitcrush_create, sp_bitcrush_init, sp_bitcrush_compute, sp_bitcrush_destroy,
                         [](sp_bitcrush* p) {
                             // Bitcrush fields are plain values, written directly.
                             p->bitdepth = 4.5f;
                             p->srate = 7000.0f;
                         });
}

void BM_Compressor(benchmark::State& state) {
    runMono<sp_compressor>(state, sp_compressor_create, sp_compressor_init, sp_compressor_compute,
                           sp_compressor_destroy, [](sp_compressor* p) {
                               *p->ratio = 6.0f;
                               *p->thresh = -24.0f;
                               *p->atk = 0.005f;
                               *p->rel = 0.08f;
                           });
}

// The library's defaults (ratio 1, threshold 0 dB: no gain reduction), and
// what users run: ratio 4 at -20 dB with the default attack and release.
void BM_CompressorDefaults(benchmark::State& state) {
    // An empty setup leaves every parameter at what init stored.
    runMono<sp_compressor>(state, sp_compressor_create, sp_compressor_init, sp_compressor_compute,
                           sp_compressor_destroy, [](sp_compressor*) {});
}

void BM_CompressorRatio4(benchmark::State& state) {
    runMono<sp_compressor>(state, sp_compressor_create, sp_compressor_init, sp_compressor_compute,
                           sp_compressor_destroy, [](sp_compressor* p) {
                               *p->ratio = 4.0f;
                               *p->thresh = -20.0f;
                           });
}

// Ratio 4 at -20 dB with every parameter changing on every sample, beside
// BM_CompressorRatio4 at fixed parameters.
void BM_CompressorEverySample(benchmark::State& state) {
    // Each parameter rises in 64 steps and jumps back; for example at n = 32 ratio is 4.25 and
    // threshold -19.5 dB.
    runMonoModulated<sp_compressor>(state, sp_compressor_create, sp_compressor_init, sp_compressor_compute,
                                    sp_compressor_destroy, [](sp_compressor* p, int64_t n) {
                                        *p->ratio = 4.0f + wobble(n, 0.5f);
                                        *p->thresh = -20.0f + wobble(n, 1.0f);
                                        *p->atk = 0.1f + wobble(n, 0.01f);
                                        *p->rel = 0.1f + wobble(n, 0.01f);
                                    });
}

void BM_Crossfade(benchmark::State& state) {
    sp_data* sp = context48k();
    sp_crossfade* p = nullptr;
    sp_crossfade_create(&p);
    sp_crossfade_init(sp, p);
    p->pos = 0.25f;
    std::vector<float> out(BLOCK);
    const std::vector<float>& a = left();
    const std::vector<float>& b = right();
    for (auto _ : state) {
        for (int i = 0; i < BLOCK; ++i)
            sp_crossfade_compute(sp, p, const_cast<float*>(&a[i]), const_cast<float*>(&b[i]), &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
    sp_crossfade_destroy(&p);
    sp_destroy(&sp);
}

void BM_Delay(benchmark::State& state) {
    // init here takes a third argument, 2.0f; the lambda adapts it to the two-argument init the
    // template calls and passes its result back.
    runMono<sp_delay>(
        state, sp_delay_create, [](sp_data* sp, sp_delay* p) { return sp_delay_init(sp, p, 2.0f); }, sp_delay_compute,
        sp_delay_destroy, [](sp_delay* p) { p->feedback = 0.6f; });
}

void BM_Pshift(benchmark::State& state) {
    runMono<sp_pshift>(state, sp_pshift_create, sp_pshift_init, sp_pshift_compute, sp_pshift_destroy, [](sp_pshift* p) {
        *p->shift = 5.0f;
        *p->window = 1200.0f;
        *p->xfade = 300.0f;
    });
}

// The library's defaults (a shift of 0), and +7 semitones with the default
// window and crossfade.
void BM_PshiftDefaults(benchmark::State& state) {
    runMono<sp_pshift>(state, sp_pshift_create, sp_pshift_init, sp_pshift_compute, sp_pshift_destroy,
                       [](sp_pshift*) {});
}

void BM_PshiftUp7(benchmark::State& state) {
    runMono<sp_pshift>(state, sp_pshift_create, sp_pshift_init, sp_pshift_compute, sp_pshift_destroy,
                       [](sp_pshift* p) { *p->shift = 7.0f; });
}

// +7 semitones with shift, window and crossfade changing on every sample,
// beside BM_PshiftUp7 at fixed parameters.
void BM_PshiftEverySample(benchmark::State& state) {
    // Shift stays within 7 to about 7.25, window within 1000 to about 1008 and crossfade within 10
    // to about 12 as n cycles through 64 values.
    runMonoModulated<sp_pshift>(state, sp_pshift_create, sp_pshift_init, sp_pshift_compute, sp_pshift_destroy,
                                [](sp_pshift* p, int64_t n) {
                                    *p->shift = 7.0f + wobble(n, 0.25f);
                                    *p->window = 1000.0f + wobble(n, 8.0f);
                                    *p->xfade = 10.0f + wobble(n, 2.0f);
                                });
}

void BM_Smoother(benchmark::State& state) {
    runMono<sp_smoother>(state, sp_smoother_create, sp_smoother_init, sp_smoother_compute, sp_smoother_destroy,
                         [](sp_smoother* p) { p->smooth = 0.003f; });
}

void BM_Phaser(benchmark::State& state) {
    // A no-op setup runs the phaser at init's defaults, the baseline for BM_PhaserEverySample.
    runStereo<sp_phaser>(state, sp_phaser_create, sp_phaser_init, sp_phaser_compute, sp_phaser_destroy,
                         [](sp_phaser*, int64_t) {});
}

// The defaults with every parameter changing on every sample, beside BM_Phaser.
void BM_PhaserEverySample(benchmark::State& state) {
    // The offsets follow the defaults this case describes; each wobble adds at most 63/64 of its
    // depth, and depth and level move downward.
    runStereo<sp_phaser>(state, sp_phaser_create, sp_phaser_init, sp_phaser_compute, sp_phaser_destroy,
                         [](sp_phaser* p, int64_t n) {
                             *p->MaxNotch1Freq = 800.0f + wobble(n, 10.0f);
                             *p->MinNotch1Freq = 100.0f + wobble(n, 5.0f);
                             *p->Notch_width = 1000.0f + wobble(n, 10.0f);
                             *p->NotchFreq = 1.5f + wobble(n, 0.01f);
                             *p->VibratoMode = 0.0f + wobble(n, 0.5f);
                             *p->depth = 1.0f - wobble(n, 0.1f);
                             *p->feedback_gain = 0.0f + wobble(n, 0.1f);
                             *p->invert = 0.0f + wobble(n, 0.5f);
                             *p->level = 0.0f - wobble(n, 1.0f);
                             *p->lfobpm = 30.0f + wobble(n, 1.0f);
                         });
}

// The stand-ins: BM_Autowah, BM_Phaser and BM_PhaserEverySample by the plain formulas.
void BM_AutowahFormula(benchmark::State& state) {
    // The formula objects are built at 48000 to match context48k, and q carries the same settings
    // as BM_Autowah so the two rows compare like for like.
    spref::Autowah wah(48000);
    spref::AutowahParams q;
    q.level = 0.6f;
    q.wah = 0.8f;
    q.mix = 70.0f;
    std::vector<float> out(BLOCK);
    const std::vector<float>& in = left();
    for (auto _ : state) {
        for (int i = 0; i < BLOCK; ++i) out[i] = wah.compute(q, in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}

// Same loop shape as runStereo, with the parameters held in a separate struct passed to every
// compute instead of inside the effect.
template <class Modulate>
void runPhaserFormula(benchmark::State& state, Modulate modulate) {
    spref::Phaser phaser(48000);
    // q starts from its default member values; the fixed case never changes it.
    spref::PhaserParams q;
    std::vector<float> outL(BLOCK), outR(BLOCK);
    const std::vector<float>& inL = left();
    const std::vector<float>& inR = right();
    int64_t sample = 0;
    for (auto _ : state) {
        for (int i = 0; i < BLOCK; ++i) {
            modulate(q, sample++);
            phaser.compute(q, inL[i], inR[i], outL[i], outR[i]);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}

void BM_PhaserFormula(benchmark::State& state) {
    runPhaserFormula(state, [](spref::PhaserParams&, int64_t) {});
}

void BM_PhaserFormulaEverySample(benchmark::State& state) {
    // Same offsets and depths as BM_PhaserEverySample so the two modulated rows match.
    runPhaserFormula(state, [](spref::PhaserParams& q, int64_t n) {
        q.maxNotch1Freq = 800.0f + wobble(n, 10.0f);
        q.minNotch1Freq = 100.0f + wobble(n, 5.0f);
        q.notchWidth = 1000.0f + wobble(n, 10.0f);
        q.notchFreq = 1.5f + wobble(n, 0.01f);
        q.vibratoMode = 0.0f + wobble(n, 0.5f);
        q.depth = 1.0f - wobble(n, 0.1f);
        q.feedbackGain = 0.0f + wobble(n, 0.1f);
        q.invert = 0.0f + wobble(n, 0.5f);
        q.level = 0.0f - wobble(n, 1.0f);
        q.lfobpm = 30.0f + wobble(n, 1.0f);
    });
}

void BM_Zitarev(benchmark::State& state) {
    runStereo<sp_zitarev>(state, sp_zitarev_create, sp_zitarev_init, sp_zitarev_compute, sp_zitarev_destroy,
                          [](sp_zitarev*, int64_t) {});
}

// Worst case for the cached parameter terms: rt60_mid changes on every sample.
void BM_ZitarevModulated(benchmark::State& state) {
    // n & 1023 steps rt60_mid by 0.001 from 2.0 up to 3.023 and back every 1024 samples; for
    // example n = 1500 gives 476, so 2.476 s.
    runStereo<sp_zitarev>(
        state, sp_zitarev_create, sp_zitarev_init, sp_zitarev_compute, sp_zitarev_destroy,
        [](sp_zitarev* p, int64_t n) { *p->rt60_mid = 2.0f + 0.001f * static_cast<float>(n & 1023); });
}

}  // namespace

// Google Benchmark runs and prints cases in registration order, so each Formula case sits next to
// the library case it mirrors and each EverySample case next to its fixed one.
BENCHMARK(BM_Autowah);
BENCHMARK(BM_AutowahFormula);
BENCHMARK(BM_Bitcrush);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_CompressorDefaults);
BENCHMARK(BM_CompressorRatio4);
BENCHMARK(BM_CompressorEverySample);
BENCHMARK(BM_Crossfade);
BENCHMARK(BM_Delay);
BENCHMARK(BM_Phaser);
BENCHMARK(BM_PhaserEverySample);
BENCHMARK(BM_PhaserFormula);
BENCHMARK(BM_PhaserFormulaEverySample);
BENCHMARK(BM_Pshift);
BENCHMARK(BM_PshiftDefaults);
BENCHMARK(BM_PshiftUp7);
BENCHMARK(BM_PshiftEverySample);
BENCHMARK(BM_Smoother);
BENCHMARK(BM_Zitarev);
BENCHMARK(BM_ZitarevModulated);
