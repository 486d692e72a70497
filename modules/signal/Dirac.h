// "Dirac": an impulse train at a pitch from an audio input. The naive generator
// outputs a single 1 once per period; the band-limited one outputs the
// Dirichlet kernel sin(m theta) / sin(theta), m the largest odd number of
// harmonics below Nyquist, read from a sine table shared by every instance.
// Either can have its mean removed and be scaled by half the period; the
// amplitude input multiplies the result.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "modules/signal/dsp/DiracKernels.h"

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
