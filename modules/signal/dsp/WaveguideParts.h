// The pieces of the waveguide string's loop, each a small value type or a pure
// function: the excitation's DC blocker, the loop lowpass, the gate envelope
// on the feedback, the loop delay from the pitch, and the reader that taps the
// loop (and the excitation-only line) with an allpass fractional read and
// crossfades between two taps when the delay jumps.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "modules/signal/dsp/DelayRing.h"
#include "modules/signal/dsp/WaveguideTables.h"

namespace signal_tool {

// y = x - x[n-1] + c y[n-1].
struct ExcitationDcBlocker {
    float in = 0.0f;
    float out = 0.0f;

    void reset() { *this = {}; }
    [[gnu::always_inline]] float step(float x, float c) {
        const float y = (x - in) + c * out;
        in = x;
        out = y;
        return y;
    }
};

// One-pole lowpass in the loop: y += e (state - y).
struct LoopLowpass {
    float state = 0.0f;

    void reset() { state = 0.0f; }
    [[gnu::always_inline]] float step(float y, float e) {
        y = y + e * (state - y);
        state = y;
        return y;
    }
    // Coefficient e from the damping (limited to 0 .. 1, NaN 0) at w samples
    // per ms: 0 at no damping, 1 at full.
    [[gnu::always_inline]] static float coefficient(float damping, float w) {
        float c = damping;
        if (!(c > 0.0f)) c = 0.0f;
        if (c > 1.0f) c = 1.0f;
        return (w * c) / (c * (w - 48.0f) + 48.0f);
    }
};

// Gate envelope on the feedback gain: rises by RISE_STEP per sample while the
// gate is on, falls by the release step while it is off.
struct GateEnvelope {
    static constexpr float RISE_STEP = 0.005f;  // 0 to 1 in 200 samples
    float level = 0.0f;

    void reset() { level = 0.0f; }
    // The feedback f after this sample's envelope.
    [[gnu::always_inline]] float apply(bool gateOn, float f, float release) {
        if (gateOn) {
            if (1.0f - level >= RISE_STEP) {
                level += RISE_STEP;
                return f * level;
            }
            level = 1.0f;
            return f;
        }
        if (level >= release) {
            level -= release;
            return f * level;
        }
        level = 0.0f;
        return f * 0.0f;
    }
};

// Feedback limited to -1 .. 1 (NaN stays).
inline float clampFeedback(float a) { return a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a); }

// Loop delay limited to 1 .. 5000 samples; NaN gives 1.
inline float clampLoopDelay(float g) {
    if (!(g >= 1.0f)) g = 1.0f;
    if (g > 5000.0f) g = 5000.0f;
    return g;
}

// Loop delay in samples from the pitch value p (delay in samples, or with
// BY_FREQUENCY a frequency in kHz at w samples per ms); with CORRECTION the
// pitch correction table (row: lowpass coefficient e) shortens it by the
// lowpass's phase delay.
template <bool BY_FREQUENCY, bool CORRECTION>
[[gnu::always_inline]] inline float loopDelay(float p, float w, float e, const float* correction) {
    float g = BY_FREQUENCY ? w / p : p;
    g = clampLoopDelay(g);
    if (CORRECTION) g = clampLoopDelay(WaveguideTables::lookup(correction, 1023.0f * e, WaveguideTables::column(g)));
    return g;
}

// Feedback f replaced by the scaling table's gain for |f| at loop delay g, sign kept.
[[gnu::always_inline]] inline float scaledFeedback(const float* scaling, float f, float g) {
    const float k = WaveguideTables::lookup(scaling, 1023.0f * std::fabs(f), WaveguideTables::column(g));
    return f < 0.0f ? -k : k;
}

// What each sample's pitch, damping and feedback give on their own, before
// the loop's state: the lowpass coefficient e, the loop delay g, the feedback
// limited (and with SCALING scaled), and with DC_BLOCK the excitation DC
// blocker's coefficient at g.
struct LoopParameterInputs {
    const float* pitch;
    const float* damping;
    const float* feedback;
    float pitchScale;  // pitch input to the pitch value loopDelay takes
    float w;           // samples per ms
    const float* correction;
    const float* scaling;
    const float* dcByDelay;  // WaveguideTables::SIDE coefficients by loop delay column
};

struct LoopParameterOutputs {
    float* e;
    float* g;
    float* f;
    float* dc;
};

