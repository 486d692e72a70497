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

// ---- The steps of a sample ---------------------------------------------------
// Written once for V = float (one sample) and V = __m128 (four samples, one
// per lane, or left and right in two lanes): GCC's vector operators do per
// lane the float operation the scalar code does, in the same order.

namespace {

// The allpass diffusers' inputs v_j from their previous reads a_j, the loop
// outputs u_j and the pre-delayed inputs (lines 0-3 take iR, lines 4-7 iL).
template <class V>
inline void diffuserInputs(const V (&a)[LINE_COUNT], const V (&u)[LINE_COUNT], V iL, V iR, V (&v)[LINE_COUNT]) {
    v[0] = (0.6f * a[0] + u[0]) - iR;
    v[1] = (0.6f * a[1] + u[1]) - iR;
    v[2] = u[2] + (iR + 0.6f * a[2]);
    v[3] = iR + (0.6f * a[3] + u[3]);
    v[4] = u[4] - (iL + 0.6f * a[4]);
    v[5] = u[5] - (iL + 0.6f * a[5]);
    v[6] = (iL + u[6]) - 0.6f * a[6];
    v[7] = (u[7] + iL) - 0.6f * a[7];
}

// The matrix outputs: the 8x8 Hadamard matrix on z_j + f_j, with the delayed
// parts z_j (A..H) and the feed-forward parts f_j (fA..fH) of the diffuser
// inputs v_j, summed in exactly this order.
template <class V>
inline void matrixOutputs(const V (&z)[LINE_COUNT], const V (&v)[LINE_COUNT], V (&o)[LINE_COUNT]) {
    const V A = z[0], B = z[1], C = z[2], D = z[3], E = z[4], F = z[5], G = z[6], H = z[7];
    const V fA = 0.0f - 0.6f * v[0], fB = 0.0f - 0.6f * v[1];
    const V fC = 0.0f - 0.6f * v[2], fD = 0.0f - 0.6f * v[3];
    const V fE = 0.6f * v[4], fF = 0.6f * v[5], fG = 0.6f * v[6], fH = 0.6f * v[7];
    const V t15 = fH + fG;
    const V t16 = fE + (fF + t15);
    const V t17 = fF + fE;
    const V t18 = fG + fE;
    const V t19 = fH + fF;
    const V t20 = fG + fF;
    const V t21 = fH + fE;
    o[0] = A + (B + (C + (D + (E + (F + (G + (H + (fA + (fB + (fC + (fD + t16)))))))))));
    o[1] = 0.0f - ((A + (B + (C + (D + (fA + (fB + (fD + fC))))))) - (E + (F + (G + (H + t16)))));
    o[2] = 0.0f - ((A + (B + (E + (F + (fA + (fB + t17)))))) - (C + (D + (G + (H + (fC + (fD + t15)))))));
    o[3] = 0.0f - ((C + (D + (E + (F + (fC + (fD + t17)))))) - (A + (B + (G + (H + (fA + (fB + t15)))))));
    o[4] = 0.0f - ((A + (C + (E + (G + (fA + (fC + t18)))))) - (B + (D + (F + (H + (fB + (fD + t19)))))));
    o[5] = 0.0f - ((B + (D + (E + (G + (fB + (fD + t18)))))) - (A + (C + (F + (H + (fA + (fC + t19)))))));
    o[6] = 0.0f - ((B + (C + (F + (G + (fB + (fC + t20)))))) - (A + (D + (E + (H + (fA + (fD + t21)))))));
    o[7] = 0.0f - ((A + (D + (F + (G + (fA + (fD + t20)))))) - (B + (C + (E + (H + (fB + (fC + t21)))))));
}

// A line's decay filters, given the matrix output it reads one and two
// samples back; returns the value its feedback delay takes.
template <class V>
inline V decayStep(V& lowPass, V& decay, V in1, V in2, V lowA, V lowB, V pole, V gain, V shelf) {
    lowPass = lowA * lowPass + lowB * (in1 + in2);
    decay = pole * decay + gain * (in1 + shelf * lowPass);
    return 0.353553f * decay + 1e-20f;
}

// a + b and a * b with a as the instruction's first operand. Where two NaNs
// meet, the processor returns the first operand's, so which NaN comes out
// depends on the operand order, and the compiler may swap the operands of a
// plain + or * (differently wherever a step is inlined). The EQs and the
// output stage, where a NaN parameter meets the NaN of an overflow, pin the
// library's order. In the four-sample path every NaN is the default one
// (other NaNs send the samples one by one), and any order gives its bits.
inline float add(float a, float b) {
    asm("addss %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline float mul(float a, float b) {
    asm("mulss %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline __m128 add(__m128 a, __m128 b) { return a + b; }
inline __m128 mul(__m128 a, __m128 b) { return a * b; }
inline __m128 mul(float a, __m128 b) { return _mm_set1_ps(a) * b; }
inline __m128 mul(__m128 a, float b) { return a * _mm_set1_ps(b); }

// One Regalia-Mitra peaking section; returns the sum before its final halving.
template <class V>
inline V peakingSum(V& s1, V& s2, const EqTerms& c, V z) {
    const V t = mul(c.a, s1);
    const V s0 = 0.0f - (add(t, mul(c.b, s2)) - z);
    const V e = mul(c.b, s0);
    const V sum = add(add(e, add(s2, add(z, t))), mul(c.gain, add(e, add(t, s2)) - z));
    s2 = s1;
    s1 = s0;
    return sum;
}

// EQ1 and EQ2 on the reverb output r, then the dry/wet mix of the input x
// and the level; EQ2's halving comes after the wet gain, as in the library.
// As there, the products and the sum take the signal first: a NaN in the
// signal wins over a NaN mix or level.
template <class V>
inline V outputOf(V (&s1)[2], V (&s2)[2], const Terms& t, V r, V x, float level, float mix) {
    const V eq = mul(0.5f, peakingSum(s1[0], s2[0], t.eq[0], r));
    const V wet = mul(0.5f, mul(peakingSum(s1[1], s2[1], t.eq[1], eq), mix));
    return mul(add(wet, mul(1.0f - mix, x)), level);
}

// The level and mix smoothers' step.
inline void smoothStep(sp_zitarev_state& s, const Terms& t) {
    s.levelSmooth = 0.999f * s.levelSmooth + t.levelStep;
    s.mixSmooth = 0.999f * s.mixSmooth + t.mixStep;
}

// Writes the inputs at `now` into the pre-delay lines and reads them back
// d samples earlier, scaled by 0.3.
inline void preDelayStep(sp_zitarev_state& s, const Terms& t, uint32_t now, float xL, float xR, float& iL, float& iR) {
    s.inputLeft[now & (INPUT_SIZE - 1)] = xL;
    s.inputRight[now & (INPUT_SIZE - 1)] = xR;
    const uint32_t readIn = (now - t.preDelaySamples) & (INPUT_SIZE - 1);
    iR = 0.3f * s.inputRight[readIn];
    iL = 0.3f * s.inputLeft[readIn];
}

// Writes the feedback delays' inputs at `now` (reads follow writes).
inline void writeLoops(sp_zitarev_state& s, uint32_t now, const float (&in)[LINE_COUNT]) {
    for (int j = 0; j < LINE_COUNT; ++j) s.feedback[j][now & (LINES[j].fbSize - 1)] = in[j];
}

// ---- One sample ----------------------------------------------------------------

// Decay filters (written so the compiler can vectorise across lines), then
// the feedback delays: their outputs u_j.
inline void loopsStep(sp_zitarev_state& s, const Terms& t, uint32_t now, float (&u)[LINE_COUNT]) {
    float in[LINE_COUNT];
    for (int j = 0; j < LINE_COUNT; ++j)
        in[j] = decayStep(s.lowPass[j], s.decay[j], s.lineIn1[j], s.lineIn2[j], t.lowA, t.lowB, t.pole[j], t.gain[j],
                          t.shelf[j]);
    writeLoops(s, now, in);
    for (int j = 0; j < LINE_COUNT; ++j) u[j] = s.feedback[j][(now - s.fbDelay[j]) & (LINES[j].fbSize - 1)];
}

// Writes the diffusers' inputs v_j; the reads from P_j back feed the matrix
// one sample later.
inline void diffusersStep(sp_zitarev_state& s, uint32_t now, const float (&v)[LINE_COUNT]) {
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t mask = LINES[j].apSize - 1;
        s.allpass[j][now & mask] = v[j];
        s.allpassOut[j] = s.allpass[j][(now - s.apDelay[j]) & mask];
    }
}

// The matrix outputs become the lines' inputs, each line reading its source.
inline void feedLines(sp_zitarev_state& s, const float (&o)[LINE_COUNT]) {
    for (int j = 0; j < LINE_COUNT; ++j) {
        s.lineIn2[j] = s.lineIn1[j];
        s.lineIn1[j] = o[LINES[j].source];
    }
}

}  // namespace

// One stereo sample, the terms up to date.
static inline void computeSample(sp_zitarev_state& s, float xL, float xR, float& yL, float& yR) {
    const Terms& t = s.terms;
    const uint32_t now = s.writeCount;
    smoothStep(s, t);
    float iL, iR;
    preDelayStep(s, t, now, xL, xR, iL, iR);
    float u[LINE_COUNT], v[LINE_COUNT], z[LINE_COUNT], o[LINE_COUNT];
    loopsStep(s, t, now, u);
    for (int j = 0; j < LINE_COUNT; ++j) z[j] = s.allpassOut[j];
    diffuserInputs(z, u, iL, iR, v);
    diffusersStep(s, now, v);
    matrixOutputs(z, v, o);
    feedLines(s, o);
    float eqS1[2] = {s.eqLeft[0].s1, s.eqLeft[1].s1}, eqS2[2] = {s.eqLeft[0].s2, s.eqLeft[1].s2};
    yL = outputOf(eqS1, eqS2, t, 0.37f * (o[1] + o[2]), xL, s.levelSmooth, s.mixSmooth);
    s.eqLeft[0] = {eqS1[0], eqS2[0]};
    s.eqLeft[1] = {eqS1[1], eqS2[1]};
    float eqR1[2] = {s.eqRight[0].s1, s.eqRight[1].s1}, eqR2[2] = {s.eqRight[0].s2, s.eqRight[1].s2};
    yR = outputOf(eqR1, eqR2, t, 0.37f * (o[1] - o[2]), xR, s.levelSmooth, s.mixSmooth);
    s.eqRight[0] = {eqR1[0], eqR2[0]};
    s.eqRight[1] = {eqR1[1], eqR2[1]};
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

// ---- Four samples --------------------------------------------------------------
// The matrix (the costly part) for four consecutive samples at once, one
// sample per vector lane. Within the four, no sample's matrix needs
// another's: the diffusers and loops read values written at least LANES
// samples earlier, so every ring read can come first. The decay filters, the
// EQs and the de-zippering stay sample by sample.

namespace {

// LANES consecutive values of a ring from `at` (wrapping at mask).
inline __m128 ringRead(const float* ring, uint32_t at, uint32_t mask) {
    if (at + LANES <= mask + 1) return _mm_loadu_ps(ring + at);
    alignas(16) float v[LANES];
    for (uint32_t i = 0; i < LANES; ++i) v[i] = ring[(at + i) & mask];
    return _mm_load_ps(v);
}

inline void ringWrite(float* ring, uint32_t at, uint32_t mask, __m128 v) {
    if (at + LANES <= mask + 1) return _mm_storeu_ps(ring + at, v);
    alignas(16) float values[LANES];
    _mm_store_ps(values, v);
    for (uint32_t i = 0; i < LANES; ++i) ring[(at + i) & mask] = values[i];
}

// Per line, the loop outputs u and the diffuser's reads of the four samples.
inline void ringReadsFour(const sp_zitarev_state& s, uint32_t first, __m128 (&u)[LINE_COUNT],
                          __m128 (&reads)[LINE_COUNT]) {
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t fbMask = LINES[j].fbSize - 1;
        const uint32_t apMask = LINES[j].apSize - 1;
        u[j] = ringRead(s.feedback[j], (first - s.fbDelay[j]) & fbMask, fbMask);
        reads[j] = ringRead(s.allpass[j], (first - s.apDelay[j]) & apMask, apMask);
    }
}

// Whether any value the four samples start from is a NaN other than the
// default one (then they must go one by one).
inline bool foreignNaNFour(const sp_zitarev_state& s, uint32_t first, const float* xL, const float* xR,
                           const __m128 (&u)[LINE_COUNT], const __m128 (&reads)[LINE_COUNT]) {
    alignas(16) float delayedL[LANES], delayedR[LANES];
    for (uint32_t i = 0; i < LANES; ++i) {
        const uint32_t readIn = (first + i - s.terms.preDelaySamples) & (INPUT_SIZE - 1);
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
    return _mm_movemask_ps(foreign) != 0;
}

// The pre-delay of the four samples: iL and iR, one sample per lane.
inline void preDelayFour(sp_zitarev_state& s, uint32_t first, const float* xL, const float* xR, __m128& iL,
                         __m128& iR) {
    alignas(16) float left[LANES], right[LANES];
    for (uint32_t i = 0; i < LANES; ++i) preDelayStep(s, s.terms, first + i, xL[i], xR[i], left[i], right[i]);
    iL = _mm_load_ps(left);
    iR = _mm_load_ps(right);
}

// The diffusers' delayed parts of the four samples: the previous read, then
// reads 0..2; the last read waits for the next sample.
inline void delayedPartsFour(sp_zitarev_state& s, const __m128 (&reads)[LINE_COUNT], __m128 (&z)[LINE_COUNT]) {
    for (int j = 0; j < LINE_COUNT; ++j) {
        z[j] = _mm_move_ss(_mm_shuffle_ps(reads[j], reads[j], _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(s.allpassOut[j]));
        s.allpassOut[j] = _mm_cvtss_f32(_mm_shuffle_ps(reads[j], reads[j], _MM_SHUFFLE(3, 3, 3, 3)));
    }
}

// Per sample, the lines' next inputs o[source_j] as two rows of four lines.
inline void lineInputRows(const __m128 (&o)[LINE_COUNT], __m128 (&rows)[2][LANES]) {
    for (int h = 0; h < 2; ++h) {
        __m128 r0 = o[LINES[4 * h].source], r1 = o[LINES[4 * h + 1].source];
        __m128 r2 = o[LINES[4 * h + 2].source], r3 = o[LINES[4 * h + 3].source];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        rows[h][0] = r0;
        rows[h][1] = r1;
        rows[h][2] = r2;
        rows[h][3] = r3;
    }
}

// Left and right in the two low lanes.
inline __m128 pairOf(float left, float right) { return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)); }

// The state that runs sample by sample through the four: the decay filters of
// lines 0-3 and 4-7 side by side, and the EQs with left and right in two lanes.
struct SerialLanes {
    __m128 lowPass[2], decay[2], in1[2], in2[2];
    __m128 eqS1[2], eqS2[2];

    explicit SerialLanes(const sp_zitarev_state& s) {
        for (int h = 0; h < 2; ++h) {
            lowPass[h] = _mm_loadu_ps(s.lowPass + 4 * h);
            decay[h] = _mm_loadu_ps(s.decay + 4 * h);
            in1[h] = _mm_loadu_ps(s.lineIn1 + 4 * h);
            in2[h] = _mm_loadu_ps(s.lineIn2 + 4 * h);
        }
        for (int k = 0; k < 2; ++k) {
            eqS1[k] = pairOf(s.eqLeft[k].s1, s.eqRight[k].s1);
            eqS2[k] = pairOf(s.eqLeft[k].s2, s.eqRight[k].s2);
        }
    }

    void store(sp_zitarev_state& s) const {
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
    }
};

// The sample-by-sample part of the four: smoothers, decay filters and
// feedback writes, EQs and outputs, given the matrix outputs o.
inline void serialFour(sp_zitarev_state& s, uint32_t first, const __m128 (&o)[LINE_COUNT], const float* xL,
                       const float* xR, float* yL, float* yR) {
    const Terms& t = s.terms;
    __m128 rows[2][LANES];
    lineInputRows(o, rows);
    alignas(16) float reverbL[LANES], reverbR[LANES];
    _mm_store_ps(reverbL, 0.37f * (o[1] + o[2]));
    _mm_store_ps(reverbR, 0.37f * (o[1] - o[2]));
    SerialLanes l(s);
    for (uint32_t i = 0; i < LANES; ++i) {
        smoothStep(s, t);
        alignas(16) float loopIn[LINE_COUNT];
        for (int h = 0; h < 2; ++h) {
            _mm_store_ps(loopIn + 4 * h, decayStep(l.lowPass[h], l.decay[h], l.in1[h], l.in2[h], _mm_set1_ps(t.lowA),
                                                   _mm_set1_ps(t.lowB), _mm_loadu_ps(t.pole + 4 * h),
                                                   _mm_loadu_ps(t.gain + 4 * h), _mm_loadu_ps(t.shelf + 4 * h)));
            l.in2[h] = l.in1[h];
            l.in1[h] = rows[h][i];
        }
        writeLoops(s, first + i, loopIn);
        const __m128 y = outputOf(l.eqS1, l.eqS2, t, pairOf(reverbL[i], reverbR[i]), pairOf(xL[i], xR[i]),
                                  s.levelSmooth, s.mixSmooth);
        yL[i] = _mm_cvtss_f32(y);
        yR[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
    }
    l.store(s);
}

}  // namespace

// Four consecutive samples, each lane doing the operations of computeSample
// in its order. Returns false, having changed nothing, when the samples must
// go one by one.
static bool computeFour(sp_zitarev_state& s, const float* xL, const float* xR, float* yL, float* yR) {
    const uint32_t first = s.writeCount;
    __m128 u[LINE_COUNT], reads[LINE_COUNT];
    ringReadsFour(s, first, u, reads);
    if (s.terms.foreignNaN || foreignNaNFour(s, first, xL, xR, u, reads)) return false;
    __m128 iL, iR, z[LINE_COUNT], v[LINE_COUNT], o[LINE_COUNT];
    preDelayFour(s, first, xL, xR, iL, iR);
    delayedPartsFour(s, reads, z);
    diffuserInputs(z, u, iL, iR, v);
    for (int j = 0; j < LINE_COUNT; ++j) {
        const uint32_t apMask = LINES[j].apSize - 1;
        ringWrite(s.allpass[j], first & apMask, apMask, v[j]);
    }
    matrixOutputs(z, v, o);
    serialFour(s, first, o, xL, xR, yL, yR);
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
