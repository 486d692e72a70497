// Kernels of the wavetable oscillator: the rising edge of a sync signal, the
// increment (entries per output sample) from a pitch value, and the reader that
// turns a cycle position into an output sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/sampling/playback/dsp/PlaybackMath.h"
#include "modules/sampling/playback/dsp/WavetableCycle.h"

namespace playback {

// True on the first sample above 0.0 after one at or below it (NaN is neither).
struct RisingEdge {
    float previous = 0.0f;

    void reset() { previous = 0.0f; }
    bool step(float x) {
        const bool rising = x > 0.0f && previous <= 0.0f;
        previous = x;
        return rising;
    }
};

// A phase input in cycles (-1..1, NaN as 0) as a distance in entries.
inline double phaseOffsetEntries(float offsetCycles, double cycle) {
    if (offsetCycles < -1.0f) return -cycle;
    if (offsetCycles > 1.0f) return cycle;
    if (offsetCycles == offsetCycles) return offsetCycles * cycle;
    return 0.0;
}

// What the increment depends on besides the pitch: the host rate and the cycle length.
struct IncrementScale {
    static constexpr double REFERENCE_HZ = 440.0;
    // Upper limit of the increment in whole cycles per output sample; reached
    // only at absurdly low host rates, it bounds the wrap loops per sample.
    static constexpr double MAX_CYCLES_PER_SAMPLE = 1024.0;

    IncrementScale(float hostRate, int32_t cycleLength)
        : rate(hostRate),
          secondsPerSample(1.0f / hostRate),
          cycle(cycleLength),
          maxIncrement(MAX_CYCLES_PER_SAMPLE * cycle) {}

    float rate;
    float secondsPerSample;
    double cycle;
    double maxIncrement;
};

// Entries per output sample from a pitch value, recomputed only when the
// (limited) pitch changes. LINEAR: hertz, limited to 0 .. rate / 2; otherwise
// volts limited to 0..10, 440 Hz * 2^(v - 5), 13.75 Hz to 14080 Hz.
struct PitchIncrement {
    double increment = 0.0;
    float cachedPitch = 0.0f;
    bool valid = false;

    void reset() {
        increment = 0.0;
        cachedPitch = 0.0f;
        valid = false;
    }

    // Volts limited to 0..10 (NaN 0) as the exponential scale takes them.
    static float limitVolts(float v) { return !(v > 0.0f) ? 0.0f : (v > 10.0f ? 10.0f : v); }

    template <bool LINEAR>
    void step(float pitchValue, const IncrementScale& s) {
        stepWith<LINEAR>(pitchValue, s, [pitchValue] { return fastExp2(limitVolts(pitchValue) - 5.0f); });
    }
    // step with fastExp2(limitVolts(pitchValue) - 5) already at hand (unused
    // on the linear scale and for a NaN).
    template <bool LINEAR>
    void step(float pitchValue, float powerOfTwo, const IncrementScale& s) {
        stepWith<LINEAR>(pitchValue, s, [powerOfTwo] { return powerOfTwo; });
    }

private:
    template <bool LINEAR, typename PowerOfTwo>
    [[gnu::always_inline]] void stepWith(float pitchValue, const IncrementScale& s, PowerOfTwo powerOfTwo) {
        if (pitchValue != pitchValue) {
            increment = 0.0;  // a NaN pitch holds the phase and is not remembered
            valid = false;
            return;
        }
        if (valid && pitchValue == cachedPitch) return;
        double inc;
        if constexpr (LINEAR) {
            const float halfRate = s.rate * 0.5f;
            const float hz = !(pitchValue > 0.0f) ? 0.0f : (pitchValue > halfRate ? halfRate : pitchValue);
            cachedPitch = hz;
            inc = static_cast<double>(s.secondsPerSample * hz) * s.cycle;
        } else {
            const float volts = limitVolts(pitchValue);
            cachedPitch = volts;
            inc = static_cast<double>(powerOfTwo() * s.secondsPerSample) * IncrementScale::REFERENCE_HZ * s.cycle;
        }
        if (!(inc >= 0.0))
            inc = 0.0;
        else if (inc > s.maxIncrement)
            inc = s.maxIncrement;
        increment = inc;
        valid = true;
    }
};

// Reads a cycle periodically. Each output sample is taken at phase + offset:
// when the read position moved by at most one entry since the previous sample
// it is the Catmull-Rom value there, otherwise the mean of the cycle over the
// distance travelled, across any wraps. Then the phase advances.
struct WavetableReader {
    double phase = 0.0;           // cycle position in entries, 0 <= phase < cycle length
    double previousRead = 0.0;    // read position of the previous output sample
    double wrapCorrection = 0.0;  // -cycle length per wrap of the phase at the previous sample

    void reset() {
        phase = 0.0;
        previousRead = 0.0;
        wrapCorrection = 0.0;
    }
    void restart() { phase = 0.0; }

    float step(const WavetableCycle& table, double cycle, double offset, double increment) {
        // The distance travelled continues the previous read position, brought into [0, cycle).
        const double readPos = phase + offset;
        double to = readPos - wrapCorrection;
        double from = previousRead;
        while (from < 0.0) {
            from += cycle;
            to += cycle;
        }
        while (from >= cycle) {
            from -= cycle;
            to -= cycle;
        }
        const double distance = to - from;
        float y;
        if (static_cast<float>(std::fabs(distance)) <= 1.0f) {
            double x = to;
            while (x < 0.0) x += cycle;
            while (x >= cycle) x -= cycle;
            y = table.interpolate(x);
        } else {
            y = table.average(from, to);
        }
        phase += increment;
        wrapCorrection = 0.0;
        while (phase >= cycle) {
            phase -= cycle;
            wrapCorrection -= cycle;
        }
        previousRead = readPos;
        return y;
    }
};

}  // namespace playback