template <bool BY_FREQUENCY, bool CORRECTION, bool SCALING, bool DC_BLOCK>
void loopParametersBaseline(const LoopParameterInputs& in, int32_t begin, int32_t end,
                            const LoopParameterOutputs& out) {
    for (int32_t i = begin; i < end; ++i) {
        const float e = LoopLowpass::coefficient(in.damping[i], in.w);
        const float g = loopDelay<BY_FREQUENCY, CORRECTION>(in.pitch[i] * in.pitchScale, in.w, e, in.correction);
        float f = clampFeedback(in.feedback[i]);
        if (SCALING) f = scaledFeedback(in.scaling, f, g);
        if (DC_BLOCK) out.dc[i] = WaveguideTables::interpolateAt(in.dcByDelay, WaveguideTables::column(g));
        out.e[i] = e;
        out.g[i] = g;
        out.f[i] = f;
    }
}

// Eight samples at a time, each lane the same operations in the same order as
// the baseline; selects stand for its branches, gathers for its table reads.
namespace avx2 {

#define KV_AVX2 __attribute__((target("avx2"), always_inline)) inline

KV_AVX2 __m256 select(__m256 mask, __m256 ifFalse, __m256 ifTrue) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }

// v limited to 0 .. 1023, NaN 0.
KV_AVX2 __m256 clampIndex(__m256 v) {
    const __m256 last = _mm256_set1_ps(static_cast<float>(WaveguideTables::LAST));
    v = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ), v);
    return select(_mm256_cmp_ps(v, last, _CMP_GT_OQ), v, last);
}

KV_AVX2 __m256 column(__m256 g) {
    return _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(1023.0f), _mm256_sub_ps(g, _mm256_set1_ps(1.0f))),
                         _mm256_set1_ps(4999.0f));
}

// Entries j and j + 1 of a row read as one 64-bit pair per lane (from
// LAST - 1 at the row's end, where entry j is the pair's second): half the
// elements two gathers of single entries would read.
KV_AVX2 __m256 interpolateRow(const float* table, __m256i row, __m256i j, __m256 fc) {
    const __m256i last = _mm256_set1_epi32(WaveguideTables::LAST);
    const __m256i inside = _mm256_cmpgt_epi32(last, j);
    const __m256i pairAt = _mm256_add_epi32(row, _mm256_min_epi32(j, _mm256_set1_epi32(WaveguideTables::LAST - 1)));
    const auto* pairs = reinterpret_cast<const long long*>(table);
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(pairAt), 4));
    const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(pairAt, 1), 4));
    const __m256 firsts =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
    const __m256 seconds =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
    const __m256 entry = _mm256_blendv_ps(seconds, firsts, _mm256_castsi256_ps(inside));
    const __m256 a = _mm256_mul_ps(entry, _mm256_sub_ps(_mm256_set1_ps(1.0f), fc));
    const __m256 b = _mm256_mul_ps(seconds, fc);
    return select(_mm256_castsi256_ps(inside), a, _mm256_add_ps(a, b));
}

KV_AVX2 __m256 lookup(const float* table, __m256 rowAt, __m256 colAt) {
    rowAt = clampIndex(rowAt);
    colAt = clampIndex(colAt);
    const __m256i i = _mm256_cvttps_epi32(rowAt);
    const __m256 fr = _mm256_sub_ps(rowAt, _mm256_cvtepi32_ps(i));
    const __m256i j = _mm256_cvttps_epi32(colAt);
    const __m256 fc = _mm256_sub_ps(colAt, _mm256_cvtepi32_ps(j));
    const __m256i last = _mm256_set1_epi32(WaveguideTables::LAST);
    const __m256i row = _mm256_slli_epi32(i, 10);
    const __m256 a = interpolateRow(table, row, j, fc);
    const __m256 result = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), fr), a);
    const __m256i nextRow = _mm256_slli_epi32(_mm256_min_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(1)), last), 10);
    const __m256 b = _mm256_mul_ps(fr, interpolateRow(table, nextRow, j, fc));
    return select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(last, i)), result, _mm256_add_ps(result, b));
}

KV_AVX2 __m256 clampLoopDelay(__m256 g) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 most = _mm256_set1_ps(5000.0f);
    g = select(_mm256_cmp_ps(g, one, _CMP_GE_OQ), one, g);
    return select(_mm256_cmp_ps(g, most, _CMP_GT_OQ), g, most);
}

#undef KV_AVX2

}  // namespace avx2

