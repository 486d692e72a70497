// Stereo reverb after Fons Adriaensen's zita-rev1: a pre-delay, an 8-line
// feedback delay network mixed by an 8x8 Hadamard matrix, each line with a
// two-band decay filter (rt60_low below lf_x, rt60_mid above, damped towards
// hf_damping) and an allpass diffuser, then two peaking EQs, a dry/wet mix and
// an output level, the last two de-zippered by one-poles of pole 0.999.
#include "SpInternal.h"
#include "soundpipe_blocks.h"

#include <cmath>

#include <emmintrin.h>
#include <initializer_list>

using sp_detail::maxOf;
using sp_detail::truncToInt;

namespace {

constexpr int LINE_COUNT = 8;
constexpr uint32_t INPUT_SIZE = 8192;  // pre-delay lines
constexpr uint32_t FB_MAX = 32768;
constexpr uint32_t AP_MAX = 4096;
constexpr uint32_t RING_STAGGER = 16;  // one cache line
constexpr uint32_t LANES = 4;          // samples side by side in the block path

struct LineSpec {
    float delaySeconds;    // loop length t_j
    float allpassSeconds;  // diffuser length a_j
    uint32_t fbSize;       // ring sizes, powers of two
    uint32_t apSize;
    int source;  // matrix output the line's filters read
};

constexpr LineSpec LINES[LINE_COUNT] = {
    {0.219991f, 0.019123f, 32768, 2048, 7}, {0.256891f, 0.027333f, 32768, 4096, 3},
    {0.192303f, 0.029291f, 16384, 4096, 5}, {0.210389f, 0.024421f, 32768, 4096, 1},
    {0.125000f, 0.013458f, 16384, 2048, 6}, {0.127837f, 0.031604f, 16384, 4096, 2},
    {0.174713f, 0.022904f, 16384, 4096, 4}, {0.153129f, 0.020346f, 16384, 2048, 0},
};

struct Params {
    float inDelay, lfX, rt60Low, rt60Mid, hfDamping, eq1Freq, eq1Level, eq2Freq, eq2Level, mix, level;
};

// Regalia-Mitra peaking section: gain `gain` at its centre, 1 at DC.
struct EqTerms {
    float a, b, gain;
};

struct EqState {
    float s1, s2;
};

// Terms derived from the parameters alone: the costly part of a sample.
struct Terms {
    float levelStep;  // (1 - 0.999) * output gain
    float mixStep;    // (1 - 0.999) * mix
    EqTerms eq[2];
    float lowA, lowB;         // crossover low-pass: lp = lowA lp + lowB (o' + o'')
    float pole[LINE_COUNT];   // decay filter pole
    float gain[LINE_COUNT];   // decay filter gain
    float shelf[LINE_COUNT];  // low-band extra gain
    uint32_t preDelaySamples;
    bool foreignNaN;  // a term holds a NaN other than the default one
};

}  // namespace

struct sp_zitarev_state {
    Params params{60.0f, 200.0f, 3.0f, 2.0f, 6000.0f, 315.0f, 0.0f, 1500.0f, 0.0f, 1.0f, -20.0f};
    // Constants from the rate F.
    float decayScale[LINE_COUNT] = {};  // -ln(1000) * T_j / F
    uint32_t fbDelay[LINE_COUNT] = {};
    uint32_t apDelay[LINE_COUNT] = {};
    float radPerHz = 0.0f;      // 2 pi / F
    float halfRadPerHz = 0.0f;  // pi / F
    float samplesPerMs = 0.0f;
    bool fourLanes = false;  // every loop and diffuser delay is at least LANES samples
    bool termsValid = false;
    Params termsFor{};
    Terms terms{};
    // Signal state.
    float levelSmooth = 0.0f;
    float mixSmooth = 0.0f;
    uint32_t writeCount = 0;
    // Per line: the matrix output it reads, one and two samples back.
    float lineIn1[LINE_COUNT] = {};
    float lineIn2[LINE_COUNT] = {};
    float lowPass[LINE_COUNT] = {};
    float decay[LINE_COUNT] = {};
    float allpassOut[LINE_COUNT] = {};  // allpass read of the previous sample
    EqState eqLeft[2] = {};
    EqState eqRight[2] = {};
    // Rings, each padded by RING_STAGGER so that their write positions (the
    // same index in every ring) fall into different cache sets.
    float inputLeft[INPUT_SIZE + RING_STAGGER] = {};
    float inputRight[INPUT_SIZE + RING_STAGGER] = {};
    float feedback[LINE_COUNT][FB_MAX + RING_STAGGER] = {};
    float allpass[LINE_COUNT][AP_MAX + RING_STAGGER] = {};
};

