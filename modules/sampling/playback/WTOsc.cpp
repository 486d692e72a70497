#include "modules/sampling/playback/WTOsc.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/PlaybackMath.h"

using playback::catmullRom;
using playback::fastExp2;

// ---------------------------------------------------------------------------
// WavetableCycle

void WavetableCycle::build(const void* floats, int32_t length) {
    entries.resize(static_cast<size_t>(length));
    const auto* bytes = static_cast<const unsigned char*>(floats);
    float sum = 0.0f;
    for (int32_t i = 0; i < length; ++i) {
        float x;
        std::memcpy(&x, bytes + 4 * static_cast<size_t>(i), sizeof x);
        sum += x;
        entries[static_cast<size_t>(i)] = {x, sum};
    }
}

float WavetableCycle::sampleAt(int64_t j) const {
    const int64_t n = length();
    if (j >= 0 && j < n) return entries[static_cast<size_t>(j)].sample;
    int64_t m = j % n;
    if (m < 0) m += n;
    return entries[static_cast<size_t>(m)].sample;
}

double WavetableCycle::sumBefore(int64_t n) const {
    const int64_t len = length();
    if (n >= 0 && n <= len) return n > 0 ? static_cast<double>(entries[static_cast<size_t>(n - 1)].runningSum) : 0.0;
    int64_t cycles = n / len;
    int64_t rest = n % len;
    if (rest < 0) {  // floor division, so rest lies in 0 .. len - 1
        rest += len;
        --cycles;
    }
    const double wholeCycles = static_cast<double>(cycles) * entries.back().runningSum;
    return rest > 0 ? wholeCycles + entries[static_cast<size_t>(rest - 1)].runningSum : wholeCycles;
}

float WavetableCycle::interpolate(double x) const {
    const int32_t n = length();
    int32_t k = static_cast<int32_t>(x);
    if (k >= n) k = n - 1;  // x just below n may round up in the caller's reduction
    const auto t = static_cast<float>(x - k);
    const int32_t km1 = k == 0 ? n - 1 : k - 1;
    const int32_t k1 = k + 1 < n ? k + 1 : k + 1 - n;
    const int32_t k2 = k + 2 < n ? k + 2 : k + 2 - n;
    return catmullRom(entries[static_cast<size_t>(km1)].sample, entries[static_cast<size_t>(k)].sample,
                      entries[static_cast<size_t>(k1)].sample, entries[static_cast<size_t>(k2)].sample, t);
}

float WavetableCycle::average(double from, double to) const {
    // Positions beyond 2^52 have no fraction left; the limit also keeps the
    // conversions below in range.
    constexpr double LIMIT = 4503599627370496.0;
    if (!(std::fabs(from) < LIMIT && std::fabs(to) < LIMIT)) return 0.0f;
    const double distance = std::fabs(to - from);
    if (!(distance > 0.0)) return 0.0f;
    const double floorFrom = std::floor(from);
    const double floorTo = std::floor(to);
    const auto kb = static_cast<int64_t>(floorFrom);
    const auto a = static_cast<int64_t>(floorTo);
    const double fb = from - floorFrom;
    const double fa = to - floorTo;
    double area;
    if (to > from) {
        // (from, kb + 1] partly, (kb + 1, a] whole, (a, to] partly.
        area = (1.0 - fb) * sampleAt(kb + 1) + (sumBefore(a + 1) - sumBefore(kb + 2)) + fa * sampleAt(a + 1);
    } else {
        // [to, a + 1) partly, [a + 1, kb) whole, [kb, from) partly.
        area = fb * sampleAt(kb) + (sumBefore(kb) - sumBefore(a + 1)) + (1.0 - fa) * sampleAt(a);
    }
    return static_cast<float>(area / distance);
}

// ---------------------------------------------------------------------------
// WTOsc

WTOsc::WTOsc() {
    registerPin(&Samples);
    registerPin(&Sync);
    registerPin(&Pitch);
    registerPin(&Scale);
    registerPin(&PhaseOffset);
    registerPin(&StartIndex);
    registerPin(&EndIndex);
    registerPin(&OnOff);
    registerPin(&AudioOut);
    selectBlockRoutine(&WTOsc::processWavetable);
}