namespace avx2 {

// Fetches the two rows' lines a lookup at (rowAt, colAt) reads, ahead of it:
// the tables are too large for the cache, and the loads a gather waits on one
// after the other are then already on their way.
__attribute__((target("avx2"))) inline void prefetchLookup(const float* table, __m256 rowAt, __m256 colAt) {
    alignas(32) int32_t at[8];
    const __m256i i = _mm256_cvttps_epi32(clampIndex(rowAt));
    const __m256i j = _mm256_cvttps_epi32(clampIndex(colAt));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_slli_epi32(i, 10), j));
    for (int32_t q = 0; q < 8; ++q) {
        _mm_prefetch(reinterpret_cast<const char*>(table + at[q]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(table + at[q] + WaveguideTables::SIDE), _MM_HINT_T0);
    }
}

}  // namespace avx2

// In passes over the samples, each storing what the next one takes up again:
// the lowpass coefficient and the delay from the pitch, then the corrected
// delay and the limited feedback, then the scaled feedback and the DC
// coefficient; between passes the table lines the next one reads are fetched.
template <bool BY_FREQUENCY, bool CORRECTION, bool SCALING, bool DC_BLOCK>
__attribute__((target("avx2"))) void loopParametersAvx2(const LoopParameterInputs& in, int32_t begin, int32_t end,
                                                        const LoopParameterOutputs& out) {
    const __m256 w = _mm256_set1_ps(in.w);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 scale1023 = _mm256_set1_ps(1023.0f);
    const int32_t whole = begin + (end - begin) / 8 * 8;
    for (int32_t i = begin; i < whole; i += 8) {
        // LoopLowpass::coefficient
        __m256 c = _mm256_loadu_ps(in.damping + i);
        c = _mm256_and_ps(_mm256_cmp_ps(c, zero, _CMP_GT_OQ), c);
        c = avx2::select(_mm256_cmp_ps(c, one, _CMP_GT_OQ), c, one);
        const __m256 e = _mm256_div_ps(
            _mm256_mul_ps(w, c),
            _mm256_add_ps(_mm256_mul_ps(c, _mm256_sub_ps(w, _mm256_set1_ps(48.0f))), _mm256_set1_ps(48.0f)));
        // loopDelay
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(in.pitch + i), _mm256_set1_ps(in.pitchScale));
        const __m256 g = avx2::clampLoopDelay(BY_FREQUENCY ? _mm256_div_ps(w, p) : p);
        if (CORRECTION) avx2::prefetchLookup(in.correction, _mm256_mul_ps(scale1023, e), avx2::column(g));
        _mm256_storeu_ps(out.e + i, e);
        _mm256_storeu_ps(out.g + i, g);
    }
    for (int32_t i = begin; i < whole; i += 8) {
        const __m256 e = _mm256_loadu_ps(out.e + i);
        __m256 g = _mm256_loadu_ps(out.g + i);
        if (CORRECTION)
            g = avx2::clampLoopDelay(avx2::lookup(in.correction, _mm256_mul_ps(scale1023, e), avx2::column(g)));
        // clampFeedback
        __m256 f = _mm256_loadu_ps(in.feedback + i);
        f = avx2::select(_mm256_cmp_ps(f, _mm256_set1_ps(-1.0f), _CMP_LT_OQ), f, _mm256_set1_ps(-1.0f));
        f = avx2::select(_mm256_cmp_ps(f, one, _CMP_GT_OQ), f, one);
        if (SCALING)
            avx2::prefetchLookup(in.scaling, _mm256_mul_ps(scale1023, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), f)),
                                 avx2::column(g));
        _mm256_storeu_ps(out.g + i, g);
        _mm256_storeu_ps(out.f + i, f);
    }
    for (int32_t i = begin; i < whole; i += 8) {
        const __m256 g = _mm256_loadu_ps(out.g + i);
        // scaledFeedback
        if (SCALING) {
            const __m256 sign = _mm256_set1_ps(-0.0f);
            __m256 f = _mm256_loadu_ps(out.f + i);
            const __m256 k =
                avx2::lookup(in.scaling, _mm256_mul_ps(scale1023, _mm256_andnot_ps(sign, f)), avx2::column(g));
            f = avx2::select(_mm256_cmp_ps(f, zero, _CMP_LT_OQ), k, _mm256_xor_ps(k, sign));
            _mm256_storeu_ps(out.f + i, f);
        }
        if (DC_BLOCK) {
            const __m256 at = avx2::clampIndex(avx2::column(g));
            const __m256i j = _mm256_cvttps_epi32(at);
            _mm256_storeu_ps(out.dc + i, avx2::interpolateRow(in.dcByDelay, _mm256_setzero_si256(), j,
                                                              _mm256_sub_ps(at, _mm256_cvtepi32_ps(j))));
        }
    }
    loopParametersBaseline<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(in, whole, end, out);
}

