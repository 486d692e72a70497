#include "modules/signal/DCBlocker.h"

#include "framework/processor/MpRegistration.h"

using namespace signal_tool;

DCBlocker::DCBlocker() {
    registerPin(&In);
    registerPin(&Coefficient);
    registerPin(&Out);
    selectBlockRoutine(&DCBlocker::blockDc);
}

void DCBlocker::pinsUpdated() {
    if (In.streamingUpdated) {
        settleState = In.streaming ? SETTLE_RUNNING : SETTLE_WAITING;
        wakeOutput(*this, Out);
    } else if (Coefficient.updated && settleState == SETTLE_STATIC) {
        // The constant 0 held its own for the old coefficient only: in
        // pass-through a non-zero input comes out again.
        settleState = SETTLE_WAITING;
        wakeOutput(*this, Out);
    }
}

void DCBlocker::blockDc(int32_t count) {
    float* out = Out.buffer + blockPosition;
    if (settleState == SETTLE_STATIC) {
        fillConstant(out, count, 0.0f);
        return;
    }
    const float* in = In.buffer + blockPosition;
    int32_t state = settleState;
    float x1 = lastIn;
    float y1 = lastOut;
    float c = Coefficient.value;
    if (c >= 1.0f) {
        for (int32_t i = 0; i < count; ++i) {
            const float y = in[i];
            out[i] = y;
            if (state == SETTLE_WAITING && y == 0.0f) {
                state = SETTLE_STATIC;
                settleOutput(*this, Out, blockPosition + i);
            }
            x1 = y;
            y1 = y;
        }
    } else {
        if (!(c >= 0.0f)) c = 0.0f;  // NaN too: it would poison the filter memory for good
        for (int32_t i = 0; i < count; ++i) {
            const float x = in[i];
            const float y = c * y1 + (x - x1);
            out[i] = y;
            if (state == SETTLE_WAITING && y == 0.0f) {
                state = SETTLE_STATIC;
                settleOutput(*this, Out, blockPosition + i);
            }
            x1 = x;
            y1 = y;
        }
    }
    lastIn = x1;
    lastOut = y1;
    settleState = state;
}

namespace {
const int registered = registerProcessor<DCBlocker>(u"DC_Blocker");
}
