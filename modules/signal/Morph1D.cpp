#include "modules/signal/Morph1D.h"

#include "framework/processor/MpRegistration.h"
#include "modules/signal/ListedInputs.h"
#include "modules/signal/MorphCurve.h"

using namespace signal_tool;

Morph1D::~Morph1D() { deleteListedInputs(extraInputs); }

// The position input is the first listed audio input and is passed over; the
// others become inputs 3, 4, ... A second call creates nothing.
int32_t Morph1D::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(0, &Position);
    registerPin(1, &Curve);
    registerPin(2, &Out);
    selectBlockRoutine(&Morph1D::morphAlongLine);
    createListedInputs(*this, {.fixedAudioInputs = 1, .idFromListPosition = false, .firstId = 3}, extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    curveTable = MorphCurve::obtain(*this);
    return result;
}

void Morph1D::pinsUpdated() {
    if (Curve.updated) useCurve = Curve.value != 0;
    Out.markStreaming(anyStreams(extraInputs) || Position.streaming, -1);
}

// Input k sits at k / (N - 1) on the line; its weight is 1 - |b - k| with
// b = position * (N - 1), or 0 beyond one step away.
void Morph1D::morphAlongLine(int32_t count) {
    const float* position = Position.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    const int32_t n = static_cast<int32_t>(extraInputs.size());
    if (n == 0) {
        fillConstant(out, count, 0.0f);
        return;
    }
    loadCursors(extraInputs, inputCursors, blockPosition);
    const float** cursor = inputCursors.data();
    const float span = static_cast<float>(n - 1);
    const float* table = curveTable;
    if (useCurve && table != nullptr) {
        for (int32_t s = 0; s < count; ++s) {
            const float b = clampUnit(position[s]) * span;
            float sum = 0.0f;
            float place = 0.0f;
            for (int32_t k = 0; k < n; ++k, place += 1.0f) {
                const float x = *cursor[k]++;
                const float t = 1.0f - std::fabs(b - place);
                const float w = 0.0f < t ? t : 0.0f;
                sum += MorphCurve::lookup(table, w) * x;
            }
            out[s] = sum;
        }
    } else {
        for (int32_t s = 0; s < count; ++s) {
            const float b = clampUnit(position[s]) * span;
            float sum = 0.0f;
            float place = 0.0f;
            for (int32_t k = 0; k < n; ++k, place += 1.0f) {
                const float x = *cursor[k]++;
                const float t = 1.0f - std::fabs(b - place);
                const float w = t < 0.0f ? 0.0f : t;
                sum += w * x;
            }
            out[s] = sum;
        }
    }
}

namespace {
const int registered = registerProcessor<Morph1D>(u"Morph1D");
}
