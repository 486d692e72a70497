// Lookup tables of the waveguide string, indexed by loop delay g (columns
// j = 0 .. 1023 for g = 1 .. 5000 samples) and a second value e in 0 .. 1
// (rows k = 0 .. 1023). Both are shared by every instance in the host, row
// major, entry (k, j) at k * 1024 + j; computed in double, stored as float.
#pragma once

#include <cmath>
#include <cstdint>

namespace signal_tool {

struct WaveguideTables {
    static constexpr int32_t SIDE = 1024;
    static constexpr int32_t LAST = SIDE - 1;
    static constexpr int32_t SIZE = SIDE * SIDE;
    // e_k and g_j are formed by adding these once per row and column.
    static constexpr double ROW_STEP = 0.0009775171065493646;  // 1 / 1023
    static constexpr double COLUMN_STEP = 4.886608015640274;   // 4999 / 1023
    static constexpr double TWO_PI = 6.28318530717958;

    // g_j for j = 0 .. 1023, starting at 1.0.
    static void loopDelays(double* g) {
        double v = 1.0;
        for (int32_t j = 0; j < SIDE; ++j) {
            g[j] = v;
            v += COLUMN_STEP;
        }
    }

    // Loop delay that makes the loop through the one-pole lowpass with
    // coefficient e last g samples: g minus the lowpass's phase delay at the
    // loop frequency, h = g - g atan2(sin(e w), 1 - e cos w) / (2 pi),
    // w = 2 pi / g; at least 1.
    static void fillPitchCorrection(float* table) {
        double g[SIDE], cosOmega[SIDE], omega[SIDE];
        loopDelays(g);
        for (int32_t j = 0; j < SIDE; ++j) {
            omega[j] = TWO_PI / g[j];
            cosOmega[j] = j == 0 ? 1.0 : std::cos(omega[j]);
        }
        double e = 0.0;
        for (int32_t k = 0; k < SIDE; ++k) {
            float* row = table + k * SIDE;
            for (int32_t j = 0; j < SIDE; ++j) {
                const double s = j == 0 ? std::sin(TWO_PI * e) : std::sin(e * omega[j]);
                const double h = g[j] - g[j] * std::atan2(s, 1.0 - e * cosOmega[j]) * 0.15915494309189;
                row[j] = static_cast<float>(h < 1.0 ? 1.0 : h);  // a NaN stays
            }
            e += ROW_STEP;
        }
    }

    // Feedback gain per pass that decays like a gain of e per period of a
    // 261.65 Hz loop: e^(261.6529068725 g / sampleRate).
    static void fillFeedbackScaling(float* table, double sampleRate) {
        double g[SIDE];
        loopDelays(g);
        const double perSample = 261.6529068725 / sampleRate;
        double e = 0.0;
        for (int32_t k = 0; k < SIDE; ++k) {
            float* row = table + k * SIDE;
            for (int32_t j = 0; j < SIDE; ++j) row[j] = static_cast<float>(std::pow(e, perSample * g[j]));
            e += ROW_STEP;
        }
    }

    // Column of loop delay G (1 .. 5000).
    [[gnu::always_inline]] static float column(float delaySamples) { return 1023.0f * (delaySamples - 1.0f) / 4999.0f; }

    // v limited to 0 .. 1023; NaN gives 0.
    [[gnu::always_inline]] static float clampIndex(float v) {
        if (!(v > 0.0f)) return 0.0f;
        return v > static_cast<float>(LAST) ? static_cast<float>(LAST) : v;
    }

    // Linear interpolation along a row of SIDE entries.
    [[gnu::always_inline]] static float interpolateRow(const float* row, int32_t j, float fc) {
        float a = row[j] * (1.0f - fc);
        if (j < LAST) a = a + row[j + 1] * fc;
        return a;
    }

    // Linear interpolation along a row at column colAt (limited to 0 .. 1023).
    [[gnu::always_inline]] static float interpolateAt(const float* row, float colAt) {
        const float at = clampIndex(colAt);
        const int32_t j = static_cast<int32_t>(at);
        return interpolateRow(row, j, at - static_cast<float>(j));
    }

    // Bilinear lookup at (row, col), both 0 .. 1023.
    [[gnu::always_inline]] static float lookup(const float* table, float rowAt, float colAt) {
        rowAt = clampIndex(rowAt);
        colAt = clampIndex(colAt);
        const int32_t i = static_cast<int32_t>(rowAt);
        const float fr = rowAt - static_cast<float>(i);
        const int32_t j = static_cast<int32_t>(colAt);
        const float fc = colAt - static_cast<float>(j);
        const float a = interpolateRow(table + i * SIDE, j, fc);
        float result = (1.0f - fr) * a;
        if (i < LAST) result = result + fr * interpolateRow(table + (i + 1) * SIDE, j, fc);
        return result;
    }
};

}  // namespace signal_tool
