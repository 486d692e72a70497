// The effects computed the plain way, one sample at a time: every parameter
// term recomputed on every sample with the scalar maths functions (pow, exp,
// sin, cos, log10, powf, fmodf), each operation in the library's order and
// form (a negation is 0 - x, as the library writes it, so that the sign of a
// zero comes out as its does). The tests hold the library to these bit for bit;
// the benchmarks time them as a stand-in for the library itself.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace spref {

// max(a, b) is "b if a < b, else a"; min(a, b) is "a if a < b, else b".
inline float maxOf(float a, float b) { return a < b ? b : a; }
// Every comparison with NaN is false, so both functions return a when either argument is NaN.
inline float minOf(float a, float b) { return a < b ? a : b; }

// Float to int toward zero as x86-64 converts: INT32_MIN for NaN and out of range.
inline int32_t truncToInt(float v) {
    // 2147483648.0f is 2³¹, one past INT32_MAX, hence the strict upper bound. NaN fails both
    // comparisons and falls through.
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// The rate of the envelope, compressor and phaser constants: 1 to 192000 Hz.
inline float clampedRate(int sr) { return static_cast<float>(sr < 1 ? 1 : (sr > 192000 ? 192000 : sr)); }

// The defaults that the property test expects from the library's init.
struct PhaserParams {
    float maxNotch1Freq = 800.0f, minNotch1Freq = 100.0f, notchWidth = 1000.0f, notchFreq = 1.5f, vibratoMode = 0.0f,
          depth = 1.0f, feedbackGain = 0.0f, invert = 0.0f, level = 0.0f, lfobpm = 30.0f;
};

class Phaser {
public:
    // Both rate terms are fixed at construction from the clamped rate; the per-sample terms are
    // rebuilt in compute.
    explicit Phaser(int sr) : oneOverRate(1.0f / clampedRate(sr)), lfoScale(0.10472f / clampedRate(sr)) {}

    void compute(const PhaserParams& q, float xL, float xR, float& yL, float& yR) {
        const float k1 = oneOverRate;
        // Level is in dB: 0 gives a gain of 1, and -2 gives about 0.794.
        const float inputGain = static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * q.level)));
        // A nonzero VibratoMode forces h to 1, which makes dryGain 0 whatever depth is.
        const float h = 0.5f * (truncToInt(q.vibratoMode) != 0 ? 2.0f : q.depth);
        const float dryGain = 1.0f - h;
        const float wetGain = truncToInt(q.invert) != 0 ? 0.0f - h : h;
        const float radius = static_cast<float>(std::exp(static_cast<double>(k1 * (0.0f - 3.14159f * q.notchWidth))));
        const float r2 = radius * radius;
        const float m = 0.0f - 2.0f * radius;
        const float f = q.notchFreq;
        const float scale[4] = {k1 * f, k1 * (f * f), k1 * ((f * f) * f), k1 * (((f * f) * f) * f)};
        const float low = 6.28319f * q.minNotch1Freq;
        const float span = 0.5f * ((6.28319f * maxOf(q.minNotch1Freq, q.maxNotch1Freq)) - low);
        const float phi = lfoScale * q.lfobpm;
        const float lfoSin = static_cast<float>(std::sin(static_cast<double>(phi)));
        const float lfoCos = static_cast<float>(std::cos(static_cast<double>(phi)));

        // The LFO is a rotation of (lfoS, lfoC) by phi. On the first call restart is 0, so (0, 0)
        // becomes (0, 1). On the second call it becomes (sin phi, (1 + cos phi) − 1).
        const float restart = started ? 1.0f : 0.0f;
        const float sNew = lfoSin * lfoC + lfoCos * lfoS;
        const float cNew = (1.0f + (lfoCos * lfoC + (0.0f - lfoSin) * lfoS)) - restart;
        lfoS = sNew;
        lfoC = cNew;
        started = true;
        // The left channel follows the sine and the right the cosine. Each sweeps from low (at
        // value 1) to low + 2·span (at value −1).
        const float omega[2] = {span * (1.0f - lfoS) + low, span * (1.0f - lfoC) + low};
        const float x[2] = {xL, xR};
        float y[2];
        for (int c = 0; c < 2; ++c) {
            float T[4], w[4];
            for (int k = 0; k < 4; ++k) {
                const float theta = scale[k] * omega[c];
                T[k] = static_cast<float>(static_cast<double>(w1[k][c]) * std::cos(static_cast<double>(theta)));
            }
            // The first stage takes the scaled input plus the previous chain output times
            // feedbackGain.
            w[0] = 0.0f - ((m * T[0] + r2 * w2[0][c]) - (inputGain * x[c] + q.feedbackGain * yPrev[c]));
            for (int k = 1; k < 4; ++k) w[k] = m * (T[k - 1] - T[k]) + (w2[k - 1][c] + r2 * (w[k - 1] - w2[k][c]));
            const float chain = r2 * w[3] + (m * T[3] + w2[3][c]);
            yPrev[c] = chain;
            // The chain output feeds back on the next sample through yPrev before the wet and dry
            // mix is formed.
            y[c] = inputGain * (dryGain * x[c]) + chain * wetGain;
            // The state moves down one sample per channel only after that channel's four stages
            // have used the old values.
            for (int k = 0; k < 4; ++k) {
                w2[k][c] = w1[k][c];
                w1[k][c] = w[k];
            }
        }
        yL = y[0];
        yR = y[1];
    }

