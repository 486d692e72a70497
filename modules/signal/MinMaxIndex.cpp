// "MinMaxIndex": per sample, the smallest and the largest value across any
// number of audio inputs, with the index of the input holding each (sent as
// index * 0.1). The inputs are created in prepare from the host's pin list and
// take their place in that list as pin id. With no input the four outputs are 0.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/ListedInputs.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/SignalTool.h"
#include "modules/signal/dsp/ExtremesAcross.h"

using namespace kit;
using namespace signal_tool;

namespace {

class MinMaxIndex : public MpBase2 {
public:
    // The inputs take their place in the host's list as id: from PIN_IN_FIRST
    // on when the list holds the four outputs first.
    enum Pin : int32_t { PIN_MIN, PIN_MIN_INDEX, PIN_MAX, PIN_MAX_INDEX, PIN_IN_FIRST };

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

}  // namespace

MinMaxIndex::~MinMaxIndex() { deleteListedInputs(extraInputs); }

// The outputs take ids 0 .. 3; every listed audio input becomes an input under
// its position in the host's list. A second call creates nothing.
int32_t MinMaxIndex::prepare() {
    const int32_t result = MpBase2::prepare();
    if (prepared) return result;
    prepared = true;
    registerPin(PIN_MIN, "Min", &MinOut);
    registerPin(PIN_MIN_INDEX, "MinIndex", &MinIndexOut);
    registerPin(PIN_MAX, "Max", &MaxOut);
    registerPin(PIN_MAX_INDEX, "MaxIndex", &MaxIndexOut);
    selectBlockRoutine(&MinMaxIndex::scanInputs);
    createListedInputs(*this, {.fixedAudioInputs = 0, .idFromListPosition = true, .firstId = 0, .name = "In"},
                       extraInputs);
    inputCursors.assign(extraInputs.size(), nullptr);
    return result;
}

void MinMaxIndex::pinsUpdated() {
    const bool anyInputStreams = anyStreams(extraInputs);
    MinOut.markStreaming(anyInputStreams, -1);
    MinIndexOut.markStreaming(anyInputStreams, -1);
    MaxOut.markStreaming(anyInputStreams, -1);
    MaxIndexOut.markStreaming(anyInputStreams, -1);
    forceSleepMode(!anyInputStreams);
}

// Strict comparisons: among equal values the lowest index wins, and a NaN never
// replaces the value held (on input 0 it stays, with both indices 0).
void MinMaxIndex::scanInputs(int32_t count) {
    const ExtremesOut out{MinOut.buffer + blockPosition, MinIndexOut.buffer + blockPosition,
                          MaxOut.buffer + blockPosition, MaxIndexOut.buffer + blockPosition};
    const int32_t n = static_cast<int32_t>(extraInputs.size());
    if (n == 0) {
        for (float* row : {out.min, out.minIndex, out.max, out.maxIndex}) fillConstant(row, count, 0.0f);
        return;
    }
    loadCursors(extraInputs, inputCursors, blockPosition);
    extremesAcross(inputCursors.data(), n, count, COUNT_SCALE, out);
}

namespace {
const int registered = registerProcessor<MinMaxIndex>(u"MinMaxIndex");
}
