#include "modules/signal/Dirac.h"

#include <cmath>
#include <limits>

#include "framework/processor/MpRegistration.h"
#include "modules/signal/SharedTable.h"

using namespace signal_tool;

Dirac::Dirac() {
    registerPin(&Active);
    registerPin(&Amplitude);
    registerPin(&Scale);
    registerPin(&Pitch);
    registerPin(&PitchMode);
    registerPin(&BandLimited);
    registerPin(&MinusDc);
    registerPin(&Out);
    selectBlockRoutine(&Dirac::generateBandLimited);
}

int32_t Dirac::prepare() {
    sineTable = obtainSharedTable<float>(*this, u"VORNA DIRAC OSC SINE TABLE", ANY_SAMPLE_RATE, DiracSineTable::SIZE,
                                         &DiracSineTable::fill);
    return MpBase2::prepare();
}

void Dirac::selectGenerator() {
    if (bandLimited)
        selectBlockRoutine(&Dirac::generateBandLimited);
    else
        selectBlockRoutine(&Dirac::generatePulses);
}

void Dirac::pinsUpdated() {
    if (Active.updated) {
        running = Active.value;
        if (running) {
            Out.markStreaming(true, -1);
            selectGenerator();
        } else {
            Out.markStreaming(false, -1);
            selectBlockRoutine(&Dirac::generateSilence);
        }
    }
    if (BandLimited.updated) {
        bandLimited = BandLimited.value;
        if (running) selectGenerator();
    }
    // A new generator, pitch mode or switch-on restarts the period: the naive
    // pulse at the first sample, the kernel at its peak.
    if ((Active.updated && Active.value) || BandLimited.updated || PitchMode.updated) {
        phase = bandLimited ? 0.0 : 1.0;
        cachedPitch = -1.0f;
    }
}

// Single precision throughout.
void Dirac::generatePulses(int32_t count) {
    const float rateKhz = 0.001f * sampleRateHz(*this);
    const float nyquistKhz = 0.5f * rateKhz;
    const int32_t mode = PitchMode.value;
    const bool scaled = Scale.value == 1;
    const bool minusDc = MinusDc.value;
    const float* amplitude = Amplitude.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    float ph = static_cast<float>(phase);
    float periodSamples = static_cast<float>(period);
    float step = static_cast<float>(increment);
    float cached = cachedPitch;
    for (int32_t i = 0; i < count; ++i) {
        const float w = pitch[i] * VOLTS_PER_UNIT;
        const float v = 0.0f < w ? w : 0.0f;  // NaN counts as 0
        if (v != cached) {
            cached = v;
            if (mode > 1) {
                periodSamples = 2.0f < v ? v : 2.0f;
                if (periodSamples > static_cast<float>(MAX_PERIOD_SAMPLES))
                    periodSamples = static_cast<float>(MAX_PERIOD_SAMPLES);
                step = 1.0f / periodSamples;
            } else {
                float f = mode == 1 ? 0.22f * std::exp2f(v - 4.0f) : v;
                if (nyquistKhz < f) f = nyquistKhz;
                if (f <= 0.0f) {
                    periodSamples = std::numeric_limits<float>::infinity();
                    step = 0.0f;
                } else {
                    periodSamples = rateKhz / f;
                    if (periodSamples > static_cast<float>(MAX_PERIOD_SAMPLES))
                        periodSamples = static_cast<float>(MAX_PERIOD_SAMPLES);
                    step = 1.0f / periodSamples;
                }
            }
        }
        const float pulse = ph >= 1.0f ? 1.0f : 0.0f;
        // Scaled at a frequency of 0 or less the period is infinite: silence.
        const float scale = scaled ? (std::isinf(periodSamples) ? 0.0f : 0.5f * periodSamples) : 1.0f;
        out[i] = amplitude[i] * scale * (minusDc ? pulse - step : pulse);
        ph = (ph >= 1.0f ? ph - 1.0f : ph) + step;
    }
    phase = ph;
    period = periodSamples;
    increment = step;
    cachedPitch = cached;
}

// The table index i stands for theta = 2 pi i / 262144 and the phase advances
// half a turn per period, so the kernel (period pi in theta for odd m) peaks
// once per period with height m; times 1 / (m - 1) the train has mean 1.
void Dirac::generateBandLimited(int32_t count) {
    float* out = Out.buffer + blockPosition;
    const float* table = sineTable;
    if (table == nullptr) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const double rateKhz = 0.001 * static_cast<double>(sampleRateHz(*this));
    const double nyquistKhz = 0.5 * rateKhz;
    const int32_t mode = PitchMode.value;
    const bool scaled = Scale.value == 1;
    const bool minusDc = MinusDc.value;
    const float* amplitude = Amplitude.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    double ph = phase;
    double periodSamples = period;
    double step = increment;
    float gain = kernelGain;
    float peak = kernelPeak;
    int32_t m = harmonics;
    float cached = cachedPitch;
    for (int32_t i = 0; i < count; ++i) {
        const float w = pitch[i] * VOLTS_PER_UNIT;
        const float v = 0.0f < w ? w : 0.0f;  // NaN counts as 0
        if (v != cached) {
            cached = v;
            bool fixed = false;
            if (mode > 1) {
                if (v < 2.0f) {
                    periodSamples = 2.0;
                    step = 0.25;
                    m = 3;
                    gain = 0.5f;
                    peak = 3.0f;
                    fixed = true;
                } else {
                    periodSamples = v;
                }
            } else {
                double f = mode == 1 ? 0.22 * std::exp2(static_cast<double>(v) - 4.0) : static_cast<double>(v);
                if (nyquistKhz < f) f = nyquistKhz;
                if (f <= 0.0) {
                    // Phase held: the kernel's value at the phase, constant.
                    periodSamples = std::numeric_limits<double>::infinity();
                    step = 0.0;
                    m = -1;
                    gain = -0.5f;
                    peak = -1.0f;
                    fixed = true;
                } else {
                    periodSamples = rateKhz / f;
                }
            }
            if (!fixed) {
                if (periodSamples > MAX_PERIOD_SAMPLES) periodSamples = MAX_PERIOD_SAMPLES;
                step = 0.5 / periodSamples;
                const int32_t n = 2 * static_cast<int32_t>(0.5 * periodSamples);
                m = n + 1;
                gain = 1.0f / static_cast<float>(n);
                peak = static_cast<float>(n + 1);
            }
        }
        float a = amplitude[i];
        if (scaled) a = std::isinf(periodSamples) ? 0.0f : a * 0.5f * static_cast<float>(periodSamples);
        const int32_t index = clampToInt(ph * DiracSineTable::SIZE, 0, DiracSineTable::SIZE - 1);
        float k;
        if (index == 0 || index == DiracSineTable::HALF) {
            k = peak;
        } else {
            const uint32_t product = static_cast<uint32_t>(m) * static_cast<uint32_t>(index);
            k = table[product & DiracSineTable::INDEX_MASK] / table[index];
        }
        if (minusDc) k -= 1.0f;
        ph += step;
        if (ph >= 1.0) ph -= 1.0;
        out[i] = k * gain * a;
    }
    phase = ph;
    period = periodSamples;
    increment = step;
    kernelGain = gain;
    kernelPeak = peak;
    harmonics = m;
    cachedPitch = cached;
}

void Dirac::generateSilence(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

namespace {
const int registered = registerProcessor<Dirac>(u"Dirac");
}