private:
    float oneOverRate, lfoScale;
    float lfoS = 0.0f, lfoC = 0.0f;
    bool started = false;
    float w1[4][2] = {}, w2[4][2] = {}, yPrev[2] = {};
};

struct AutowahParams {
    float level = 0.1f, wah = 0.0f, mix = 100.0f;
};

class Autowah {
public:
    explicit Autowah(int sr) {
        const float rate = clampedRate(sr);
        radiusScale = 1413.72f / rate;
        angleScale = 2827.43f / rate;
        attackPole = static_cast<float>(std::exp(static_cast<double>(0.0f - (100.0f / rate))));
        releasePole = static_cast<float>(std::exp(static_cast<double>(0.0f - (10.0f / rate))));
    }

    float compute(const AutowahParams& q, float x) {
        const float wetGain = 0.01f * (q.mix * q.level);
        // At the defaults (mix 100, wah 0), dryGain = (1 − 1) + (1 − 0) = 1.
        const float dryGain = (1.0f - 0.01f * q.mix) + (1.0f - q.wah);
        const float magnitude = std::fabs(x);
        // The peak follows a rise at once and decays through releasePole.
        peak = maxOf(magnitude, releasePole * peak + (1.0f - releasePole) * magnitude);
        envelope = attackPole * envelope + (1.0f - attackPole) * peak;
        const float w = minOf(1.0f, envelope);
        const float pitch = static_cast<float>(std::pow(2.0, static_cast<double>(2.3f * w)));
        const double q2 = std::pow(2.0, static_cast<double>(1.0f + 2.0f * (1.0f - w)));
        const float radius =
            static_cast<float>(1.0 - static_cast<double>(radiusScale) * (static_cast<double>(pitch) / q2));
        const double cosine = std::cos(static_cast<double>(angleScale * pitch));
        // The filter coefficients move only 0.1% toward their targets on each sample.
        a1 = static_cast<float>(static_cast<double>(0.999f * a1) +
                                static_cast<double>(0.001f) * (0.0 - 2.0 * (static_cast<double>(radius) * cosine)));
        a2 = 0.999f * a2 + 0.001f * (radius * radius);
        gain = static_cast<float>(static_cast<double>(0.999f * gain) +
                                  static_cast<double>(0.0001f) * std::pow(4.0, static_cast<double>(w)));
        const float v = 0.0f - ((a1 * y1 + a2 * y2) - wetGain * (gain * x));
        // At the defaults wah is 0, so out = 0·(v − y1) + 1·x, which is x exactly.
        const float out = q.wah * (v - y1) + dryGain * x;
        y2 = y1;
        y1 = v;
        return out;
    }

private:
    float radiusScale, angleScale, attackPole, releasePole;
    float peak = 0.0f, envelope = 0.0f, a1 = 0.0f, a2 = 0.0f, gain = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

struct Compressor {
    float ratio = 1.0f, thresh = 0.0f, atk = 0.1f, rel = 0.1f;
    float twoOverRate, oneOverRate;
    float envelope = 0.0f, gainDb = 0.0f;

    explicit Compressor(int rate) : twoOverRate(2.0f / clampedRate(rate)), oneOverRate(1.0f / clampedRate(rate)) {}

    float step(float x) {
        // Every pole is recomputed on each call from the current atk and rel.
        const float kneePole = static_cast<float>(std::exp(static_cast<double>(0.0f - (twoOverRate / atk))));
        // With ratio 1 the slope is 0, so gainDb stays 0 and the output is 10⁰·x = x.
        const float slope = (1.0f - kneePole) * ((1.0f / ratio) - 1.0f);
        const float attackPole = static_cast<float>(std::exp(static_cast<double>(0.0f - (oneOverRate / atk))));
        const float releasePole = static_cast<float>(std::exp(static_cast<double>(0.0f - (oneOverRate / rel))));
        const float magnitude = std::fabs(x);
        // The release pole is used while the envelope is above the input magnitude, the attack
        // pole otherwise.
        const float pole = envelope > magnitude ? releasePole : attackPole;
        envelope = envelope * pole + (1.0f - pole) * magnitude;
        double overDb = 20.0 * std::log10(static_cast<double>(envelope)) - static_cast<double>(thresh);
        // Below the threshold (including log10(0) = −inf at a zero envelope) no gain reduction is
        // added.
        if (overDb < 0.0) overDb = 0.0;
        gainDb = static_cast<float>(static_cast<double>(kneePole * gainDb) + static_cast<double>(slope) * overDb);
        return static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * gainDb)) * static_cast<double>(x));
    }
};

