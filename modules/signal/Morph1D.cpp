#include "modules/signal/Morph1D.h"

#include <cmath>

#include "framework/processor/ListedInputs.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/MorphCurve.h"

using namespace kit;
using namespace signal_tool;

Morph1D::~Morph1D() { deleteListedInputs(extraInputs); }

// The position input is the first listed audio input and is passed over; the
// others become inputs from PIN_IN_FIRST on. A second call creates nothing.
int32_t Morph1D::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(PIN_POSITION, &Position);
    registerPin(PIN_CURVE, &Curve);
    registerPin(PIN_OUT, &Out);
    createListedInputs(*this, {.fixedAudioInputs = 1, .idFromListPosition = false, .firstId = PIN_IN_FIRST},
                       extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    curveTable = obtainSharedTable<float>(*this, MorphCurve::KEY, ANY_SAMPLE_RATE, MorphCurve::SIZE, &MorphCurve::fill);
    selectMorphRoutine();
    return result;
}

void Morph1D::pinsUpdated() {
    if (Curve.updated) useCurve = Curve.value != 0;
    Out.markStreaming(anyStreams(extraInputs) || Position.streaming, -1);
    selectMorphRoutine();
}

// Input k sits at k / (N - 1) on the line; its weight is 1 - |b - k| with
// b = position * (N - 1), or 0 beyond one step away.
template <bool CURVE>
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
    for (int32_t s = 0; s < count; ++s) {
        const float b = clampUnit(position[s]) * span;
        float sum = 0.0f;
        float place = 0.0f;
        for (int32_t k = 0; k < n; ++k, place += 1.0f) {
            const float x = *cursor[k]++;
            const float t = 1.0f - std::fabs(b - place);
            if (CURVE)
                sum += MorphCurve::lookup(table, 0.0f < t ? t : 0.0f) * x;
            else
                sum += (t < 0.0f ? 0.0f : t) * x;
        }
        out[s] = sum;
    }
}

void Morph1D::selectMorphRoutine() {
    if (useCurve && curveTable != nullptr)
        selectBlockRoutine(&Morph1D::morphAlongLine<true>);
    else
        selectBlockRoutine(&Morph1D::morphAlongLine<false>);
}

namespace {
const int registered = registerProcessor<Morph1D>(u"Morph1D");
}