void WTOsc::pinsUpdated() {
    const bool rebuild = Samples.updated || StartIndex.updated || EndIndex.updated;
    if (Scale.updated) linearScale = Scale.value == 0;
    if (OnOff.updated) {
        isOn = OnOff.value != 0;
        AudioOut.markStreaming(isOn);
    }
    if (!rebuild) return;

    const void* bytes = Samples.value.data();
    const int32_t blobLength = playback::blobSampleCount(Samples.value.size(), bytes);
    if (blobLength > 0) {
        const int32_t first = StartIndex.value < 0 ? 0 : StartIndex.value;
        const int32_t last = (EndIndex.value < 0 || EndIndex.value >= blobLength) ? blobLength - 1 : EndIndex.value;
        try {
            // Room for any range of this blob, so start and end changes allocate nothing.
            if (Samples.updated) table.reserve(blobLength);
        } catch (const std::bad_alloc&) {
            tableLength = 0;
            return;
        }
        // At least five samples, within the room made above (less only after a failed reservation).
        if (last - first > 3 && last - first < table.capacity()) {
            const int32_t length = last - first + 1;
            table.build(static_cast<const unsigned char*>(bytes) + 4 * static_cast<size_t>(first), length);
            tableLength = length;
            phase = 0.0;
            previousReadPos = 0.0;
            wrapCorrection = 0.0;
            increment = 0.0;
            previousSync = 0.0f;
            incrementValid = false;
            return;
        }
    }
    tableLength = 0;
}

void WTOsc::processWavetable(int32_t count) {
    float* out = AudioOut.buffer + blockPosition;
    if (!isOn || !AudioOut.streaming || tableLength == 0) {
        for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
        return;
    }
    const float* sync = Sync.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    const float* phaseIn = PhaseOffset.buffer + blockPosition;

    const float rate = hostSampleRate();
    const float secondsPerSample = 1.0f / rate;
    const double cycle = tableLength;  // L
    const double maxIncrement = MAX_CYCLES_PER_SAMPLE * cycle;

    double ph = phase;
    double inc = increment;
    double previousRead = previousReadPos;
    double correction = wrapCorrection;
    float lastSync = previousSync;

    for (int32_t i = 0; i < count; ++i) {
        const float offsetCycles = phaseIn[i];
        double offset = 0.0;  // NaN counts as 0
        if (offsetCycles < -1.0f)
            offset = -cycle;
        else if (offsetCycles > 1.0f)
            offset = cycle;
        else if (offsetCycles == offsetCycles)
            offset = offsetCycles * cycle;

        if (sync[i] > 0.0f && lastSync <= 0.0f) ph = 0.0;

        const float pitchValue = pitch[i] * VOLTS_PER_UNIT;
        if (pitchValue != pitchValue) {
            inc = 0.0;  // a NaN pitch holds the phase and is not remembered
            incrementValid = false;
        } else if (!incrementValid || pitchValue != cachedPitch) {
            if (linearScale) {
                // Hertz, limited to 0 .. rate / 2.
                const float halfRate = rate * 0.5f;
                const float hz = !(pitchValue > 0.0f) ? 0.0f : (pitchValue > halfRate ? halfRate : pitchValue);
                cachedPitch = hz;
                inc = static_cast<double>(secondsPerSample * hz) * cycle;
            } else {
                // Volts, limited to 0..10: 440 Hz * 2^(v - 5), 13.75 Hz to 14080 Hz.
                const float volts = !(pitchValue > 0.0f) ? 0.0f : (pitchValue > 10.0f ? 10.0f : pitchValue);
                cachedPitch = volts;
                inc = static_cast<double>(fastExp2(volts - 5.0f) * secondsPerSample) * WT_REFERENCE_HZ * cycle;
            }
            if (!(inc >= 0.0))
                inc = 0.0;
            else if (inc > maxIncrement)
                inc = maxIncrement;
            incrementValid = true;
        }

        // Distance travelled since the previous output sample, across any wraps:
        // c continues the previous read position b, with b brought into [0, L).
        const double readPos = ph + offset;
        double to = readPos - correction;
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

        ph += inc;
        correction = 0.0;
        while (ph >= cycle) {
            ph -= cycle;
            correction -= cycle;
        }
        out[i] = y * WT_OUTPUT_GAIN;
        previousRead = readPos;
        lastSync = sync[i];
    }

    phase = ph;
    increment = inc;
    previousReadPos = previousRead;
    wrapCorrection = correction;
    previousSync = lastSync;
}

float WTOsc::hostSampleRate() const {
    float rate = 0.0f;
    if (host) host->querySampleRate(&rate);
    return rate;
}

namespace {
const int registered = registerProcessor<WTOsc>(u"WTOsc");
}
