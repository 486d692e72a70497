// "QX_AudioCounter": counts rising or falling zero crossings in one of four
// modes (free, stop at the maximum, wrap after it, ping-pong), with a reset
// input; the count goes out as count * 0.1.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/SignalTool.h"
#include "modules/signal/dsp/CrossingCounter.h"

using namespace kit;
using signal_tool::CountEdge;
using signal_tool::CountMode;

namespace {

class QX_AudioCounter : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_RESET, PIN_EDGE, PIN_MODE, PIN_MAXIMUM, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    AudioInPin Reset;  // > 0 holds the count at 0
    ListInPin Edge;    // 0 rising, 1 falling, else none
    ListInPin Mode;    // 0 free, 1 stop, 2 wrap, 3 ping-pong, else none
    IntInPin Maximum;  // 0 or less counts as 1
    AudioOutPin Out;

    signal_tool::CrossingCounter counter;
    uint32_t maximum = 1;  // defined before the pin sends its first value

public:
    QX_AudioCounter() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_RESET, "Reset", &Reset);
        registerPin(PIN_EDGE, "Edge", &Edge);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_MAXIMUM, "Maximum", &Maximum);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        Out.markStreaming(In.streaming || Reset.streaming, -1);
        if (Maximum.updated) maximum = Maximum.value > 0 ? static_cast<uint32_t>(Maximum.value) : 1u;
        chooseRoutine();
    }

private:
    template <CountEdge EDGE, CountMode MODE>
    void countCrossings(int32_t count) {
        const float* in = In.buffer + blockPosition;
        const float* reset = Reset.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        const uint32_t top = maximum;
        signal_tool::CrossingCounter k = counter;
        for (int32_t i = 0; i < count; ++i) {
            k.step<EDGE, MODE>(in[i], reset[i] > 0.0f, top);
            out[i] = static_cast<float>(k.count) * signal_tool::COUNT_SCALE;
        }
        counter = k;
    }

    // The list values as they stand: an edge or mode outside the lists counts nothing.
    void chooseRoutine() {
        if (Edge.value == 0)
            chooseMode<CountEdge::RISING>();
        else if (Edge.value == 1)
            chooseMode<CountEdge::FALLING>();
        else
            selectBlockRoutine(&QX_AudioCounter::countCrossings<CountEdge::NONE, CountMode::NONE>);
    }

    template <CountEdge EDGE>
    void chooseMode() {
        switch (Mode.value) {
            case 0:
                selectBlockRoutine(&QX_AudioCounter::countCrossings<EDGE, CountMode::FREE>);
                break;
            case 1:
                selectBlockRoutine(&QX_AudioCounter::countCrossings<EDGE, CountMode::STOP>);
                break;
            case 2:
                selectBlockRoutine(&QX_AudioCounter::countCrossings<EDGE, CountMode::WRAP>);
                break;
            case 3:
                selectBlockRoutine(&QX_AudioCounter::countCrossings<EDGE, CountMode::PING_PONG>);
                break;
            default:
                selectBlockRoutine(&QX_AudioCounter::countCrossings<CountEdge::NONE, CountMode::NONE>);
                break;
        }
    }
};

const int registered = registerProcessor<QX_AudioCounter>(u"QX_AudioCounter");

}  // namespace
