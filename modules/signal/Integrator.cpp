// "Integrator": leaky integrator y[n] = g[n] * y[n-1] + x[n], with the gain an
// audio input limited to -1 .. 1. When the input stops it runs until the output
// repeats exactly, then holds it and sleeps.
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/signal/dsp/LeakyIntegrator.h"

using namespace kit;

namespace {

// Three block routines follow settleState: integrate<false> while In streams, integrate<true> once
// it has stopped, and hold after the output has repeated.
class Integrator : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_GAIN, PIN_OUT, PIN_COUNT };

private:
    AudioInPin In;
    AudioInPin Gain;
    AudioOutPin Out;

    signal_tool::LeakyIntegrator integrator;
    // Each change of settleState must be followed by chooseRoutine, so the selected routine
    // matches the state.
    int32_t settleState = SETTLE_RUNNING;

public:
    Integrator() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_GAIN, "Gain", &Gain);
        registerPin(PIN_OUT, "Out", &Out);
        chooseRoutine();
    }

    void pinsUpdated() override {
        if (In.streamingUpdated) {
            settleState = In.streaming ? SETTLE_RUNNING : SETTLE_WAITING;
            wakeOutput(*this, Out);
        }
        // A gain change while holding can move the output again, so streaming resumes and the
        // repeat test restarts; in the other states the running routine already follows Gain.
        if (Gain.streamingUpdated && settleState == SETTLE_STATIC) {
            forceSleepMode(false);
            Out.markStreaming(true, -1);
            settleState = SETTLE_WAITING;
        }
        chooseRoutine();
    }

private:
    // WATCH: the input has stopped; settle where the output repeats exactly.
    template <bool WATCH>
    void integrate(int32_t count) {
        const float* in = In.buffer + blockPosition;
        const float* gain = Gain.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        signal_tool::LeakyIntegrator k = integrator;
        // Cleared at the first repeat, so settleOutput runs at most once per block.
        bool waiting = WATCH;
        for (int32_t i = 0; i < count; ++i) {
            const float y1 = k.lastOut;
            const float y = k.step(in[i], gain[i]);
            // With a static input 3 and gain 0, the first sample gives 3 and the second repeats
            // it, settling there.
            if (WATCH && waiting && y == y1) {
                waiting = false;
                settleOutput(*this, Out, blockPosition + i);
            }
            out[i] = y;
        }
        integrator = k;
        // The switch to hold waits for the block's end; with static inputs the remaining samples
        // repeat the settled value.
        if (WATCH && !waiting) {
            settleState = SETTLE_STATIC;
            chooseRoutine();
        }
    }

    void hold(int32_t count) { fillConstant(Out.buffer + blockPosition, count, integrator.lastOut); }

    void chooseRoutine() {
        if (settleState == SETTLE_STATIC)
            selectBlockRoutine(&Integrator::hold);
        else if (settleState == SETTLE_WAITING)
            selectBlockRoutine(&Integrator::integrate<true>);
        else
            selectBlockRoutine(&Integrator::integrate<false>);
    }
};

const int registered = registerProcessor<Integrator>(u"Integrator");

}  // namespace
