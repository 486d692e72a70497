#include "modules/signal/QX_AudioCounter.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

QX_AudioCounter::QX_AudioCounter() {
    registerPin(&In);
    registerPin(&Reset);
    registerPin(&Edge);
    registerPin(&Mode);
    registerPin(&Maximum);
    registerPin(&Out);
    selectBlockRoutine(&QX_AudioCounter::countCrossings);
}

void QX_AudioCounter::pinsUpdated() {
    Out.markStreaming(In.streaming || Reset.streaming, -1);
    if (Edge.updated) edge = Edge.value;
    if (Mode.updated) mode = Mode.value;
    if (Maximum.updated) maximum = Maximum.value > 0 ? static_cast<uint32_t>(Maximum.value) : 1u;
}

void QX_AudioCounter::countCrossings(int32_t count) {
    const float* in = In.buffer + blockPosition;
    const float* reset = Reset.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    uint32_t n = counter;
    bool down = countingDown;
    float prev = lastIn;
    const uint32_t top = maximum;
    for (int32_t i = 0; i < count; ++i) {
        const float cur = in[i];
        const float before = prev;
        prev = cur;
        if (reset[i] > 0.0f) {
            n = 0;
            out[i] = 0.0f;
            continue;
        }
        const bool crossed = (edge == 0 && before <= 0.0f && cur > 0.0f) || (edge == 1 && before >= 0.0f && cur < 0.0f);
        if (crossed) {
            switch (mode) {
                case 0:
                    ++n;
                    break;
                case 1:
                    if (n < top) ++n;
                    break;
                case 2:
                    ++n;
                    if (n > top) n = 0;
                    break;
                case 3:
                    if (!down) {
                        // Compared in 64 bits so that the top count does not wrap to 0.
                        if (static_cast<uint64_t>(n) + 1 > top) {
                            --n;
                            down = true;
                        } else {
                            ++n;
                        }
                    } else if (n != 0) {
                        --n;
                    } else {
                        n = 1;
                        down = false;
                    }
                    break;
                default:
                    break;
            }
        }
        out[i] = static_cast<float>(n) * COUNT_SCALE;
    }
    counter = n;
    countingDown = down;
    lastIn = prev;
}

namespace {
const int registered = registerProcessor<QX_AudioCounter>(u"QX_AudioCounter");
}
