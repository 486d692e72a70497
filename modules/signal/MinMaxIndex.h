// "MinMaxIndex": per sample, the smallest and the largest value across any
// number of audio inputs, with the index of the input holding each (sent as
// index * 0.1). The inputs are created in prepare from the host's pin list and
// take their place in that list as pin id. With no input the four outputs are 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/ModuleKit.h"

class MinMaxIndex : public MpBase2 {
public:
    // The inputs take their place in the host's list as id: from PIN_IN_FIRST
    // on when the list holds the four outputs first.
    enum Pin : int32_t { PIN_MIN, PIN_MIN_INDEX, PIN_MAX, PIN_MAX_INDEX, PIN_IN_FIRST, PIN_COUNT };

    MinMaxIndex() = default;
    ~MinMaxIndex() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    void scanInputs(int32_t count);

private:
    AudioOutPin MinOut;
    AudioOutPin MinIndexOut;  // index * 0.1
    AudioOutPin MaxOut;
    AudioOutPin MaxIndexOut;  // index * 0.1

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // input k is the k-th created
    std::vector<const float*> inputCursors;                // one read position per input
    bool prepared = false;
};