struct Pshift {
    float shift = 0.0f, window = 1000.0f, xfade = 10.0f;
    uint32_t writeCount = 0;
    float phase = 0.0f;
    std::vector<float> ring = std::vector<float>(65536, 0.0f);

    float step(float x) {
        const uint32_t now = writeCount;
        // tap(k) reads the sample written k steps before now; both masks wrap within the 65536
        // slots.
        auto tap = [&](int32_t k) { return ring[(now - (static_cast<uint32_t>(k) & 65535u)) & 65535u]; };
        // At shift 0 the increment is (1 + window) − 1 = window, so d stays 0 and gain is 0. The
        // far tap at i2 = window gets weight 1, which gives x delayed by exactly window samples.
        const float increment = (1.0f + window) - ::powf(2.0f, 0.0833333f * shift);
        // Written before any tap is read, so tap(0) is the current input.
        ring[now & 65535u] = x;
        const float d = ::fmodf(phase + increment, window);
        phase = d;
        const int32_t i1 = truncToInt(d);
        // The near tap fades in linearly over the first xfade samples of d.
        const float gain = minOf((1.0f / xfade) * d, 1.0f);
        const float d2 = d + window;
        const int32_t i2 = truncToInt(d2);
        const float near =
            (tap(i1) * (static_cast<float>(i1 + 1) - d) + (d - static_cast<float>(i1)) * tap(i1 + 1)) * gain;
        const float far = (tap(i2) * (0.0f - ((d + (window - 1.0f)) - static_cast<float>(i2))) +
                           (d2 - static_cast<float>(i2)) * tap(i2 + 1)) *
                          (1.0f - gain);
        writeCount = now + 1;
        return near + far;
    }
};

struct Bitcrush {
    float bitdepth = 8.0f, srate = 10000.0f;
    float index = 0.0f, value = 0.0f;
    int32_t sampleIndex = 0;
    int rate;

    explicit Bitcrush(int r) : rate(r) {}
    float step(float x) {
        // The bit depth is floored: 4.5 gives 2⁴ = 16 levels.
        const float levels = static_cast<float>(std::pow(2.0, std::floor(static_cast<double>(bitdepth))));
        // For example, 48000 / 10000 = 4.8 samples per held value.
        const float holdSamples = static_cast<float>(rate) / srate;
        float v = static_cast<float>(static_cast<double>(x) * 65536.0);
        v = v + 32768.0f;
        v = static_cast<float>(static_cast<double>(v) * (static_cast<double>(levels) / 65536.0));
        v = static_cast<float>(std::floor(static_cast<double>(v)));
        v = static_cast<float>(static_cast<double>(v) * (65536.0 / static_cast<double>(levels)) - 32768.0);
        // At n = 0 the test 0 < 0 fails, so the first output is 0. At n = 1, index becomes 4.8,
        // which holds value through n = 4; n = 5 takes the next one.
        if (index < static_cast<float>(sampleIndex)) {
            index = index + holdSamples;
            value = v;
        }
        // Incremented through unsigned arithmetic so that it wraps rather than overflowing a
        // signed integer.
        sampleIndex = static_cast<int32_t>(static_cast<uint32_t>(sampleIndex) + 1u);
        return static_cast<float>(static_cast<double>(value) / 65536.0);
    }
};

struct Crossfade {
    float pos = 0.5f;
    float step(float a, float b) const { return b * pos + a * (1.0f - pos); }
};

struct Smoother {
    float smooth = 0.01f;
    // psmooth starts at −100 so the first step always computes the coefficients.
    float onedsr, psmooth = -100.0f, a1 = 0.0f, b0 = 0.0f, y0 = 0.0f;

    explicit Smoother(int sr) : onedsr(static_cast<float>(1.0 / sr)) {}
    float step(float x) {
        if (psmooth != smooth) {
            // a1 = 0.5^(1/(smooth·sr)), so a unit step reaches 1 − a1ⁿ = 0.5 after n = smooth·sr
            // samples.
            a1 = static_cast<float>(std::pow(0.5, static_cast<double>(onedsr / smooth)));
            b0 = static_cast<float>(1.0 - static_cast<double>(a1));
            psmooth = smooth;
        }
        y0 = b0 * x + a1 * y0;
        return y0;
    }
};

struct Delay {
    float feedback = 0.0f;
    std::vector<float> line;
    size_t position = 0;

    explicit Delay(size_t length) : line(length, 0.0f) {}
    float step(float x) {
        // Reads the oldest sample before overwriting it, so the output is the input delayed by
        // line.size() samples plus its fed-back repeats.
        const float delayed = line[position];
        line[position] = delayed * feedback + x;
        position = position + 1 == line.size() ? 0 : position + 1;
        return delayed;
    }
};

}  // namespace spref
