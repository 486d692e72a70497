#include "modules/soundpipe/modules/spDelay.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"

using namespace sp_module;

spDelay::spDelay() {
    registerPin(0, &Signal);
    registerPin(1, &TimeSeconds);
    registerPin(2, &Feedback);
    registerPin(3, &Out);
}

int32_t spDelay::prepare() {
    context.sr = contextRate(*this);
    // The line length as the library computes it: the float product, rounded
    // halves away from zero. The library divides by the length on every
    // sample, so a line of 0 samples (a rate of 0) or one that would not fit
    // its 32-bit size is never created: the module then writes silence.
    const double length = std::round(static_cast<double>(DELAY_LINE_SECONDS * static_cast<float>(context.sr)));
    if (length >= 1.0 && length <= 4294967295.0) {
        lineSamples = static_cast<int64_t>(length);
        effect.create(&context, DELAY_LINE_SECONDS);
    }
    return 0;  // the first routine comes with the first pinsUpdated
}

void spDelay::pinsUpdated() {
    Out.markStreaming(true);
    if (effect) {
        // The library reads the time only when the line is made, in prepare.
        if (TimeSeconds.updated) effect->time = TimeSeconds.value;
        if (Feedback.updated) effect->feedback = Feedback.value;
    }
    staticSamples = 0;
    stretchSamples = 0;
    if (Signal.streaming)
        selectBlockRoutine(&spDelay::processStreaming);
    else
        selectBlockRoutine(&spDelay::checkSettled);
}

void spDelay::processStreaming(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_delay* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    for (int32_t i = 0; i < count; ++i) sp_delay_compute(&context, fx, in + i, out + i);
    if (count > 0) heldValue = out[count - 1];
}

void spDelay::checkSettled(int32_t bufferOffset, int32_t count) {
    float* in = Signal.buffer + bufferOffset;
    float* out = Out.buffer + bufferOffset;
    sp_delay* fx = effect.get();
    if (fx == nullptr) return fillConstant(out, count, 0.0f);
    int64_t staticCount = staticSamples;
    int64_t stretchCount = stretchSamples;
    float first = stretchFirst;
    for (int32_t i = 0; i < count; ++i) {
        sp_delay_compute(&context, fx, in + i, out + i);
        const float y = out[i];
        if (staticCount < lineSamples) {
            ++staticCount;  // the line still gives out what arrived before the input stopped
            continue;
        }
        const float x = in[i];
        const float magnitude = std::fabs(x);
        const float tolerance = SETTLE_EPSILON * (magnitude > 1.0f ? magnitude : 1.0f);
        const float nextRound = y * fx->feedback + x;  // what the line now holds for this slot
        if (!(std::fabs(nextRound - y) <= tolerance)) {
            stretchCount = 0;
        } else if (stretchCount > 0 && std::fabs(y - first) <= tolerance) {
            ++stretchCount;
        } else {
            first = y;  // a NaN never passes the test, so it restarts the stretch every time
            stretchCount = 1;
        }
        if (stretchCount >= lineSamples) {
            settle(bufferOffset + i, y);
            processHeld(bufferOffset + i + 1, count - i - 1);
            return;
        }
    }
    staticSamples = staticCount;
    stretchSamples = stretchCount;
    stretchFirst = first;
    if (count > 0) heldValue = out[count - 1];
}

void spDelay::settle(int32_t position, float lastOutput) {
    selectBlockRoutine(&spDelay::processHeld);
    heldValue = lastOutput;
    Out.markStreaming(true, position);  // the output stays streaming
    forceSleepMode(false);
}

void spDelay::processHeld(int32_t bufferOffset, int32_t count) {
    fillConstant(Out.buffer + bufferOffset, count, heldValue);
}

namespace {
const int registered = registerProcessor<spDelay>(u"Soundpipe Delay");
}
