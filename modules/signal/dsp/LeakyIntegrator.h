// Leaky integrator y[n] = g * y[n-1] + x[n]. Only gains beyond +-1 are
// limited (to -y[n-1] and y[n-1]); exactly +-1 multiplies as usual.
#pragma once

namespace signal_tool {

struct LeakyIntegrator {
    float lastOut = 0.0f;

    void reset() { *this = LeakyIntegrator{}; }

    float step(float x, float g) {
        const float y1 = lastOut;
        const float held = g < -1.0f ? -y1 : (g > 1.0f ? y1 : g * y1);
        lastOut = held + x;
        return lastOut;
    }
};

}  // namespace signal_tool
