#include "modules/soundpipe/modules/spSmoother.h"

#include <cmath>
#include <cstring>

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

}  // namespace

spSmoother::spSmoother() {
    registerPin(0, &Signal);
    registerPin(1, &HalfTimeSeconds);
    registerPin(2, &Out);
    registerPin(3, &Unused);
}

int32_t spSmoother::prepare() {
    effect.create(context.create(contextRate(*this)));
    selectBlockRoutine(&spSmoother::processStreaming);
    return 0;
}

void spSmoother::pinsUpdated() {
    if (effect && HalfTimeSeconds.updated) effect->smooth = HalfTimeSeconds.value;
    Out.markStreaming(true);
    forceSleepMode(false);
    if (Signal.streaming)
        selectBlockRoutine(&spSmoother::processStreaming);
    else
        selectBlockRoutine(&spSmoother::checkSettled);
}

void spSmoother::processStreaming(int32_t bufferOffset, int32_t count) {
    smooth(Signal.buffer + bufferOffset, Out.buffer + bufferOffset, count);
}

void spSmoother::checkSettled(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_smoother* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    float previous = lastOutput;
    for (int32_t i = 0; i < count; ++i) {
        sp_smoother_compute(sp, fx, in + i, out + i);
        const float y = out[i];
        const float x = in[i];
        // Arrived: close enough to the input, or the recursion no longer moves
        // (large inputs whose float spacing exceeds the epsilon end there).
        if (std::fabs(y - x) < SETTLE_EPSILON || sameBits(y, previous)) {
            lastOutput = y;
            selectBlockRoutine(&spSmoother::processHeld);
            heldValue = x;
            Out.markStreaming(false, bufferOffset + i);  // static from this sample
            forceSleepMode(true);
            processHeld(bufferOffset + i + 1, count - i - 1);
            return;
        }
        previous = y;
    }
    lastOutput = previous;
}

// Runs for the sleep countdown after a settle, then the host holds its last sample.
void spSmoother::processHeld(int32_t bufferOffset, int32_t count) {
    smooth(Signal.buffer + bufferOffset, Out.buffer + bufferOffset, count);
}

void spSmoother::smooth(float* in, float* out, int32_t count) {
    sp_smoother* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    sp_data* sp = context.get();
    for (int32_t i = 0; i < count; ++i) sp_smoother_compute(sp, fx, in + i, out + i);
    if (count > 0) lastOutput = out[count - 1];
}

namespace {
const int registered = registerProcessor<spSmoother>(u"Soundpipe Smoother");
}
