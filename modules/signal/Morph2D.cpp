// "Morph2D": crossfades around a circle of any number of audio inputs. X (0 .. 1)
// goes once around the circle; Y, the depth, blends from an equal mix of all
// inputs (0) to the pure circular crossfade (1). Weights are recomputed only
// when the clamped x or y changes. The mixed inputs are created in prepare from
// the host's pin list.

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
    std::vector<float> weights;  // one per input, for lastX and lastY
    int32_t inputCount = 0;
    float lastX = -1.0f;  // outside the clamped range: the first sample computes the weights
    float lastY = 0.0f;
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    void selectMorphRoutine();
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
    const int32_t n = inputCount;
    if (n == 0) {
        fillConstant(out, count, 0.0f);
        return;
    }
    loadCursors(extraInputs, inputCursors, blockPosition);
    const float** cursor = inputCursors.data();
    float* weight = weights.data();
    const float* table = curveTable;
    float xHeld = lastX;
    float yHeld = lastY;
    for (int32_t s = 0; s < count; ++s) {
        const float y = clampUnit(yIn[s]);
        const float x = clampUnit(xIn[s]);
        if (y != yHeld || x != xHeld) {
            yHeld = y;
            xHeld = x;
            circleWeights(weight, n, x, y);
        }
        float sum = 0.0f;
        if (CURVE) {
            for (int32_t k = 0; k < n; ++k) sum += MorphCurve::lookup(table, weight[k]) * *cursor[k]++;
        } else {
            for (int32_t k = 0; k < n; ++k) sum += weight[k] * *cursor[k]++;
        }
        out[s] = sum;
    }
    lastX = xHeld;
    lastY = yHeld;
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
