// "QX_ZXDet": a one-sample pulse of 1.0 where the input crosses zero (rising,
// falling or both; both comparisons strict, so a crossing that rests on an
// exact 0 gives no pulse).
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/ZeroCrossDetector.h"

using namespace kit;

namespace {

class QX_ZXDet : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_MODE, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    ListInPin Mode;  // 0 rising, 1 falling, 2 both, else none
    AudioOutPin Out;

    signal_tool::ZeroCrossDetector detector;

public:
    QX_ZXDet() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (In.streamingUpdated) Out.markStreaming(true, -1);
        chooseRoutine();
    }

private:
    // While the output is reported constant it is 0. It is reported so after a
    // block on a static input that ends without a pulse.
    template <bool RISING, bool FALLING>
    void detectCrossings(int32_t count) {
        float* out = Out.buffer + blockPosition;
        if (!Out.streaming) {
            fillConstant(out, count, 0.0f);
            return;
        }
        if (count <= 0) return;
        const float* in = In.buffer + blockPosition;
        signal_tool::ZeroCrossDetector k = detector;
        bool pulse = false;
        for (int32_t i = 0; i < count; ++i) {
            pulse = k.step<RISING, FALLING>(in[i]);
            out[i] = pulse ? 1.0f : 0.0f;
        }
        detector = k;
        if (!In.streaming && !pulse) Out.markStreaming(false, blockPosition + count);
    }

    // The list value as it stands: a mode outside the list detects nothing.
    void chooseRoutine() {
        switch (Mode.value) {
            case 0:
                selectBlockRoutine(&QX_ZXDet::detectCrossings<true, false>);
                break;
            case 1:
                selectBlockRoutine(&QX_ZXDet::detectCrossings<false, true>);
                break;
            case 2:
                selectBlockRoutine(&QX_ZXDet::detectCrossings<true, true>);
                break;
            default:
                selectBlockRoutine(&QX_ZXDet::detectCrossings<false, false>);
                break;
        }
    }
};

const int registered = registerProcessor<QX_ZXDet>(u"QX_ZXDet");

}  // namespace
