#include "modules/signal/Morph2D.h"

#include "framework/processor/ListedInputs.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/MorphCurve.h"

using namespace kit;
using namespace signal_tool;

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
