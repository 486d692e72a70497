// "Morph2D": crossfades around a circle of any number of audio inputs. X (0 .. 1)
// goes once around the circle; Y, the depth, blends from an equal mix of all
// inputs (0) to the pure circular crossfade (1). Weights are recomputed only
// when the clamped x or y changes. The mixed inputs are created in prepare from
// the host's pin list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/ModuleKit.h"

class Morph2D : public MpBase2 {
public:
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists them.
    enum Pin : int32_t { PIN_X, PIN_Y, PIN_CURVE, PIN_OUT, PIN_IN_FIRST, PIN_COUNT };

    Morph2D() = default;
    ~Morph2D() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    // Weights straight, or CURVE through the shared curve table.
    template <bool CURVE>
    void morphAroundCircle(int32_t count);

private:
    AudioInPin X;          // place on the circle, 0 .. 1
    AudioInPin Y;          // depth, 0 .. 1
    kit::ListInPin Curve;  // 0 linear weights, else through the curve table
    AudioOutPin Out;

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // in creation order
    std::vector<const float*> inputCursors;
    std::vector<float> weights;  // one per input, for lastX and lastY
    int32_t inputCount = 0;
    float lastX = -1.0f;  // outside the clamped range: the first sample computes the weights
    float lastY = 0.0f;
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    void selectMorphRoutine();
};