extern "C" int sp_zitarev_create(sp_zitarev** p) { return sp_detail::createZeroed(p); }

extern "C" int sp_zitarev_destroy(sp_zitarev** p) { return sp_detail::destroyWithState(p); }

extern "C" int sp_zitarev_init(sp_data* sp, sp_zitarev* p) {
    sp_zitarev_state* s = sp_detail::renewState(p->state);
    if (s == nullptr) return SP_NOT_OK;
    const float rate = sp_detail::clampedRate(sp);
    for (int j = 0; j < LINE_COUNT; ++j) {
        const LineSpec& line = LINES[j];
        const float loopSamples = std::floor(0.5f + line.delaySeconds * rate);
        const float allpassSamples = std::floor(0.5f + line.allpassSeconds * rate);
        s->decayScale[j] = (0.0f - 6.90776f * loopSamples) / rate;
        // Above 96 kHz the lengths exceed the rings and wrap, as in the library.
        s->fbDelay[j] = static_cast<uint32_t>(truncToInt(loopSamples - allpassSamples)) & (line.fbSize - 1);
        s->apDelay[j] = static_cast<uint32_t>(truncToInt(allpassSamples - 1.0f)) & (line.apSize - 1);
    }
    s->radPerHz = 6.28319f / rate;
    s->halfRadPerHz = 3.14159f / rate;
    s->samplesPerMs = 0.001f * rate;
    s->fourLanes = true;
    for (int j = 0; j < LINE_COUNT; ++j)
        if (s->fbDelay[j] < LANES || s->apDelay[j] < LANES) s->fourLanes = false;
    Params& q = s->params;
    p->in_delay = &q.inDelay;
    p->lf_x = &q.lfX;
    p->rt60_low = &q.rt60Low;
    p->rt60_mid = &q.rt60Mid;
    p->hf_damping = &q.hfDamping;
    p->eq1_freq = &q.eq1Freq;
    p->eq1_level = &q.eq1Level;
    p->eq2_freq = &q.eq2Freq;
    p->eq2_level = &q.eq2Level;
    p->mix = &q.mix;
    p->level = &q.level;
    return SP_OK;
}

static EqTerms peakingTerms(float radPerHz, float freqHz, float levelDb) {
    const float gain = ::powf(10.0f, 0.05f * levelDb);
    const float tau = radPerHz * (freqHz / ::sqrtf(maxOf(0.0f, gain)));
    const float b = (1.0f - tau) / (1.0f + tau);
    const float a = (0.0f - ::cosf(radPerHz * freqHz)) * (1.0f + b);
    return {a, b, gain};
}

// Lanes holding a NaN other than the default one (the NaN that every invalid
// operation makes). Where two NaNs meet, the result's bits depend on the
// operands' order, which the four-sample path does not keep; while every NaN
// about is the default one, any order gives the same bits.
static inline __m128 foreignNaN(__m128 v) {
    const __m128 isDefault =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(v), _mm_set1_epi32(static_cast<int>(0xffc00000u))));
    return _mm_andnot_ps(isDefault, _mm_cmpunord_ps(v, v));
}

