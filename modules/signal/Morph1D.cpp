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
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists
    // them; how many there are is the host's list's to say, so no count ends the enum.
    enum Pin : int32_t { PIN_POSITION, PIN_CURVE, PIN_OUT, PIN_IN_FIRST };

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
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    static constexpr int32_t CHUNK = 64;  // samples mixed input by input

    void selectMorphRoutine();
    template <bool CURVE>
    void mixChunk(const float* position, float* out, int32_t count, int32_t inputOffset);
};

}  // namespace

Morph1D::~Morph1D() { deleteListedInputs(extraInputs); }

// The position input is the first listed audio input and is passed over; the
// others become inputs from PIN_IN_FIRST on. A second call creates nothing.
int32_t Morph1D::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(PIN_POSITION, "Position", &Position);
    registerPin(PIN_CURVE, "Curve", &Curve);
    registerPin(PIN_OUT, "Out", &Out);
    createListedInputs(*this,
                       {.fixedAudioInputs = 1, .idFromListPosition = false, .firstId = PIN_IN_FIRST, .name = "In"},
                       extraInputs);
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
    if (extraInputs.empty()) {
        fillConstant(out, count, 0.0f);
        return;
    }
    for (int32_t s = 0; s < count; s += CHUNK)
        mixChunk<CURVE>(position + s, out + s, count - s < CHUNK ? count - s : CHUNK, blockPosition + s);
}

// Up to CHUNK samples, input by input: each sample's sum still takes its terms
// in input order (so the result is the same as sample by sample), but the
// samples of one input are independent, so the inner loop carries no
// dependency from one sample to the next.
template <bool CURVE>
void Morph1D::mixChunk(const float* position, float* out, int32_t count, int32_t inputOffset) {
    const int32_t n = static_cast<int32_t>(extraInputs.size());
    const float span = static_cast<float>(n - 1);
    const float* table = curveTable;
    float b[CHUNK];
    float sum[CHUNK];
    for (int32_t i = 0; i < count; ++i) {
        b[i] = clampUnit(position[i]) * span;
        sum[i] = 0.0f;
    }
    for (int32_t k = 0; k < n; ++k) {
        const float place = static_cast<float>(k);  // exact: k < 2^24
        const float* x = extraInputs[static_cast<size_t>(k)]->buffer + inputOffset;
        for (int32_t i = 0; i < count; ++i) {
            const float t = 1.0f - std::fabs(b[i] - place);
            if constexpr (CURVE)
                sum[i] += MorphCurve::lookup(table, 0.0f < t ? t : 0.0f) * x[i];
            else
                sum[i] += (t < 0.0f ? 0.0f : t) * x[i];
        }
    }
    for (int32_t i = 0; i < count; ++i) out[i] = sum[i];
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
