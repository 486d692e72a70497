// MinMaxIndex and Morph2D against their sample-by-sample routines:
// any input count, ties, NaN, infinities, signed zeros, held and moving
// controls, curve switches and blocks split at random. Every output sample
// must match bit for bit.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <xmmintrin.h>

#include "framework/processor/DenormalGuard.h"
#include "modules/signal/dsp/MorphCurve.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;

namespace {

// Every module in these sweeps comes from this set.
const ModuleSet dspTools("DspToolModules");

// Serves both as the instances' block size and as the longest random block Driven::render draws.
constexpr int32_t MAX_BLOCK = 256;
constexpr int32_t LAST = 16383;  // the curve table's last index

// Longer sweeps by hand: KV_EXACTNESS_SCALE=100.
int64_t sweepLength() {
    // 3000 samples, multiplied by KV_EXACTNESS_SCALE when that reads as at least 1.
    const char* v = std::getenv("KV_EXACTNESS_SCALE");
    return 3000 * (v ? std::max<int64_t>(1, std::atoll(v)) : 1);
}

const float NAN_ = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Noise in `levels` steps (few levels: many ties), with edge values mixed in.
std::vector<float> edgyNoise(int64_t n, uint32_t seed, uint32_t levels) {
    // About one sample in 23 becomes an edge value, picked by bits above the lowest eight. The
    // other samples are hashNoise quantised to `levels` steps, so with 4 levels equal inputs, and
    // thus ties, are common.
    static const float edges[] = {0.0f, -0.0f, 1e-41f, INF, -INF, NAN_, std::bit_cast<float>(0xFFC00001u), 1e30f};
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t h = hash32(seed * 0x9E3779B9u + static_cast<uint32_t>(i));
        v[static_cast<size_t>(i)] = h % 23 == 0 ? edges[(h >> 8) % 8] : hashNoise(seed, i, levels);
    }
    return v;
}

// A control signal in stretches: held at a value from a table (some outside
// 0 .. 1, NaN) or moving through noise a little beyond 0 .. 1.
std::vector<float> controlSignal(int64_t n, uint32_t seed) {
    // Runs last 1 .. 150 samples. Every run draws `moving` and `value`, even when the value goes
    // unused, so the draw sequence does not depend on which kind of run came before.
    static const float held[] = {0.0f, 1.0f, 0.5f, 0.3f, -2.0f, 7.0f, NAN_, 1e-30f, 0.999999f, 0.125f};
    std::vector<float> v(static_cast<size_t>(n));
    Lcg lcg{seed};
    for (int64_t i = 0; i < n;) {
        const int64_t run = std::min<int64_t>(n - i, 1 + lcg.next() % 150);
        const bool moving = lcg.next() % 2 == 0;
        const float value = held[lcg.next() % 10];
        for (int64_t j = 0; j < run; ++j, ++i) v[static_cast<size_t>(i)] = moving ? lcg.uniform(-0.2f, 1.2f) : value;
    }
    return v;
}