// The parameter terms, recomputed only when a parameter's bits change: the
// result is the same as computing them on every sample. Kept out of line so
// the per-sample path stays small.
[[gnu::noinline]] static void computeTerms(sp_zitarev_state& s) {
    const Params& q = s.params;
    Terms& t = s.terms;
    t.levelStep = 0.001f * ::powf(10.0f, 0.05f * q.level);
    t.mixStep = 0.001f * q.mix;
    t.eq[0] = peakingTerms(s.radPerHz, q.eq1Freq, q.eq1Level);
    t.eq[1] = peakingTerms(s.radPerHz, q.eq2Freq, q.eq2Level);

    const float dampCos = ::cosf(s.radPerHz * q.hfDamping);
    const float lambda = 1.0f / ::tanf(s.halfRadPerHz * q.lfX);
    const float rho = 1.0f + lambda;
    t.lowA = 0.0f - ((1.0f - lambda) / rho);
    t.lowB = 1.0f / rho;

    for (int j = 0; j < LINE_COUNT; ++j) {
        // Mid-band loop gain G = 10^(-3 T_j / (F rt60_mid)), rolled off
        // towards hf_damping by a one-pole low-pass (pole, gain).
        const float g = ::expf(s.decayScale[j] / q.rt60Mid);
        const float num = 1.0f - (g * g) * dampCos;
        const float den = 1.0f - g * g;
        const float mid = num / den;
        const float root = ::sqrtf(maxOf(0.0f, (num * num) / (den * den) - 1.0f));
        t.pole[j] = mid - root;
        t.gain[j] = ((1.0f + root) - mid) * g;
        t.shelf[j] = (::expf(s.decayScale[j] / q.rt60Low) / g) - 1.0f;
    }
    t.preDelaySamples = static_cast<uint32_t>(truncToInt(s.samplesPerMs * q.inDelay)) & (INPUT_SIZE - 1);
    __m128 foreign = _mm_or_ps(foreignNaN(_mm_setr_ps(t.lowA, t.lowB, t.levelStep, t.mixStep)),
                               foreignNaN(_mm_setr_ps(t.eq[0].a, t.eq[0].b, t.eq[0].gain, t.eq[1].a)));
    foreign = _mm_or_ps(foreign, foreignNaN(_mm_setr_ps(t.eq[1].b, t.eq[1].gain, 0.0f, 0.0f)));
    for (int h = 0; h < 2; ++h)
        for (const float* values : {t.pole, t.gain, t.shelf})
            foreign = _mm_or_ps(foreign, foreignNaN(_mm_loadu_ps(values + 4 * h)));
    t.foreignNaN = _mm_movemask_ps(foreign) != 0;
    s.termsFor = q;
    s.termsValid = true;
}

// One peaking section; returns the sum before its final halving.
static float peakingSum(EqState& st, const EqTerms& c, float z) {
    const float t = c.a * st.s1;
    const float s0 = 0.0f - ((t + c.b * st.s2) - z);
    const float e = c.b * s0;
    const float sum = (e + (st.s2 + (z + t))) + c.gain * ((e + (t + st.s2)) - z);
    st.s2 = st.s1;
    st.s1 = s0;
    return sum;
}

