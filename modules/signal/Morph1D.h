// "Morph1D": crossfades along a line of any number of audio inputs. Position 0
// gives input 0 alone, position 1 the last input; between two neighbours just
// those two are mixed, each weight optionally shaped by the shared curve. The
// mixed inputs are created in prepare from the host's pin list.
#pragma once

#include <memory>
#include <vector>

#include "modules/signal/SignalTool.h"

class Morph1D : public MpBase2 {
public:
    Morph1D() = default;
    ~Morph1D() override;
    int32_t prepare() override;
    void pinsUpdated() override;
    void morphAlongLine(int32_t count);

private:
    AudioInPin Position;           // 0 .. 1 across the inputs
    signal_tool::ListInPin Curve;  // 0 linear weights, else through the curve table
    AudioOutPin Out;

    std::vector<std::unique_ptr<AudioInPin>> extraInputs;  // ids 3, 4, ... in creation order
    std::vector<const float*> inputCursors;
    bool useCurve = true;
    const float* curveTable = nullptr;  // host memory, shared
    bool prepared = false;
};