// `!(x > 0)` sends NaN, -0 and negatives alike to +0. Example: NaN gives 0 and 7 gives 1.
float clampUnit(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// Linear interpolation at w * 16383. Example: w = 0.5 gives l = 8191.5, i = 8191, f = 0.5, the
// mean of entries 8191 and 8192. At w = 1, i hits LAST and only table[LAST] is used, with f = 0.
// Operands are written in this order because the result is compared bit for bit.
float curveLookup(const float* table, float w) {
    const float l = w * static_cast<float>(LAST);
    int32_t i = static_cast<int32_t>(l);
    if (!(i < LAST)) i = LAST;
    const float f = l - static_cast<float>(i);
    if (i < LAST) return f * table[i + 1] + (1.0f - f) * table[i];
    return (1.0f - f) * table[i];
}

// The n inputs sit on a circle at f = k. t is a triangle that peaks where f equals k. m = 1 - y +
// t * y, and the weight is m * y + m * (1 - y) / n. The loop runs down to k = 0 so that only input
// 0's turn sees f shifted by -n, which puts input 0 next to the last place. Example: n = 4, x =
// 0.875, y = 1 give f = 3.5, so k = 3 gets 0.5, k = 0 (f = -0.5) gets 0.5 and the rest get 0.
void circleWeights(float* weight, int32_t n, float x, float y) {
    const float places = static_cast<float>(n);
    const float r = 1.0f / places;
    float f = x * places;
    for (int32_t k = n - 1; k >= 0; --k) {
        if (k == 0 && f > places - 1.0f) f = f - places;
        const float t = 1.0f - std::fabs(f - static_cast<float>(k));
        const float m = ((0.0f < t ? t : 0.0f) * y + 1.0f) - y;
        weight[k] = m * y + (r * m) * (1.0f - y);
    }
}

// One module with n created inputs on its own world, fed `length` samples.
struct Driven {
    // Each run gets its own world, so the curve table read back belongs to this module alone.
    std::shared_ptr<kvhost::HostWorld> world = std::make_shared<kvhost::HostWorld>();
    std::unique_ptr<kvhost::ProcessorInstance> m;
    std::vector<std::vector<float>> inputs;

    Driven(const char* id, int32_t n, int64_t length, uint32_t levels) {
        kvhost::InstanceOptions o;
        o.blockSize = MAX_BLOCK;
        o.repeatOverride = n;
        o.world = world;
        m = dspTools.create(id, o);
        for (int32_t k = 0; k < n; ++k) {
            // Input k is seeded with 100 + k. The inputs differ from each other but repeat exactly
            // for the same k in every run.
            inputs.push_back(edgyNoise(length, 100 + static_cast<uint32_t>(k), levels));
            m->setAudioSignal(m->pinIndex("In[" + std::to_string(k) + "]"), inputs.back());
        }
    }
    const float* curveTable() {
        bool created = false;
        // The created flag is not checked here. This reads back the table as it is after
        // rendering.
        return static_cast<const float*>(world->obtainTable(u"VORNA MORPH LIN2VCA TABLE", -1.0f, 65536, &created));
    }
    // Blocks of random length up to MAX_BLOCK.
    void render(int64_t length, uint32_t seed) {
        // The seed makes the block split repeatable. Clipping to the samples left makes the last
        // block end exactly at `length`.
        Lcg lcg{seed};
        while (m->samplePosition() < length) {
            const int64_t left = length - m->samplePosition();
            m->renderBlock(static_cast<int32_t>(std::min<int64_t>(left, 1 + lcg.next() % MAX_BLOCK)));
        }
    }
};

int64_t firstBitDifference(const std::vector<float>& want, const std::vector<float>& got) {
    // -2 flags a length mismatch, which can never be a valid index or the all-match -1.
    if (want.size() != got.size()) return -2;
    for (size_t i = 0; i < want.size(); ++i) {
        if (std::bit_cast<uint32_t>(want[i]) != std::bit_cast<uint32_t>(got[i])) return static_cast<int64_t>(i);
    }
    return -1;
}

// Covers a single input up to 64, including the pairs 8, 9 and 31, 32.
const int32_t INPUT_COUNTS[] = {1, 2, 3, 4, 5, 8, 9, 31, 32, 64};

// The scan's value steps as compiled: maxss(v, held) and minss(v, held),
// which under denormals-are-zero hand out a subnormal as zero.
float maxOf(float v, float held) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(held))); }
// maxss and minss return their second operand when either operand is NaN. A NaN in a later input
// therefore leaves `held` unchanged, and a NaN already held is kept.
float minOf(float v, float held) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(held))); }

