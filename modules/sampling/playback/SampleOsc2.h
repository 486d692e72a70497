// Sample oscillator: plays the samples of a blob as a gated voice. A rising
// gate starts at the start index and plays towards the end index (one-shot),
// or towards the loop end and then loops, forever or until the gate falls.
// Loops wrap (optionally cross-fading their end into the material before the
// loop start) or ping-pong; any region may run backwards (end below start).
// Speed from pitch and data rate as in the audio player.
#pragma once

#include "framework/processor/MpPluginBase.h"

class SampleOsc2 : public MpBase2 {
public:
    static constexpr int32_t LOOP_ONE_SHOT = 0;
    static constexpr int32_t LOOP_FOREVER = 1;  // also any value other than 0 and 2
    static constexpr int32_t LOOP_UNTIL_RELEASE = 2;

    static constexpr int32_t OSC_IDLE = 0;
    static constexpr int32_t OSC_TO_LOOP_START = 1;  // ping-pong return leg
    static constexpr int32_t OSC_TO_LOOP_END = 2;    // loop leg
    static constexpr int32_t OSC_TO_END = 3;         // playing out to the end index

    SampleOsc2();
    void pinsUpdated() override;
    void processOscillator(int32_t count);
    void processSilence(int32_t count);

private:
    float hostSampleRate() const;
    // Catmull-Rom value at position x; samples outside the data read as 0.0.
    float dataAt(double x) const;
    // The three ways the position moves; each sets voiceState.
    void moveToLoopEnd();
    void moveToLoopStart();
    void moveToEnd();
    // Past the loop end: reflect (ping-pong) or wrap to the loop start.
    void leaveLoopEnd(double overshootPosition);

    MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB> Samples;
    AudioInPin Gate;   // high above 0.0
    AudioInPin Pitch;  // 1.0 = 10 V, one octave per volt
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> DataRateHz;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> StartIndex;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> EndIndex;  // negative: last sample
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> LoopStartIndex;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> LoopEndIndex;  // negative: last sample
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> CrossFade;     // fraction of the loop length
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM> LoopMode;
    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> PingPong;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_ENUM> OnOff;
    AudioOutPin AudioOut;

    const float* samples = nullptr;  // the blob pin's own bytes, refreshed when it changes
    int32_t sampleCount = 0;
    int32_t voiceState = OSC_IDLE;
    double position = 0.0;
    double speed = 0.0;
    float cachedPitchVolts = 0.0f;
    bool speedValid = false;
    double rateRatio = 1.0;  // data rate / host rate
    double startPos = 0.0;
    double endRaw = -1.0;
    double endPos = 0.0;
    double loopStartPos = 0.0;
    double loopEndRaw = -1.0;
    double loopEndPos = 0.0;
    float fadeFraction = 0.0f;
    double fadeRate = 0.0;  // 1 / cross-fade length in samples; 0: no cross-fade
    int32_t loopMode = LOOP_ONE_SHOT;
    bool pingPong = false;
    bool gateWasHigh = false;
    bool releasePending = false;  // the gate fell inside the cross-fade: leave the loop at the wrap
};