template <bool BY_FREQUENCY, bool CORRECTION, bool SCALING, bool DC_BLOCK>
void loopParameters(bool useAvx2, const LoopParameterInputs& in, int32_t begin, int32_t end,
                    const LoopParameterOutputs& out) {
    if (useAvx2)
        loopParametersAvx2<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(in, begin, end, out);
    else
        loopParametersBaseline<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(in, begin, end, out);
}

// A fractional tap on the loop: its index, the allpass coefficient, and one
// allpass state per line read through it.
struct LoopTap {
    int32_t index = 0;
    float coefficient = 0.0f;
    float state = 0.0f;            // on the loop line
    float excitationState = 0.0f;  // on the excitation-only line

    // Points the tap delay samples behind write index w.
    template <int32_t LENGTH>
    [[gnu::always_inline]] void aim(int32_t w, float delay) {
        const int32_t n = static_cast<int32_t>(delay);
        index = DelayRing<LENGTH>::tapIndex(w, n);
        const float f = delay - static_cast<float>(n);
        coefficient = (1.0f - f) / (1.0f + f);
    }
};

// Reads the loop at a delay; a delay that jumps by more than 0.1 sample with
// CROSSFADE on is reached over CROSSFADE_SAMPLES by a smoothstep between the
// old tap and the new. With SECOND_LINE the excitation-only line is read
// through the same taps.
template <int32_t LENGTH>
struct WaveguideReader {
    using Ring = DelayRing<LENGTH>;
    static constexpr int32_t CROSSFADE_SAMPLES = 49;

    LoopTap current;
    LoopTap target;
    float currentDelay = 1.0f;
    float targetDelay = 1.0f;
    int32_t crossfadeLeft = 0;

    // The allpass states only; taps, delays and a running crossfade stay.
    void clearStates() {
        current.state = 0.0f;
        current.excitationState = 0.0f;
        target.state = 0.0f;
        target.excitationState = 0.0f;
    }

    // The loop line at delay g behind write index w; x2 takes the excitation
    // line's value with SECOND_LINE and is left alone otherwise.
    template <bool CROSSFADE, bool SECOND_LINE>
    [[gnu::always_inline]] float read(const float* loop, const float* excitation, int32_t w, float g, float& x2) {
        if (crossfadeLeft != 0) return readCrossfading<SECOND_LINE>(loop, excitation, x2);
        if (CROSSFADE && std::fabs(g - currentDelay) > 0.1f) {
            // Start a crossfade to g; this sample still reads the current delay.
            targetDelay = g;
            target.aim<LENGTH>(w, g);
            target.state = 0.0f;
            crossfadeLeft = CROSSFADE_SAMPLES;
            g = currentDelay;
        }
        current.aim<LENGTH>(w, g);
        const float y = readTap(loop, current.index, current.coefficient, current.state);
        if (SECOND_LINE) x2 = readTap(excitation, current.index, current.coefficient, current.excitationState);
        currentDelay = g;
        return y;
    }

    // Smoothstep from the current tap (weight 1) to the target (weight 0).
    template <bool SECOND_LINE>
    [[gnu::always_inline]] float readCrossfading(const float* loop, const float* excitation, float& x2) {
        const float k = 0.02f * static_cast<float>(crossfadeLeft);
        const float s = (3.0f - 2.0f * k) * (k * k);
        current.index = Ring::nextIndex(current.index);
        target.index = Ring::nextIndex(target.index);
        const float yc = readTap(loop, current.index, current.coefficient, current.state);
        const float yt = readTap(loop, target.index, target.coefficient, target.state);
        const float y = s * yc + (1.0f - s) * yt;
        if (SECOND_LINE) {
            const float xc = readTap(excitation, current.index, current.coefficient, current.excitationState);
            const float xt = readTap(excitation, target.index, target.coefficient, target.excitationState);
            x2 = s * xc + (1.0f - s) * xt;
        }
        if (--crossfadeLeft == 0) {
            currentDelay = targetDelay;
            current.state = target.state;
            current.excitationState = target.excitationState;
        }
        return y;
    }

    // The line read at index r with allpass coefficient a; from a >= 0.9 (a
    // fraction below about 0.0526) the tap alone.
    [[gnu::always_inline]] static float readTap(const float* line, int32_t r, float a, float& state) {
        if (a >= 0.9f) {
            state = line[r];
            return state;
        }
        return allpassRead(line, r, Ring::previousIndex(r), a, state);
    }
};

}  // namespace signal_tool
