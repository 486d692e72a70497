// "Morph2D": crossfades around a circle of any number of audio inputs. X (0 .. 1)
// goes once around the circle; Y, the depth, blends from an equal mix of all
// inputs (0) to the pure circular crossfade (1). While the clamped x and y hold
// the weights (and their curved values) are kept; moving, they are computed per
// sample. The mixed inputs are created in prepare from the host's pin list.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/processor/ListedInputs.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/MorphCurve.h"

using namespace kit;
using namespace signal_tool;

namespace {

// sum + term with the NaN rule of the sum as first operand: a NaN already in
// the sum stays, payload and all, whichever operand order the compiler gives
// the addition (when both are NaN the first operand's comes out).
inline float accumulate(float sum, float term) {
    const float r = sum + term;
    return sum != sum ? sum : r;
}

// sum[i] = accumulate(sum[i], w[i] * in[i]) over count samples; with
// SAME_WEIGHT every sample takes w[0]. Four samples at a time where SSE2 is
// there (the select is written out: the compiler leaves it branching).
template <bool SAME_WEIGHT>
inline void accumulateRow(float* sum, const float* w, const float* in, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 same = _mm_set1_ps(w[0]);
    for (; i + 4 <= count; i += 4) {
        const __m128 held = _mm_loadu_ps(sum + i);
        const __m128 term = _mm_mul_ps(SAME_WEIGHT ? same : _mm_loadu_ps(w + i), _mm_loadu_ps(in + i));
        const __m128 r = _mm_add_ps(held, term);
        const __m128 isNan = _mm_cmpunord_ps(held, held);
        _mm_storeu_ps(sum + i, _mm_or_ps(_mm_and_ps(isNan, held), _mm_andnot_ps(isNan, r)));
    }
#endif
    for (; i < count; ++i) sum[i] = accumulate(sum[i], (SAME_WEIGHT ? w[0] : w[i]) * in[i]);
}

class Morph2D : public MpBase2 {
public:
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists them.
    enum Pin : int32_t { PIN_X, PIN_Y, PIN_CURVE, PIN_OUT, PIN_IN_FIRST, PIN_COUNT };

    Morph2D() = default;
    ~Morph2D() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    // Weights straight, or CURVE through the shared curve table.
    template <bool CURVE>
    void morphAroundCircle(int32_t count);

private:
    AudioInPin X;          // place on the circle, 0 .. 1
    AudioInPin Y;          // depth, 0 .. 1
    kit::ListInPin Curve;  // 0 linear weights, else through the curve table
    AudioOutPin Out;

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // in creation order
    std::vector<const float*> inputCursors;
    std::vector<float> weights;        // one per input, for lastX and lastY
    std::vector<float> curvedWeights;  // the weights through the curve table
    int32_t inputCount = 0;
    float lastX = -1.0f;  // outside the clamped range: the first sample computes the weights
    float lastY = 0.0f;
    bool curvedReady = false;  // curvedWeights follow weights
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    static constexpr int32_t CHUNK = 64;  // samples mixed input by input

    void selectMorphRoutine();
    template <bool CURVE>
    void mixChunk(const float* xIn, const float* yIn, float* out, int32_t count, int32_t s);
    void curveChunk(float* w, int32_t count) const;
};

}  // namespace

Morph2D::~Morph2D() { deleteListedInputs(extraInputs); }

// The x and y inputs are the first two listed audio inputs and are passed
// over; the others become inputs from PIN_IN_FIRST on. A second call creates
// nothing.
int32_t Morph2D::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(PIN_X, &X);
    registerPin(PIN_Y, &Y);
    registerPin(PIN_CURVE, &Curve);
    registerPin(PIN_OUT, &Out);
    createListedInputs(*this, {.fixedAudioInputs = 2, .idFromListPosition = false, .firstId = PIN_IN_FIRST},
                       extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    inputCount = static_cast<int32_t>(extraInputs.size());
    weights.assign(extraInputs.size(), 0.0f);
    curvedWeights.assign(extraInputs.size(), 0.0f);
    curveTable = obtainSharedTable<float>(*this, MorphCurve::KEY, ANY_SAMPLE_RATE, MorphCurve::SIZE, &MorphCurve::fill);
    selectMorphRoutine();
    return result;
}

void Morph2D::pinsUpdated() {
    if (Curve.updated) useCurve = Curve.value != 0;
    Out.markStreaming(anyStreams(extraInputs) || Y.streaming || X.streaming, -1);
    selectMorphRoutine();
}

template <bool CURVE>
void Morph2D::morphAroundCircle(int32_t count) {
    const float* xIn = X.buffer + blockPosition;
    const float* yIn = Y.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    if (inputCount == 0) {
        fillConstant(out, count, 0.0f);
        return;
    }
    loadCursors(extraInputs, inputCursors, blockPosition);
    for (int32_t s = 0; s < count; s += CHUNK) {
        const int32_t n = count - s < CHUNK ? count - s : CHUNK;
        mixChunk<CURVE>(xIn + s, yIn + s, out + s, n, s);
    }
}

