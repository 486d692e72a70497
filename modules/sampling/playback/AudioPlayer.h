// Audio player: plays the samples of a blob while the gate is high, forwards
// from a start index or backwards from the last sample, at a speed set by the
// pitch input (one octave per volt) and the rate the samples were recorded at.
// Catmull-Rom interpolation between samples; the play position is reported
// about 30 times a second.
#pragma once

#include "framework/processor/MpPluginBase.h"

class AudioPlayer : public MpBase2 {
public:
    static constexpr float POSITION_REPORTS_PER_SECOND = 30.0f;

    AudioPlayer();
    void pinsUpdated() override;
    void processPlayback(int32_t count);
    void processSilence(int32_t count);

private:
    float hostSampleRate() const;
    // Output sample for the read position pos, which lies in [0, sampleCount).
    float sampleAtPosition(double pos) const;

    MpControlPin<MpBlob, mp::DIRECTION_IN, mp::DATATYPE_BLOB> Samples;
    AudioInPin Gate;   // high above 0.0
    AudioInPin Pitch;  // 1.0 = 10 V, one octave per volt, 0 V plays unchanged
    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> Reverse;
    MpControlPin<int32_t, mp::DIRECTION_IN, mp::DATATYPE_INT> StartIndex;
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> DataRateHz;
    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> Stop;
    AudioOutPin AudioOut;
    MpControlPin<int32_t, mp::DIRECTION_OUT, mp::DATATYPE_INT> PlayPosition;

    const float* samples = nullptr;  // the blob pin's own bytes, refreshed when it changes
    int32_t sampleCount = 0;
    int32_t startIndex = 0;
    bool reverse = false;
    float rateRatio = 1.0f;  // data rate / host rate
    float cachedHostRate = 0.0f;
    int32_t reportInterval = 0;  // samples between position reports
    double position = 0.0;       // read position in samples
    double lastPosition = 0.0;   // position of the last sample played
    double speed = 0.0;          // samples advanced per output sample
    float cachedPitchVolts = 0.0f;
    bool speedValid = false;
    bool gateWasHigh = false;
    int32_t reportCounter = 0;
};