TEST(ManyInputsExactness, MinMaxIndexMatchesTheSampleByScan) {
    const int64_t length = sweepLength();
    for (int32_t n : INPUT_COUNTS) {
        for (uint32_t levels : {4u, 65536u}) {
            Driven run("MinMaxIndex", n, length, levels);
            run.render(length, static_cast<uint32_t>(n));
            // Created after rendering, so the reference scan runs in the same denormal mode as the
            // module.
            const DenormalGuard asTheModulesRun;
            std::vector<float> want[4];
            for (auto& w : want) w.resize(static_cast<size_t>(length));
            for (size_t s = 0; s < static_cast<size_t>(length); ++s) {
                float lo = run.inputs[0][s];
                float hi = lo;
                int32_t loIndex = 0;
                int32_t hiIndex = 0;
                for (int32_t k = 1; k < n; ++k) {
                    const float v = run.inputs[static_cast<size_t>(k)][s];
                    // The strict comparisons are made against the values held before this input. A
                    // tie keeps the lower index, and a NaN input never takes the index.
                    if (v > hi) hiIndex = k;
                    if (v < lo) loIndex = k;
                    hi = maxOf(v, hi);
                    lo = minOf(v, lo);
                }
                want[0][s] = lo;
                // An index is reported as index * 0.1, so index 3 comes out as 3.0f * 0.1f.
                want[1][s] = static_cast<float>(loIndex) * 0.1f;
                want[2][s] = hi;
                want[3][s] = static_cast<float>(hiIndex) * 0.1f;
            }
            const char* const outputs[4] = {"Min", "MinIndex", "Max", "MaxIndex"};
            for (int32_t k = 0; k < 4; ++k)
                ASSERT_EQ(-1, firstBitDifference(want[k], run.m->output(run.m->pinIndex(outputs[k]))))
                    << n << " inputs, " << levels << " levels, output " << outputs[k];
        }
    }
}

// Curve switched on and off every `every` samples from `firstCurve`.
int32_t curveAt(int64_t s, int32_t every, int32_t firstCurve) {
    // Example: every = 303 and firstCurve = 1 give, at s = 700, (2 + 1) % 2 = 1, so the curve is
    // on.
    return static_cast<int32_t>((s / every + firstCurve) % 2);
}

// The sum as compiled takes each term into it (sum first): where both are
// NaN the sum's payload stays.
TEST(ManyInputsExactness, Morph2DMatchesTheSampleBySampleMix) {
    const int64_t length = sweepLength();
    for (int32_t n : INPUT_COUNTS) {
        for (int32_t firstCurve : {0, 1}) {
            Driven run("Morph2D", n, length, 65536);
            const std::vector<float> x = controlSignal(length, 7 + static_cast<uint32_t>(n));
            const std::vector<float> y = controlSignal(length, 1000 + static_cast<uint32_t>(n));
            run.m->setAudioSignal(run.m->pinIndex("X"), x);
            run.m->setAudioSignal(run.m->pinIndex("Y"), y);
            // Making `every` depend on n moves the curve switches to different samples for each
            // input count.
            const int32_t every = 300 + n;
            for (int64_t s = 0; s < length; s += every)
                run.m->setInt(run.m->pinIndex("Curve"), curveAt(s, every, firstCurve), s);
            run.render(length, 5 + static_cast<uint32_t>(n));
            const float* table = run.curveTable();
            const DenormalGuard asTheModulesRun;
            std::vector<float> weight(static_cast<size_t>(n));
            std::vector<float> want(static_cast<size_t>(length));
            // -1 cannot equal any clamped x, so the first sample always computes weights. After
            // that, computing again only on a change gives the same weights as computing every
            // sample.
            float xHeld = -1.0f;
            float yHeld = 0.0f;
            for (size_t s = 0; s < want.size(); ++s) {
                const float yc = clampUnit(y[s]);
                const float xc = clampUnit(x[s]);
                if (yc != yHeld || xc != xHeld) {
                    yHeld = yc;
                    xHeld = xc;
                    circleWeights(weight.data(), n, xc, yc);
                }
                const bool curve = curveAt(static_cast<int64_t>(s), every, firstCurve) != 0;
                float sum = 0.0f;
                for (int32_t k = 0; k < n; ++k) {
                    const float w = weight[static_cast<size_t>(k)];
                    const float term = (curve ? curveLookup(table, w) : w) * run.inputs[static_cast<size_t>(k)][s];
                    // Once the sum is NaN it is carried on unchanged, so the first NaN's payload
                    // is the one that survives.
                    sum = std::isnan(sum) ? sum : sum + term;
                }
                want[s] = sum;
            }
            ASSERT_EQ(-1, firstBitDifference(want, run.m->output(run.m->pinIndex("Out"))))
                << n << " inputs, curve first " << firstCurve;
        }
    }
}

