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

#include "modules/signal/DelayRing.h"
#include "modules/signal/SignalTool.h"
#include "modules/signal/WaveguideTables.h"

class DWG : public MpBase2 {
public:
    DWG();
    int32_t prepare() override;
    void pinsUpdated() override;
    void processString(int32_t count);
    void generateSilence(int32_t count);

    static constexpr int32_t LINE_SAMPLES = 5000;
    static constexpr int32_t CROSSFADE_SAMPLES = 49;
    static constexpr float QUIET_LEVEL = 1e-5f;
    static constexpr float GATE_RISE_STEP = 0.005f;  // 0 to 1 in 200 samples

private:
    signal_tool::BoolInPin Active;
    AudioInPin Excitation;
    AudioInPin Pitch;                  // loop delay in samples / 10, or in mode 1 kHz / 10
    signal_tool::ListInPin PitchMode;  // 1 frequency, else samples
    signal_tool::BoolInPin Crossfade;
    AudioInPin Gate;                  // != 0 on
    AudioInPin Feedback;              // -1 .. 1
    signal_tool::FloatInPin Release;  // volts, 0 .. 10
    signal_tool::BoolInPin FeedbackScaling;
    AudioInPin Damping;  // 0 .. 1
    signal_tool::BoolInPin PitchCorrection;
    signal_tool::BoolInPin SecondLine;
    signal_tool::FloatInPin DcBlockAmount;  // > 0 enables the excitation's DC blocker
    signal_tool::FloatInPin Clear;          // exactly 1.0 clears the lines
    AudioOutPin Out;

    using Ring = signal_tool::DelayRing<LINE_SAMPLES>;
    void clearLines();
    // The loop read at index r with allpass coefficient a; from a >= 0.9 (a
    // fraction below about 0.0526) the tap alone.
    static float readLine(const float* line, int32_t r, float a, float& state) {
        if (a >= 0.9f) {
            state = line[r];
            return state;
        }
        return signal_tool::allpassRead(line, r, Ring::previousIndex(r), a, state);
    }

    float line[LINE_SAMPLES] = {};
    float excitationLine[LINE_SAMPLES] = {};  // written at the same index as line
    float loopFilterState = 0.0f;
    float readState = 0.0f;
    float targetReadState = 0.0f;
    float excitationReadState = 0.0f;
    float targetExcitationReadState = 0.0f;
    float dcOut = 0.0f;
    float dcIn = 0.0f;
    float currentDelay = 1.0f;
    float targetDelay = 1.0f;
    float readCoefficient = 0.0f;
    float targetReadCoefficient = 0.0f;
    float gateLevel = 0.0f;
    int32_t readIndex = 0;
    int32_t targetReadIndex = 0;
    int32_t writeIndex = 0;
    int32_t quietCount = 0;
    int32_t crossfadeLeft = 0;
    float releaseStep = 0.0005875f;                                 // about what a release of 2 V gives
    const float* pitchCorrection = nullptr;                         // host memory, shared
    const float* feedbackScaling = nullptr;                         // host memory, shared per sample rate
    float dcCoefficients[signal_tool::WaveguideTables::SIDE] = {};  // by loop delay column
};
