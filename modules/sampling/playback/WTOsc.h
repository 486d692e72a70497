// Wavetable oscillator: a stretch of a blob is one cycle of a waveform, played
// periodically at a frequency set by the pitch input (hertz, or one octave per
// volt around 440 Hz). A sync input restarts the cycle; a phase input shifts
// the read position by up to one cycle either way. When the read position
// moves by more than one entry per output sample, the output is the mean of
// the waveform over the distance travelled (from running sums), which limits
// aliasing; otherwise it is the Catmull-Rom value. Output gain 0.5.
#pragma once

#include <vector>

#include "framework/processor/MpPluginBase.h"

// One cycle of a waveform with the running sums of its samples.
class WavetableCycle {
public:
    struct Entry {
        float sample;
        float runningSum;  // float sum of the samples of entries 0..i, in order
    };

    // Makes room for up to maxLength entries, so later rebuilds within it allocate nothing.
    void reserve(int32_t maxLength) { entries.reserve(static_cast<size_t>(maxLength)); }
    // Entries from length consecutive floats (raw bytes, native order).
    void build(const void* floats, int32_t length);
    int32_t length() const { return static_cast<int32_t>(entries.size()); }
    int32_t capacity() const { return static_cast<int32_t>(entries.capacity()); }

    // Catmull-Rom value at x, 0 <= x < length, with neighbours taken circularly.
    float interpolate(double x) const;
    // Mean of the cycle's step function between positions from and to (any
    // order, |to - from| > 1, from in [0, length)): each unit interval (j - 1, j]
    // holds sample j mod length going forwards, [j, j + 1) holds sample j going
    // backwards. Whole entries come from differences of running sums.
    float average(double from, double to) const;

private:
    float sampleAt(int64_t j) const;    // sample j mod length, positive modulo
    double sumBefore(int64_t n) const;  // sum of samples 0 .. n - 1 of the periodic extension

    std::vector<Entry> entries;
};

class WTOsc : public MpBase2 {
public:
    static constexpr double WT_REFERENCE_HZ = 440.0;
    static constexpr float WT_OUTPUT_GAIN = 0.5f;
    // Upper limit of the increment in whole cycles per output sample; reached
    // only at absurdly low host rates, it bounds the wrap loops per sample.
    static constexpr double MAX_CYCLES_PER_SAMPLE = 1024.0;

    WTOsc();
    void pinsUpdated() override;
    void processWavetable(int32_t count);

private:
    float hostSampleRate() const;

    MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB> Samples;
    AudioInPin Sync;                                                   // rising edge above 0.0 restarts the cycle
    AudioInPin Pitch;                                                  // 1.0 = 10 V; hertz / 10 on the linear scale
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM> Scale;  // 0 linear, other exponential
    AudioInPin PhaseOffset;                                            // -1..1 cycle, unscaled
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> StartIndex;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> EndIndex;  // inclusive
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM> OnOff;
    AudioOutPin AudioOut;

    WavetableCycle table;
    int32_t tableLength = 0;  // 0: no usable table
    bool linearScale = false;
    bool isOn = false;
    double phase = 0.0;      // cycle position in entries, 0 <= phase < tableLength
    double increment = 0.0;  // entries per output sample
    float cachedPitch = 0.0f;
    bool incrementValid = false;
    double previousReadPos = 0.0;
    double wrapCorrection = 0.0;  // -tableLength per wrap of the phase at the previous sample
    float previousSync = 0.0f;
};