// One stereo sample, the terms up to date.
static inline void computeSample(sp_zitarev_state& s, float xL, float xR, float& yL, float& yR) {
    const Terms& t = s.terms;
    const uint32_t now = s.writeCount;

    s.levelSmooth = 0.999f * s.levelSmooth + t.levelStep;
    s.mixSmooth = 0.999f * s.mixSmooth + t.mixStep;
    const float level = s.levelSmooth;
    const float mix = s.mixSmooth;

    // Pre-delay: lines 0-3 take the right input, lines 4-7 the left.
    s.inputLeft[now & (INPUT_SIZE - 1)] = xL;
    s.inputRight[now & (INPUT_SIZE - 1)] = xR;
    const uint32_t readIn = (now - t.preDelaySamples) & (INPUT_SIZE - 1);
    const float iR = 0.3f * s.inputRight[readIn];
    const float iL = 0.3f * s.inputLeft[readIn];

    // Decay filters (written so the compiler can vectorise across lines),
    // then the feedback delays.
    float fbIn[LINE_COUNT];
    for (int j = 0; j < LINE_COUNT; ++j) {
        const float o1 = s.lineIn1[j];
        s.lowPass[j] = t.lowA * s.lowPass[j] + t.lowB * (o1 + s.lineIn2[j]);
        s.decay[j] = t.pole[j] * s.decay[j] + t.gain[j] * (o1 + t.shelf[j] * s.lowPass[j]);
        fbIn[j] = 0.353553f * s.decay[j] + 1e-20f;
    }
    float u[LINE_COUNT];
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t mask = LINES[j].fbSize - 1;
        s.feedback[j][now & mask] = fbIn[j];
        u[j] = s.feedback[j][(now - s.fbDelay[j]) & mask];
    }

    // Allpass diffusers: v is written, the read from P_j back feeds the
    // matrix one sample later.
    const float* a = s.allpassOut;
    float v[LINE_COUNT];
    v[0] = (0.6f * a[0] + u[0]) - iR;
    v[1] = (0.6f * a[1] + u[1]) - iR;
    v[2] = u[2] + (iR + 0.6f * a[2]);
    v[3] = iR + (0.6f * a[3] + u[3]);
    v[4] = u[4] - (iL + 0.6f * a[4]);
    v[5] = u[5] - (iL + 0.6f * a[5]);
    v[6] = (iL + u[6]) - 0.6f * a[6];
    v[7] = (u[7] + iL) - 0.6f * a[7];

    // Matrix terms: delayed parts A..H and feed-forward parts fA..fH.
    const float A = a[0], B = a[1], C = a[2], D = a[3], E = a[4], F = a[5], G = a[6], H = a[7];
    const float fA = 0.0f - 0.6f * v[0], fB = 0.0f - 0.6f * v[1];
    const float fC = 0.0f - 0.6f * v[2], fD = 0.0f - 0.6f * v[3];
    const float fE = 0.6f * v[4], fF = 0.6f * v[5], fG = 0.6f * v[6], fH = 0.6f * v[7];

    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t mask = LINES[j].apSize - 1;
        s.allpass[j][now & mask] = v[j];
        s.allpassOut[j] = s.allpass[j][(now - s.apDelay[j]) & mask];
    }

    // 8x8 Hadamard matrix on z_j + f_j, summed in exactly this order.
    const float t15 = fH + fG;
    const float t16 = fE + (fF + t15);
    const float t17 = fF + fE;
    const float t18 = fG + fE;
    const float t19 = fH + fF;
    const float t20 = fG + fF;
    const float t21 = fH + fE;
    float o[LINE_COUNT];
    o[0] = A + (B + (C + (D + (E + (F + (G + (H + (fA + (fB + (fC + (fD + t16)))))))))));
    o[1] = 0.0f - ((A + (B + (C + (D + (fA + (fB + (fD + fC))))))) - (E + (F + (G + (H + t16)))));
    o[2] = 0.0f - ((A + (B + (E + (F + (fA + (fB + t17)))))) - (C + (D + (G + (H + (fC + (fD + t15)))))));
    o[3] = 0.0f - ((C + (D + (E + (F + (fC + (fD + t17)))))) - (A + (B + (G + (H + (fA + (fB + t15)))))));
    o[4] = 0.0f - ((A + (C + (E + (G + (fA + (fC + t18)))))) - (B + (D + (F + (H + (fB + (fD + t19)))))));
    o[5] = 0.0f - ((B + (D + (E + (G + (fB + (fD + t18)))))) - (A + (C + (F + (H + (fA + (fC + t19)))))));
    o[6] = 0.0f - ((B + (C + (F + (G + (fB + (fC + t20)))))) - (A + (D + (E + (H + (fA + (fD + t21)))))));
    o[7] = 0.0f - ((A + (D + (F + (G + (fA + (fD + t20)))))) - (B + (C + (E + (H + (fB + (fC + t21)))))));
    for (int j = 0; j < LINE_COUNT; ++j) {
        s.lineIn2[j] = s.lineIn1[j];
        s.lineIn1[j] = o[LINES[j].source];
    }

    const float reverbL = 0.37f * (o[1] + o[2]);
    const float reverbR = 0.37f * (o[1] - o[2]);

    // EQ1 then EQ2; EQ2's halving comes after the wet gain, as in the library.
    const float eqL = 0.5f * peakingSum(s.eqLeft[0], t.eq[0], reverbL);
    const float eqR = 0.5f * peakingSum(s.eqRight[0], t.eq[0], reverbR);
    const float wetL = 0.5f * (mix * peakingSum(s.eqLeft[1], t.eq[1], eqL));
    const float wetR = 0.5f * (mix * peakingSum(s.eqRight[1], t.eq[1], eqR));
    const float dry = 1.0f - mix;
    yL = level * (dry * xL + wetL);
    yR = level * (dry * xR + wetR);
    s.writeCount = now + 1;
}

