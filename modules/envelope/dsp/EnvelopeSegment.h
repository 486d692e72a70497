// One segment of an envelope: an exponential curve from the current level to a
// target that arrives after a length set by a time and a curve input, or a
// hold of a constant level.
#pragma once

#include <cmath>
#include <cstdint>

namespace envelope {

struct EnvelopeSegment {
    // Single-precision constants widened to double, as the segment maths uses them.
    static constexpr double MIN_LEVEL_STEP = static_cast<double>(1e-6f);  // 9.999999974752427e-07
    static constexpr double MIN_CURVE = static_cast<double>(0.001f);      // 0.0010000000474974513
    static constexpr double MAX_TIME_INPUT = 2.0;                         // 20 V: 100000 s per unit of level
    static constexpr double VOLTS_PER_UNIT = 10.0;                        // an input of 1.0 is 10 V

    // How the segment ends. Rising segments end when the level passes their
    // target, falling ones when it falls below endThreshold; a NaN level ends
    // either. Holds never end by themselves.
    enum class End { Falling, Rising, Never };

    double level = 0.0;        // current envelope value
    double coefficient = 0.0;  // per-sample factor of the approach to the asymptote
    double target = 0.0;       // value the segment ends on, or the held value
    double asymptote = 0.0;    // value the exponential approaches
    double endThreshold = 0.0;
    End end = End::Never;

    void reset() { *this = EnvelopeSegment(); }

    // Sets up the exponential from the current level L to c so that it arrives
    // after N samples:
    //   T = 10^(0.4 * min(t, 2) * 10 - 3) seconds per unit of level (float maths)
    //   A = max(|b| * 10, 0.001)           curve amount
    //   N = max(T * sr * |c - L|, 1)       length in samples
    //   level[n+1] = (asymptote - level[n]) * coefficient + level[n]
    void start(double timeInput, double curveInput, double segmentTarget, double sr) {
        const double from = level;
        target = segmentTarget;
        const double d = std::fabs(segmentTarget - from);
        if (!(d >= MIN_LEVEL_STEP)) {
            // Nothing to travel: end at the next sample, which sets the level to c.
            end = End::Falling;
            endThreshold = from + 1.0;
            coefficient = 0.0;
            asymptote = 0.0;
            return;
        }

        const double t = timeInput < MAX_TIME_INPUT ? timeInput : MAX_TIME_INPUT;
        const float secondsPerUnit = powf(10.0f, static_cast<float>(t * VOLTS_PER_UNIT) * 0.4f - 3.0f);
        const double curveVolts = std::fabs(curveInput) * VOLTS_PER_UNIT;
        const double a = curveVolts < MIN_CURVE ? MIN_CURVE : curveVolts;
        const double samples = static_cast<double>(secondsPerUnit) * (sr * d);
        const double n = samples < 1.0 ? 1.0 : samples;

        const double k = a / n;
        coefficient = curveInput > 0.0 ? 1.0 - std::exp(-k) : std::exp(k) - 1.0;
        const double span = d / (1.0 - std::exp(-a));
        const double m = rising(from) ? span - d : d - span;
        if (curveInput >= 0.0) {
            asymptote = segmentTarget + m;
        } else {
            // Mirrored bend: move away from an asymptote behind the start.
            asymptote = from - m;
            coefficient = -coefficient;
        }
    }

    // Holds v until the next start.
    void hold(double v) {
        target = v;
        endThreshold = v - 1.0;
        coefficient = 0.0;
        asymptote = 0.0;
        end = End::Never;
    }

    // Advances the level by one sample; true when the segment ended there,
    // the level then being its target.
    bool step() {
        level = (asymptote - level) * coefficient + level;
        if (!ended(level)) return false;
        level = target;
        return true;
    }

private:
    // Sets how a segment from `from` to the target ends; true when it rises.
    bool rising(double from) {
        if (target > from) {
            end = End::Rising;
            endThreshold = 0.0;
            return true;
        }
        end = End::Falling;
        endThreshold = target;
        return false;
    }

    bool ended(double v) const {
        switch (end) {
            case End::Falling:
                return !(v >= endThreshold);
            case End::Rising:
                return !(v <= target);
            case End::Never:
                break;
        }
        return false;
    }
};

}  // namespace envelope
