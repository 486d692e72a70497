// "Dirac": an impulse train at a pitch from an audio input. The naive generator
// outputs a single 1 once per period; the band-limited one outputs the
// Dirichlet kernel sin(m theta) / sin(theta), m the largest odd number of
// harmonics below Nyquist, read from a sine table shared by every instance.
// Either can have its mean removed and be scaled by half the period; the
// amplitude input multiplies the result.

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/DiracKernels.h"

using namespace kit;
using namespace signal_tool;

namespace {

class Dirac : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_ACTIVE,
        PIN_AMPLITUDE,
        PIN_SCALE,
        PIN_PITCH,
        PIN_PITCH_MODE,
        PIN_BAND_LIMITED,
        PIN_MINUS_DC,
        PIN_OUT,
        PIN_COUNT
    };

    Dirac();
    int32_t prepare() override;
    void pinsUpdated() override;
    // Variants by pitch reading, scaling by half the period and mean removal.
    template <signal_tool::DiracPitch P, bool SCALED, bool MINUS_DC>
    void generatePulses(int32_t count);
    template <signal_tool::DiracPitch P, bool SCALED, bool MINUS_DC>
    void generateBandLimited(int32_t count);
    void generateSilence(int32_t count);

private:
    kit::BoolInPin Active;
    AudioInPin Amplitude;
    kit::ListInPin Scale;      // 1: times half the period in samples
    AudioInPin Pitch;          // * 10, read as PitchMode says
    kit::ListInPin PitchMode;  // 1 volts per octave; > 1 period in samples; <= 0 frequency in kHz
    kit::BoolInPin BandLimited;
    kit::BoolInPin MinusDc;
    AudioOutPin Out;

    enum Generator { GENERATE_BAND_LIMITED, GENERATE_PULSES, GENERATE_SILENCE };

    double phase = 0.0;
    double period = 0.0;               // samples; +infinity at a frequency of 0 or less
    double increment = 0.0;            // phase step per sample
    float kernelGain = 0.0f;           // band-limited: 1 / (m - 1)
    float kernelPeak = 0.0f;           // band-limited: the kernel at theta = 0 and pi
    float cachedPitch = -1.0f;         // the pitch the fields above were computed for; -1 forces it
    int32_t harmonics = 0;             // band-limited: m, odd
    const float* sineTable = nullptr;  // host memory, shared
    bool bandLimited = false;
    bool running = false;
    Generator generator = GENERATE_BAND_LIMITED;  // the routine selected

    void selectGenerator(Generator chosen);
};

}  // namespace

Dirac::Dirac() {
    registerPin(PIN_ACTIVE, "Active", &Active);
    registerPin(PIN_AMPLITUDE, "Amplitude", &Amplitude);
    registerPin(PIN_SCALE, "Scale", &Scale);
    registerPin(PIN_PITCH, "Pitch", &Pitch);
    registerPin(PIN_PITCH_MODE, "PitchMode", &PitchMode);
    registerPin(PIN_BAND_LIMITED, "BandLimited", &BandLimited);
    registerPin(PIN_MINUS_DC, "MinusDC", &MinusDc);
    registerPin(PIN_OUT, "Out", &Out);
    selectGenerator(GENERATE_BAND_LIMITED);
}

int32_t Dirac::prepare() {
    sineTable = obtainSharedTable<float>(*this, DiracSineTable::KEY, ANY_SAMPLE_RATE, DiracSineTable::SIZE,
                                         &DiracSineTable::fill);
    return MpBase2::prepare();
}

void Dirac::pinsUpdated() {
    Generator chosen = generator;
    if (Active.updated) {
        running = Active.value;
        if (running) {
            Out.markStreaming(true, -1);
            chosen = bandLimited ? GENERATE_BAND_LIMITED : GENERATE_PULSES;
        } else {
            Out.markStreaming(false, -1);
            chosen = GENERATE_SILENCE;
        }
    }
    if (BandLimited.updated) {
        bandLimited = BandLimited.value;
        if (running) chosen = bandLimited ? GENERATE_BAND_LIMITED : GENERATE_PULSES;
    }
    // A new generator, pitch mode or switch-on restarts the period: the naive
    // pulse at the first sample, the kernel at its peak.
    if ((Active.updated && Active.value) || BandLimited.updated || PitchMode.updated) {
        phase = bandLimited ? 0.0 : 1.0;
        cachedPitch = -1.0f;
    }
    selectGenerator(chosen);
}