// Up to CHUNK samples from offset s, input by input: each sample's sum still
// takes its terms in input order, but the samples are independent, so the
// inner loops carry no dependency from one sample to the next. A weight is a
// function of the clamped x and y alone: where they hold over the chunk the
// (curved) weights are those kept from the last change; elsewhere each
// sample's weight is computed as circleWeights does.
template <bool CURVE>
void Morph2D::mixChunk(const float* xIn, const float* yIn, float* out, int32_t count, int32_t s) {
    const int32_t n = inputCount;
    const float* const* cursor = inputCursors.data();
    float x[CHUNK];
    float y[CHUNK];
    float sum[CHUNK];
    bool held = true;
    for (int32_t i = 0; i < count; ++i) {
        x[i] = clampUnit(xIn[i]);
        y[i] = clampUnit(yIn[i]);
        sum[i] = 0.0f;
        held &= x[i] == x[0] && y[i] == y[0];
    }
    if (held) {
        if (x[0] != lastX || y[0] != lastY) {
            lastX = x[0];
            lastY = y[0];
            circleWeights(weights.data(), n, lastX, lastY);
            curvedReady = false;
        }
        if (CURVE && !curvedReady) {
            for (int32_t k = 0; k < n; ++k)
                curvedWeights[static_cast<size_t>(k)] = MorphCurve::lookup(curveTable, weights[static_cast<size_t>(k)]);
            curvedReady = true;
        }
        const float* weight = CURVE ? curvedWeights.data() : weights.data();
        for (int32_t k = 0; k < n; ++k) {
            accumulateRow<true>(sum, weight + k, cursor[k] + s, count);
        }
    } else {
        lastX = -1.0f;  // the kept weights no longer match: recompute at the next hold
        const float places = static_cast<float>(n);
        const float r = 1.0f / places;
        float f[CHUNK];
        float rest[CHUNK];
        for (int32_t i = 0; i < count; ++i) {
            f[i] = x[i] * places;
            rest[i] = 1.0f - y[i];
        }
        float w[CHUNK];
        for (int32_t k = 0; k < n; ++k) {
            const float place = static_cast<float>(k);
            for (int32_t i = 0; i < count; ++i) {
                // Input 0 also sits at x = 1: the last stretch wraps to it.
                const float fk = k == 0 && f[i] > places - 1.0f ? f[i] - places : f[i];
                const float t = 1.0f - std::fabs(fk - place);
                const float m = ((0.0f < t ? t : 0.0f) * y[i] + 1.0f) - y[i];
                w[i] = m * y[i] + (r * m) * rest[i];
            }
            if constexpr (CURVE) curveChunk(w, count);
            accumulateRow<false>(sum, w, cursor[k] + s, count);
        }
    }
    for (int32_t i = 0; i < count; ++i) out[i] = sum[i];
}

// MorphCurve::lookup on count weights in place, in three passes so that only
// the table reads go one by one: the index and fraction, the two entries, and
// the interpolation (the last entry alone at the end of the table).
void Morph2D::curveChunk(float* w, int32_t count) const {
    constexpr int32_t LAST = MorphCurve::LAST;
    const float* table = curveTable;
    int32_t index[CHUNK];
    float f[CHUNK];
    float below[CHUNK];
    float above[CHUNK];
    for (int32_t i = 0; i < count; ++i) {
        const float l = w[i] * static_cast<float>(LAST);
        int32_t j = static_cast<int32_t>(l);
        j = j < LAST ? j : LAST;
        index[i] = j;
        f[i] = l - static_cast<float>(j);
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = index[i];
        below[i] = table[j];
        above[i] = table[j < LAST ? j + 1 : LAST];
    }
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i last = _mm_set1_epi32(LAST);
    for (; i + 4 <= count; i += 4) {
        const __m128 fraction = _mm_loadu_ps(f + i);
        const __m128 atEnd = _mm_mul_ps(_mm_sub_ps(one, fraction), _mm_loadu_ps(below + i));
        const __m128 inside = _mm_add_ps(_mm_mul_ps(fraction, _mm_loadu_ps(above + i)), atEnd);
        const __m128 before =
            _mm_castsi128_ps(_mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i)), last));
        _mm_storeu_ps(w + i, _mm_or_ps(_mm_and_ps(before, inside), _mm_andnot_ps(before, atEnd)));
    }
#endif
    for (; i < count; ++i) {
        const float atEnd = (1.0f - f[i]) * below[i];
        w[i] = index[i] < LAST ? f[i] * above[i] + atEnd : atEnd;
    }
}

void Morph2D::selectMorphRoutine() {
    if (useCurve && curveTable != nullptr)
        selectBlockRoutine(&Morph2D::morphAroundCircle<true>);
    else
        selectBlockRoutine(&Morph2D::morphAroundCircle<false>);
}

namespace {
const int registered = registerProcessor<Morph2D>(u"Morph2D");
}