extern "C" int sp_zitarev_compute(sp_data*, sp_zitarev* p, SPFLOAT* in1, SPFLOAT* in2, SPFLOAT* out1, SPFLOAT* out2) {
    sp_zitarev_state& s = *p->state;
    if (!s.termsValid || !sp_detail::sameBits(s.params, s.termsFor)) computeTerms(s);
    const float xL = *in1;
    const float xR = *in2;
    computeSample(s, xL, xR, *out1, *out2);
    return SP_OK;
}

// Four consecutive samples with the matrix (the costly part) computed for all
// four at once, one sample per vector lane. Within the four, no sample's
// matrix needs another's: the diffusers and loops read values written at
// least LANES samples earlier, so every ring read can come first. The decay
// filters, the EQs and the de-zippering stay sample by sample. Each lane does
// the operations of computeSample in its order. Returns false, having
// changed nothing, when the samples must go one by one.
static bool computeFour(sp_zitarev_state& s, const float* xL, const float* xR, float* yL, float* yR) {
    const Terms& t = s.terms;
    const uint32_t first = s.writeCount;
    // Per line: its loop output u and the diffuser's reads for the four samples.
    __m128 u[LINE_COUNT], reads[LINE_COUNT];
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t fbMask = LINES[j].fbSize - 1;
        const uint32_t apMask = LINES[j].apSize - 1;
        const uint32_t fbRead = (first - s.fbDelay[j]) & fbMask;
        const uint32_t apRead = (first - s.apDelay[j]) & apMask;
        if (fbRead + LANES <= fbMask + 1) {
            u[j] = _mm_loadu_ps(&s.feedback[j][fbRead]);
        } else {
            alignas(16) float uj[LANES];
            for (uint32_t i = 0; i < LANES; ++i) uj[i] = s.feedback[j][(fbRead + i) & fbMask];
            u[j] = _mm_load_ps(uj);
        }
        if (apRead + LANES <= apMask + 1) {
            reads[j] = _mm_loadu_ps(&s.allpass[j][apRead]);
        } else {
            alignas(16) float rj[LANES];
            for (uint32_t i = 0; i < LANES; ++i) rj[i] = s.allpass[j][(apRead + i) & apMask];
            reads[j] = _mm_load_ps(rj);
        }
    }

    // Every value the four samples start from; with a NaN other than the
    // default one among them, the samples go one by one (nothing is changed yet).
    alignas(16) float delayedL[LANES], delayedR[LANES];
    for (uint32_t i = 0; i < LANES; ++i) {
        const uint32_t readIn = (first + i - t.preDelaySamples) & (INPUT_SIZE - 1);
        delayedL[i] = s.inputLeft[readIn];
        delayedR[i] = s.inputRight[readIn];
    }
    __m128 foreign = _mm_or_ps(foreignNaN(_mm_loadu_ps(xL)), foreignNaN(_mm_loadu_ps(xR)));
    foreign = _mm_or_ps(foreign, _mm_or_ps(foreignNaN(_mm_load_ps(delayedL)), foreignNaN(_mm_load_ps(delayedR))));
    for (int j = 0; j < LINE_COUNT; ++j)
        foreign = _mm_or_ps(foreign, _mm_or_ps(foreignNaN(u[j]), foreignNaN(reads[j])));
    for (int h = 0; h < 2; ++h) {
        const float* lines[] = {s.lowPass, s.decay, s.lineIn1, s.lineIn2, s.allpassOut};
        for (const float* values : lines) foreign = _mm_or_ps(foreign, foreignNaN(_mm_loadu_ps(values + 4 * h)));
    }
    foreign = _mm_or_ps(foreign, foreignNaN(_mm_setr_ps(s.levelSmooth, s.mixSmooth, 0.0f, 0.0f)));
    foreign =
        _mm_or_ps(foreign, foreignNaN(_mm_setr_ps(s.eqLeft[0].s1, s.eqLeft[0].s2, s.eqLeft[1].s1, s.eqLeft[1].s2)));
    foreign =
        _mm_or_ps(foreign, foreignNaN(_mm_setr_ps(s.eqRight[0].s1, s.eqRight[0].s2, s.eqRight[1].s1, s.eqRight[1].s2)));
    if (t.foreignNaN || _mm_movemask_ps(foreign) != 0) return false;

    alignas(16) float iR[LANES], iL[LANES];
    for (uint32_t i = 0; i < LANES; ++i) {
        const uint32_t now = first + i;
        s.inputLeft[now & (INPUT_SIZE - 1)] = xL[i];
        s.inputRight[now & (INPUT_SIZE - 1)] = xR[i];
        const uint32_t readIn = (now - t.preDelaySamples) & (INPUT_SIZE - 1);
        iR[i] = 0.3f * s.inputRight[readIn];
        iL[i] = 0.3f * s.inputLeft[readIn];
    }
    // The diffuser's delayed part a = (previous read, reads 0..2); the last
    // read waits for the next sample.
    __m128 a[LINE_COUNT];
    for (int j = 0; j < LINE_COUNT; ++j) {
        a[j] = _mm_move_ss(_mm_shuffle_ps(reads[j], reads[j], _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(s.allpassOut[j]));
        s.allpassOut[j] = _mm_cvtss_f32(_mm_shuffle_ps(reads[j], reads[j], _MM_SHUFFLE(3, 3, 3, 3)));
    }
    const __m128 vR = _mm_load_ps(iR);
    const __m128 vL = _mm_load_ps(iL);
    const __m128 c06 = _mm_set1_ps(0.6f);
    const __m128 zero = _mm_setzero_ps();
    const auto add = [](__m128 x, __m128 y) { return _mm_add_ps(x, y); };
    const auto sub = [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); };
    const auto mul = [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); };
    __m128 v[LINE_COUNT];
    v[0] = sub(add(mul(c06, a[0]), u[0]), vR);
    v[1] = sub(add(mul(c06, a[1]), u[1]), vR);
    v[2] = add(u[2], add(vR, mul(c06, a[2])));
    v[3] = add(vR, add(mul(c06, a[3]), u[3]));
    v[4] = sub(u[4], add(vL, mul(c06, a[4])));
    v[5] = sub(u[5], add(vL, mul(c06, a[5])));
    v[6] = sub(add(vL, u[6]), mul(c06, a[6]));
    v[7] = sub(add(u[7], vL), mul(c06, a[7]));
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t apMask = LINES[j].apSize - 1;
        const uint32_t at = first & apMask;
        if (at + LANES <= apMask + 1) {
            _mm_storeu_ps(&s.allpass[j][at], v[j]);
        } else {
            alignas(16) float vj[LANES];
            _mm_store_ps(vj, v[j]);
            for (uint32_t i = 0; i < LANES; ++i) s.allpass[j][(at + i) & apMask] = vj[i];
        }
    }

    const __m128 A = a[0], B = a[1], C = a[2], D = a[3], E = a[4], F = a[5], G = a[6], H = a[7];
    const __m128 fA = sub(zero, mul(c06, v[0])), fB = sub(zero, mul(c06, v[1]));
    const __m128 fC = sub(zero, mul(c06, v[2])), fD = sub(zero, mul(c06, v[3]));
    const __m128 fE = mul(c06, v[4]), fF = mul(c06, v[5]), fG = mul(c06, v[6]), fH = mul(c06, v[7]);
    const __m128 t15 = add(fH, fG);
    const __m128 t16 = add(fE, add(fF, t15));
    const __m128 t17 = add(fF, fE);
    const __m128 t18 = add(fG, fE);
    const __m128 t19 = add(fH, fF);
    const __m128 t20 = add(fG, fF);
    const __m128 t21 = add(fH, fE);
    __m128 O[LINE_COUNT];
    O[0] = add(A, add(B, add(C, add(D, add(E, add(F, add(G, add(H, add(fA, add(fB, add(fC, add(fD, t16))))))))))));
    O[1] = sub(zero,
               sub(add(A, add(B, add(C, add(D, add(fA, add(fB, add(fD, fC))))))), add(E, add(F, add(G, add(H, t16))))));
    O[2] = sub(zero, sub(add(A, add(B, add(E, add(F, add(fA, add(fB, t17)))))),
                         add(C, add(D, add(G, add(H, add(fC, add(fD, t15))))))));
    O[3] = sub(zero, sub(add(C, add(D, add(E, add(F, add(fC, add(fD, t17)))))),
                         add(A, add(B, add(G, add(H, add(fA, add(fB, t15))))))));
    O[4] = sub(zero, sub(add(A, add(C, add(E, add(G, add(fA, add(fC, t18)))))),
                         add(B, add(D, add(F, add(H, add(fB, add(fD, t19))))))));
    O[5] = sub(zero, sub(add(B, add(D, add(E, add(G, add(fB, add(fD, t18)))))),
                         add(A, add(C, add(F, add(H, add(fA, add(fC, t19))))))));
    O[6] = sub(zero, sub(add(B, add(C, add(F, add(G, add(fB, add(fC, t20)))))),
                         add(A, add(D, add(E, add(H, add(fA, add(fD, t21))))))));
    O[7] = sub(zero, sub(add(A, add(D, add(F, add(G, add(fA, add(fD, t20)))))),
                         add(B, add(C, add(E, add(H, add(fB, add(fC, t21))))))));

    // Per sample, the lines' next inputs o[source_j] as two rows of four lines.
    __m128 rows[2][LANES];
    for (int h = 0; h < 2; ++h) {
        __m128 r0 = O[LINES[4 * h].source], r1 = O[LINES[4 * h + 1].source];
        __m128 r2 = O[LINES[4 * h + 2].source], r3 = O[LINES[4 * h + 3].source];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        rows[h][0] = r0;
        rows[h][1] = r1;
        rows[h][2] = r2;
        rows[h][3] = r3;
    }
    alignas(16) float reverbL[LANES], reverbR[LANES];
    _mm_store_ps(reverbL, mul(_mm_set1_ps(0.37f), add(O[1], O[2])));
    _mm_store_ps(reverbR, mul(_mm_set1_ps(0.37f), sub(O[1], O[2])));

    // Decay filters of lines 0-3 and 4-7 side by side, sample by sample.
    __m128 lowPass[2], decay[2], in1[2], in2[2], pole[2], gain[2], shelf[2];
    for (int h = 0; h < 2; ++h) {
        lowPass[h] = _mm_loadu_ps(s.lowPass + 4 * h);
        decay[h] = _mm_loadu_ps(s.decay + 4 * h);
        in1[h] = _mm_loadu_ps(s.lineIn1 + 4 * h);
        in2[h] = _mm_loadu_ps(s.lineIn2 + 4 * h);
        pole[h] = _mm_loadu_ps(t.pole + 4 * h);
        gain[h] = _mm_loadu_ps(t.gain + 4 * h);
        shelf[h] = _mm_loadu_ps(t.shelf + 4 * h);
    }
    const __m128 lowA = _mm_set1_ps(t.lowA), lowB = _mm_set1_ps(t.lowB);
    // The EQs with left and right in two lanes.
    const auto pair = [](float left, float right) { return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)); };
    __m128 eqS1[2], eqS2[2];
    for (int k = 0; k < 2; ++k) {
        eqS1[k] = pair(s.eqLeft[k].s1, s.eqRight[k].s1);
        eqS2[k] = pair(s.eqLeft[k].s2, s.eqRight[k].s2);
    }
    const auto peaking = [&](int k, __m128 z) {
        const __m128 a = _mm_set1_ps(t.eq[k].a), b = _mm_set1_ps(t.eq[k].b), g = _mm_set1_ps(t.eq[k].gain);
        const __m128 tt = mul(a, eqS1[k]);
        const __m128 s0 = sub(zero, sub(add(tt, mul(b, eqS2[k])), z));
        const __m128 e = mul(b, s0);
        const __m128 sum = add(add(e, add(eqS2[k], add(z, tt))), mul(g, sub(add(e, add(tt, eqS2[k])), z)));
        eqS2[k] = eqS1[k];
        eqS1[k] = s0;
        return sum;
    };
    const __m128 half = _mm_set1_ps(0.5f);
    for (uint32_t i = 0; i < LANES; ++i) {
        const uint32_t now = first + i;
        s.levelSmooth = 0.999f * s.levelSmooth + t.levelStep;
        s.mixSmooth = 0.999f * s.mixSmooth + t.mixStep;
        const float level = s.levelSmooth;
        const float mix = s.mixSmooth;
        alignas(16) float fbIn[LINE_COUNT];
        for (int h = 0; h < 2; ++h) {
            lowPass[h] = add(mul(lowA, lowPass[h]), mul(lowB, add(in1[h], in2[h])));
            decay[h] = add(mul(pole[h], decay[h]), mul(gain[h], add(in1[h], mul(shelf[h], lowPass[h]))));
            _mm_store_ps(fbIn + 4 * h, add(mul(_mm_set1_ps(0.353553f), decay[h]), _mm_set1_ps(1e-20f)));
            in2[h] = in1[h];
            in1[h] = rows[h][i];
        }
        for (int j = 0; j < LINE_COUNT; ++j) s.feedback[j][now & (LINES[j].fbSize - 1)] = fbIn[j];
        const __m128 eq = mul(half, peaking(0, pair(reverbL[i], reverbR[i])));
        const __m128 wet = mul(half, mul(_mm_set1_ps(mix), peaking(1, eq)));
        const __m128 dry = _mm_set1_ps(1.0f - mix);
        const __m128 y = mul(_mm_set1_ps(level), add(mul(dry, pair(xL[i], xR[i])), wet));
        yL[i] = _mm_cvtss_f32(y);
        yR[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
    }
    for (int h = 0; h < 2; ++h) {
        _mm_storeu_ps(s.lowPass + 4 * h, lowPass[h]);
        _mm_storeu_ps(s.decay + 4 * h, decay[h]);
        _mm_storeu_ps(s.lineIn1 + 4 * h, in1[h]);
        _mm_storeu_ps(s.lineIn2 + 4 * h, in2[h]);
    }
    for (int k = 0; k < 2; ++k) {
        alignas(16) float s1[4], s2[4];
        _mm_store_ps(s1, eqS1[k]);
        _mm_store_ps(s2, eqS2[k]);
        s.eqLeft[k] = {s1[0], s2[0]};
        s.eqRight[k] = {s1[1], s2[1]};
    }
    s.writeCount = first + LANES;
    return true;
}

// count stereo samples, as count calls of sp_zitarev_compute: four at a time
// where the rate makes every delay at least four samples long.
extern "C" int sp_zitarev_compute_block(sp_data*, sp_zitarev* p, const SPFLOAT* in1, const SPFLOAT* in2, SPFLOAT* out1,
                                        SPFLOAT* out2, int count) {
    sp_zitarev_state& s = *p->state;
    if (!s.termsValid || !sp_detail::sameBits(s.params, s.termsFor)) computeTerms(s);
    int i = 0;
    if (s.fourLanes) {
        for (; i + static_cast<int>(LANES) <= count; i += LANES) {
            alignas(16) float xL[LANES], xR[LANES];
            for (uint32_t k = 0; k < LANES; ++k) {
                xL[k] = in1[i + k];
                xR[k] = in2[i + k];
            }
            if (!computeFour(s, xL, xR, out1 + i, out2 + i))
                for (uint32_t k = 0; k < LANES; ++k) computeSample(s, xL[k], xR[k], out1[i + k], out2[i + k]);
        }
    }
    for (; i < count; ++i) {
        const float xL = in1[i];
        const float xR = in2[i];
        computeSample(s, xL, xR, out1[i], out2[i]);
    }
    return SP_OK;
}
