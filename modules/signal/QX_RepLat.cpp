// "QX_RepLat": passes its input through unchanged and reports a latency in
// samples to the host each time its latency pin receives a value.
#include <cstring>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

using namespace kit;

namespace {

class QX_RepLat : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_LATENCY_SAMPLES, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    IntInPin LatencySamples;  // negative values are reported as 0
    AudioOutPin Out;

public:
    QX_RepLat() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_LATENCY_SAMPLES, "LatencySamples", &LatencySamples);
        registerPin(PIN_OUT, "Out", &Out);
        selectBlockRoutine(&QX_RepLat::passThrough);
    }

    void pinsUpdated() override {
        if (In.streamingUpdated) Out.markStreaming(In.streaming, -1);
        if (LatencySamples.updated && hostExtra != nullptr) {
            const int32_t v = LatencySamples.value;
            hostExtra->reportLatency(v > 0 ? v : 0);
        }
    }

private:
    void passThrough(int32_t count) {
        if (count <= 0) return;
        std::memmove(Out.buffer + blockPosition, In.buffer + blockPosition, static_cast<size_t>(count) * sizeof(float));
    }
};

const int registered = registerProcessor<QX_RepLat>(u"QX_RepLat");

}  // namespace
