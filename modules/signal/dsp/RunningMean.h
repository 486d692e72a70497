// Mean of every sample since construction or the last reset, summed in double.
#pragma once

namespace signal_tool {

struct RunningMean {
    double sum = 0.0;
    double samples = 0.0;

    void reset() { *this = RunningMean{}; }

    float step(float x) {
        sum += x;
        samples += 1.0;
        return static_cast<float>(sum / samples);
    }
};

}  // namespace signal_tool