// Single precision throughout.
template <DiracPitch P, bool SCALED, bool MINUS_DC>
void Dirac::generatePulses(int32_t count) {
    const float rateKhz = 0.001f * sampleRateHz(*this);
    const float nyquistKhz = 0.5f * rateKhz;
    const float* amplitude = Amplitude.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    float ph = static_cast<float>(phase);
    PulseTuning tuning{static_cast<float>(period), static_cast<float>(increment)};
    float cached = cachedPitch;
    for (int32_t i = 0; i < count; ++i) {
        const float w = pitch[i] * VOLTS_PER_UNIT;
        const float v = 0.0f < w ? w : 0.0f;  // NaN counts as 0
        if (v != cached) {
            cached = v;
            tuning.retune<P>(v, rateKhz, nyquistKhz);
        }
        const float pulse = ph >= 1.0f ? 1.0f : 0.0f;
        // Scaled at a frequency of 0 or less the period is infinite: silence.
        const float scale = SCALED ? (std::isinf(tuning.period) ? 0.0f : 0.5f * tuning.period) : 1.0f;
        out[i] = amplitude[i] * scale * (MINUS_DC ? pulse - tuning.step : pulse);
        ph = (ph >= 1.0f ? ph - 1.0f : ph) + tuning.step;
    }
    phase = ph;
    period = tuning.period;
    increment = tuning.step;
    cachedPitch = cached;
}

// The table index i stands for theta = 2 pi i / 262144 and the phase advances
// half a turn per period, so the kernel (period pi in theta for odd m) peaks
// once per period with height m; times 1 / (m - 1) the train has mean 1.
template <DiracPitch P, bool SCALED, bool MINUS_DC>
void Dirac::generateBandLimited(int32_t count) {
    float* out = Out.buffer + blockPosition;
    const float* table = sineTable;
    if (table == nullptr) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const double rateKhz = 0.001 * static_cast<double>(sampleRateHz(*this));
    const double nyquistKhz = 0.5 * rateKhz;
    const float* amplitude = Amplitude.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    double ph = phase;
    BandLimitedTuning tuning{period, increment, kernelGain, kernelPeak, harmonics};
    float cached = cachedPitch;
    for (int32_t i = 0; i < count; ++i) {
        const float w = pitch[i] * VOLTS_PER_UNIT;
        const float v = 0.0f < w ? w : 0.0f;  // NaN counts as 0
        if (v != cached) {
            cached = v;
            tuning.retune<P>(v, rateKhz, nyquistKhz);
        }
        float a = amplitude[i];
        if (SCALED) a = std::isinf(tuning.period) ? 0.0f : a * 0.5f * static_cast<float>(tuning.period);
        const int32_t index = clampToInt(ph * DiracSineTable::SIZE, 0, DiracSineTable::SIZE - 1);
        float k = dirichletKernel(table, index, tuning.harmonics, tuning.peak);
        if (MINUS_DC) k -= 1.0f;
        ph += tuning.step;
        if (ph >= 1.0) ph -= 1.0;
        out[i] = k * tuning.gain * a;
    }
    phase = ph;
    period = tuning.period;
    increment = tuning.step;
    kernelGain = tuning.gain;
    kernelPeak = tuning.peak;
    harmonics = tuning.harmonics;
    cachedPitch = cached;
}

void Dirac::generateSilence(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

namespace {

using GeneratorRoutine = void (Dirac::*)(int32_t);

// Variant v: pitch reading v / 4 (as DiracPitch), scaled bit 1, minus-DC bit 0.
template <bool BAND_LIMITED, size_t... V>
constexpr std::array<GeneratorRoutine, sizeof...(V)> generatorRoutines(std::index_sequence<V...>) {
    if constexpr (BAND_LIMITED)
        return {&Dirac::generateBandLimited<static_cast<DiracPitch>(V / 4), (V & 2) != 0, (V & 1) != 0>...};
    else
        return {&Dirac::generatePulses<static_cast<DiracPitch>(V / 4), (V & 2) != 0, (V & 1) != 0>...};
}

constexpr auto BAND_LIMITED_ROUTINES = generatorRoutines<true>(std::make_index_sequence<12>());
constexpr auto PULSE_ROUTINES = generatorRoutines<false>(std::make_index_sequence<12>());

}  // namespace

// The chosen generator in the variant the pins give now.
void Dirac::selectGenerator(Generator chosen) {
    generator = chosen;
    if (chosen == GENERATE_SILENCE) {
        selectBlockRoutine(&Dirac::generateSilence);
        return;
    }
    const size_t variant = static_cast<size_t>(diracPitchOf(PitchMode.value)) * 4 + (Scale.value == 1 ? 2u : 0u) +
                           (MinusDc.value ? 1u : 0u);
    selectBlockRoutine(chosen == GENERATE_BAND_LIMITED ? BAND_LIMITED_ROUTINES[variant] : PULSE_ROUTINES[variant]);
}

namespace {
const int registered = registerProcessor<Dirac>(u"Dirac");
}
