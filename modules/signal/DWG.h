// "DWG": a plucked or bowed string as a digital waveguide. The excitation is
// fed into a delay loop whose length sets the pitch; the loop passes a one-pole
// lowpass (damping) and a feedback gain shaped by a gate envelope. Shared
// tables correct the loop length for the lowpass's phase delay and scale the
// feedback so the decay time does not depend on the pitch. Pitch jumps can be
// crossfaded over 49 samples; a second line carrying only the excitation lets
// the delayed excitation be subtracted. Once the excitation stops and 5000
// outputs in a row are below 1e-5, the module outputs silence.
#pragma once

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "modules/signal/dsp/QuietRun.h"
#include "modules/signal/dsp/WaveguideParts.h"
#include "modules/signal/dsp/WaveguideTables.h"

class DWG : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_ACTIVE,
        PIN_EXCITATION,
        PIN_PITCH,
        PIN_PITCH_MODE,
        PIN_CROSSFADE,
        PIN_GATE,
        PIN_FEEDBACK,
        PIN_RELEASE,
        PIN_FEEDBACK_SCALING,
        PIN_DAMPING,
        PIN_PITCH_CORRECTION,
        PIN_SECOND_LINE,
        PIN_DC_BLOCK_AMOUNT,
        PIN_CLEAR,
        PIN_OUT,
        PIN_COUNT
    };

    static constexpr int32_t LINE_SAMPLES = 5000;
    static constexpr float QUIET_LEVEL = 1e-5f;

    DWG();
    int32_t prepare() override;
    void pinsUpdated() override;
    // One variant per option: pitch as a frequency, crossfade on delay jumps,
    // the excitation-only line, pitch correction, feedback scaling, DC blocker.
    template <bool BY_FREQUENCY, bool CROSSFADE, bool SECOND_LINE, bool CORRECTION, bool SCALING, bool DC_BLOCK>
    void processString(int32_t count);
    void generateSilence(int32_t count);

private:
    kit::BoolInPin Active;
    AudioInPin Excitation;
    AudioInPin Pitch;          // loop delay in samples / 10, or in mode 1 kHz / 10
    kit::ListInPin PitchMode;  // 1 frequency, else samples
    kit::BoolInPin Crossfade;
    AudioInPin Gate;          // != 0 on
    AudioInPin Feedback;      // -1 .. 1
    kit::FloatInPin Release;  // volts, 0 .. 10
    kit::BoolInPin FeedbackScaling;
    AudioInPin Damping;  // 0 .. 1
    kit::BoolInPin PitchCorrection;
    kit::BoolInPin SecondLine;
    kit::FloatInPin DcBlockAmount;  // > 0 enables the excitation's DC blocker
    kit::FloatInPin Clear;          // exactly 1.0 clears the lines
    AudioOutPin Out;

    using Ring = signal_tool::DelayRing<LINE_SAMPLES>;

    float line[LINE_SAMPLES] = {};
    float excitationLine[LINE_SAMPLES] = {};  // written at the same index as line
    signal_tool::WaveguideReader<LINE_SAMPLES> reader;
    signal_tool::LoopLowpass loopLowpass;
    signal_tool::GateEnvelope gateEnvelope;
    signal_tool::ExcitationDcBlocker dcBlocker;
    signal_tool::QuietRun<LINE_SAMPLES> quietRun;
    int32_t writeIndex = 0;
    float releaseStep = 0.0005875f;                                 // about what a release of 2 V gives
    const float* pitchCorrection = nullptr;                         // host memory, shared
    const float* feedbackScaling = nullptr;                         // host memory, shared per sample rate
    float dcCoefficients[signal_tool::WaveguideTables::SIDE] = {};  // by loop delay column
    bool stringRunning = true;                                      // a processString variant is selected

    void selectStringRoutine();
    void clearLines();
};
