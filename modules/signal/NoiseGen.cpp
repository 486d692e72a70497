// "NoiseGen": white or pink noise from a 32-bit xorshift generator whose state
// the seed input sets, or silence while off. Pink noise is Voss-McCartney:
// seven held random rows refreshed at halving rates, summed with a fresh value.

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/NoiseKernels.h"

using namespace kit;
using namespace signal_tool;

namespace {

class NoiseGen : public MpBase2 {
public:
    enum Pin : int32_t { PIN_TYPE, PIN_ON, PIN_SEED, PIN_OUT, PIN_COUNT };

    NoiseGen();
    void pinsUpdated() override;
    void generateWhite(int32_t count);
    void generatePink(int32_t count);
    void generateSilence(int32_t count);

private:
    kit::ListInPin Type;  // 0 white, else pink
    kit::BoolInPin On;
    kit::IntInPin Seed;  // the state, as the unsigned pattern of the int
    AudioOutPin Out;

    uint32_t noiseState = 0;
    signal_tool::PinkRows pink;

    void selectGenerator();
};

}  // namespace

// Until the first pinsUpdated the framework's empty routine runs.
NoiseGen::NoiseGen() {
    registerPin(PIN_TYPE, "Type", &Type);
    registerPin(PIN_ON, "On", &On);
    registerPin(PIN_SEED, "Seed", &Seed);
    registerPin(PIN_OUT, "Out", &Out);
}

void NoiseGen::pinsUpdated() {
    if (Seed.updated) noiseState = Xorshift32::nonZero(static_cast<uint32_t>(Seed.value));
    // While off a new type waits for the next switch-on.
    if (Type.updated && On.value) selectGenerator();
    if (On.updated) {
        if (On.value) {
            selectGenerator();
            Out.markStreaming(true, -1);
        } else {
            selectBlockRoutine(&NoiseGen::generateSilence);
            Out.markStreaming(false, -1);
        }
    }
}

// s / (2^32 - 1) - 0.5: uniform in -0.5 .. 0.5.
void NoiseGen::generateWhite(int32_t count) {
    float* out = Out.buffer + blockPosition;
    uint32_t s = Xorshift32::nonZero(noiseState);
    for (int32_t i = 0; i < count; ++i) {
        s = Xorshift32::step(s);
        out[i] = static_cast<float>(static_cast<double>(s) * (1.0 / 4294967295.0) - 0.5);
    }
    noiseState = s;
}

// Each sample draws a 29-bit value; the sum of it and the seven rows (at most
// 2^32 - 8) maps onto -1 .. 1.
void NoiseGen::generatePink(int32_t count) {
    float* out = Out.buffer + blockPosition;
    uint32_t s = Xorshift32::nonZero(noiseState);
    PinkRows rows = pink;
    for (int32_t i = 0; i < count; ++i) {
        s = Xorshift32::nonZero(Xorshift32::step(s) & 0x1FFFFFFFu);
        const uint32_t sum = rows.step(s);
        out[i] = static_cast<float>(static_cast<double>(sum) * (1.0 / 2147483644.0) - 1.0);
    }
    noiseState = s;
    pink = rows;
}

void NoiseGen::generateSilence(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

void NoiseGen::selectGenerator() {
    if (Type.value != 0)
        selectBlockRoutine(&NoiseGen::generatePink);
    else
        selectBlockRoutine(&NoiseGen::generateWhite);
}

namespace {
const int registered = registerProcessor<NoiseGen>(u"NoiseGen");
}