// The moving rows' kernels, baseline and AVX2 (where the processor has it),
// each against the sample-by-sample mix: x and y moving through noise with
// edges (clamped as the module clamps them), inputs with non-finite values,
// row lengths cut anywhere from 1 to 64 samples.
TEST(ManyInputsExactness, MovingRowKernelsMatchTheSampleBySampleMix) {
    using namespace signal_tool;
    // The table is filled directly with MorphCurve::fill, without any module or host world.
    std::vector<float> table(MorphCurve::SIZE);
    MorphCurve::fill(table.data());
    const int64_t length = sweepLength() * 4;
    struct Path {
        const char* name;
        bool avx2;
    };
    std::vector<Path> paths{{"baseline", false}};
    // The AVX2 kernel is checked only where the processor reports support for it.
    if (morph_rows::avx2Available()) paths.push_back({"avx2", true});
    const DenormalGuard asTheModulesRun;
    for (int32_t n : INPUT_COUNTS) {
        std::vector<std::vector<float>> inputs;
        for (int32_t k = 0; k < n; ++k) inputs.push_back(edgyNoise(length, 300 + static_cast<uint32_t>(k), 65536));
        // x comes from edge noise, mapped by * 1.4 - 0.2 and clamped. The same mapping is used in
        // the reference and in the rows, so edge values and values out of range reach the kernel
        // clamped.
        const std::vector<float> xs = edgyNoise(length, 11 + static_cast<uint32_t>(n), 65536);
        const std::vector<float> ys = controlSignal(length, 13 + static_cast<uint32_t>(n));
        for (bool curve : {false, true}) {
            std::vector<float> want(static_cast<size_t>(length));
            std::vector<float> weight(static_cast<size_t>(n));
            for (size_t s = 0; s < want.size(); ++s) {
                // Both controls move on every sample, so the weights are computed again for each
                // one.
                circleWeights(weight.data(), n, clampUnit(xs[s] * 1.4f - 0.2f), clampUnit(ys[s]));
                float sum = 0.0f;
                for (int32_t k = 0; k < n; ++k) {
                    const float w = weight[static_cast<size_t>(k)];
                    const float term = (curve ? curveLookup(table.data(), w) : w) * inputs[static_cast<size_t>(k)][s];
                    sum = std::isnan(sum) ? sum : sum + term;
                }
                want[s] = sum;
            }
            for (const Path& path : paths) {
                std::vector<float> got(static_cast<size_t>(length));
                Lcg lcg{static_cast<uint32_t>(n)};
                for (int64_t s = 0; s < length;) {
                    // Rows of 1 .. 64 samples, which fit the fixed 64-entry arrays below.
                    const int32_t count = static_cast<int32_t>(std::min<int64_t>(length - s, 1 + lcg.next() % 64));
                    float f[64], y[64], rest[64], w[64];
                    float* sum = got.data() + s;
                    const float places = static_cast<float>(n);
                    for (int32_t i = 0; i < count; ++i) {
                        const size_t at = static_cast<size_t>(s + i);
                        // f is the circle position x * n, the same value circleWeights starts
                        // from. rest is 1 - y.
                        f[i] = clampUnit(xs[at] * 1.4f - 0.2f) * places;
                        y[i] = clampUnit(ys[at]);
                        rest[i] = 1.0f - y[i];
                    }
                    // The last field is 1 / n, the same r that circleWeights uses for the shared
                    // part.
                    const morph_rows::Moving mv{f, y, rest, places, 1.0f / places};
                    for (int32_t k = 0; k < n; ++k) {
                        // All n inputs write to `sum`, which points at this row's slice of `got`.
                        // `w` is scratch for the kernel.
                        const float* in = inputs[static_cast<size_t>(k)].data() + s;
                        if (curve)
                            morph_rows::movingInput<true>(path.avx2, mv, table.data(), k, in, sum, w, count);
                        else
                            morph_rows::movingInput<false>(path.avx2, mv, table.data(), k, in, sum, w, count);
                    }
                    s += count;
                }
                ASSERT_EQ(-1, firstBitDifference(want, got)) << n << " inputs, curve " << curve << ", " << path.name;
            }
        }
    }
}

}  // namespace
