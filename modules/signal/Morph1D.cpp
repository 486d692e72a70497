// "Morph1D": crossfades along a line of any number of audio inputs. Position 0
// gives input 0 alone, position 1 the last input; between two neighbours just
// those two are mixed, each weight optionally shaped by the shared curve. The
// mixed inputs are created in prepare from the host's pin list.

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

class Morph1D : public MpBase2 {
public:
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists them.
    enum Pin : int32_t { PIN_POSITION, PIN_CURVE, PIN_OUT, PIN_IN_FIRST, PIN_COUNT };

    Morph1D() = default;
    ~Morph1D() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    // Weights straight, or CURVE through the shared curve table.
    template <bool CURVE>
    void morphAlongLine(int32_t count);

private:
    AudioInPin Position;   // 0 .. 1 across the inputs
    kit::ListInPin Curve;  // 0 linear weights, else through the curve table
    AudioOutPin Out;

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // in creation order
    std::vector<const float*> inputCursors;
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    void selectMorphRoutine();
};

}  // namespace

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
