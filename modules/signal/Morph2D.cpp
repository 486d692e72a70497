// "Morph2D": crossfades around a circle of any number of audio inputs. X (0 .. 1)
// goes once around the circle; Y, the depth, blends from an equal mix of all
// inputs (0) to the pure circular crossfade (1). While the clamped x and y hold
// the weights (and their curved values) are kept; moving, they are computed per
// sample. The mixed inputs are created in prepare from the host's pin list.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/ListedInputs.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/MorphCurve.h"

using namespace kit;
using namespace signal_tool;

namespace {

using morph_rows::accumulateRow;

const bool MOVING_ROWS_AVX2 = morph_rows::avx2Available();

class Morph2D : public MpBase2 {
public:
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists
    // them; how many there are is the host's list's to say, so no count ends the enum.
    enum Pin : int32_t { PIN_X, PIN_Y, PIN_CURVE, PIN_OUT, PIN_IN_FIRST };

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
    registerPin(PIN_X, "X", &X);
    registerPin(PIN_Y, "Y", &Y);
    registerPin(PIN_CURVE, "Curve", &Curve);
    registerPin(PIN_OUT, "Out", &Out);
    createListedInputs(*this,
                       {.fixedAudioInputs = 2, .idFromListPosition = false, .firstId = PIN_IN_FIRST, .name = "In"},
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
        float f[CHUNK];
        float rest[CHUNK];
        for (int32_t i = 0; i < count; ++i) {
            f[i] = x[i] * places;
            rest[i] = 1.0f - y[i];
        }
        const morph_rows::Moving mv{f, y, rest, places, 1.0f / places};
        float w[CHUNK];
        for (int32_t k = 0; k < n; ++k)
            morph_rows::movingInput<CURVE>(MOVING_ROWS_AVX2, mv, curveTable, k, cursor[k] + s, sum, w, count);
    }
    for (int32_t i = 0; i < count; ++i) out[i] = sum[i];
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
