#include "modules/signal/Morph2D.h"

#include "framework/processor/MpRegistration.h"
#include "modules/signal/ListedInputs.h"
#include "modules/signal/MorphCurve.h"

using namespace signal_tool;

Morph2D::~Morph2D() { deleteListedInputs(extraInputs); }

// The x and y inputs are the first two listed audio inputs and are passed
// over; the others become inputs 4, 5, ... A second call creates nothing.
int32_t Morph2D::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(0, &X);
    registerPin(1, &Y);
    registerPin(2, &Curve);
    registerPin(3, &Out);
    selectBlockRoutine(&Morph2D::morphAroundCircle);
    createListedInputs(*this, {.fixedAudioInputs = 2, .idFromListPosition = false, .firstId = 4}, extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    inputCount = static_cast<int32_t>(extraInputs.size());
    weights.assign(extraInputs.size(), 0.0f);
    curveTable = MorphCurve::obtain(*this);
    return result;
}

void Morph2D::pinsUpdated() {
    if (Curve.updated) useCurve = Curve.value != 0;
    Out.markStreaming(anyStreams(extraInputs) || Y.streaming || X.streaming, -1);
}

// Input k sits at k / N on the circle. Its circular weight is
// t = 1 - |x N - k| (input 0 also at x = 1: the last stretch wraps to it), and
// with depth y: m = max(0, t) y + 1 - y, weight = m (y + (1 - y) / N).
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
    const float places = static_cast<float>(n);
    const float r = 1.0f / places;
    const float* table = useCurve ? curveTable : nullptr;
    float xHeld = lastX;
    float yHeld = lastY;
    for (int32_t s = 0; s < count; ++s) {
        const float y = clampUnit(yIn[s]);
        const float x = clampUnit(xIn[s]);
        if (y != yHeld || x != xHeld) {
            yHeld = y;
            xHeld = x;
            float f = x * places;
            for (int32_t k = n - 1; k >= 0; --k) {
                if (k == 0 && f > places - 1.0f) f = f - places;
                const float t = 1.0f - std::fabs(f - static_cast<float>(k));
                const float m = ((0.0f < t ? t : 0.0f) * y + 1.0f) - y;
                weight[k] = m * y + (r * m) * (1.0f - y);
            }
        }
        float sum = 0.0f;
        if (table != nullptr) {
            for (int32_t k = 0; k < n; ++k) sum += MorphCurve::lookup(table, weight[k]) * *cursor[k]++;
        } else {
            for (int32_t k = 0; k < n; ++k) sum += weight[k] * *cursor[k]++;
        }
        out[s] = sum;
    }
    lastX = xHeld;
    lastY = yHeld;
}

namespace {
const int registered = registerProcessor<Morph2D>(u"Morph2D");
}
