// "Morph1D": crossfades along a line of any number of audio inputs. Position 0
// gives input 0 alone, position 1 the last input; between two neighbours just
// those two are mixed, each weight optionally shaped by the shared curve. The
// mixed inputs are created in prepare from the host's pin list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/ModuleKit.h"

class Morph1D : public MpBase2 {
public:
    // The mixed inputs take PIN_IN_FIRST, PIN_IN_FIRST + 1, ... as the host lists them.
    enum Pin : int32_t { PIN_POSITION, PIN_CURVE, PIN_OUT, PIN_IN_FIRST, PIN_COUNT };

    Morph1D() = default;
    ~Morph1D() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    // Weights straight, or CURVE through the shared curve table.
    template <bool CURVE>
    void morphAlongLine(int32_t count);

private:
    AudioInPin Position;   // 0 .. 1 across the inputs
    kit::ListInPin Curve;  // 0 linear weights, else through the curve table
    AudioOutPin Out;

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // in creation order
    std::vector<const float*> inputCursors;
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;

    void selectMorphRoutine();
};
