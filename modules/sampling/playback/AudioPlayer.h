// Audio player: plays the samples of a blob while the gate is high, forwards
// from a start index or backwards from the last sample, at a speed set by the
// pitch input (one octave per volt) and the rate the samples were recorded at.
// Catmull-Rom interpolation between samples; the play position is reported
// about 30 times a second.
#pragma once

#include "framework/processor/ModuleKit.h"
#include "modules/sampling/playback/dsp/SampleReader.h"

class AudioPlayer : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_SAMPLES,
        PIN_GATE,
        PIN_PITCH,
        PIN_REVERSE,
        PIN_START_INDEX,
        PIN_DATA_RATE_HZ,
        PIN_STOP,
        PIN_AUDIO_OUT,
        PIN_PLAY_POSITION,
        PIN_COUNT
    };

    static constexpr float POSITION_REPORTS_PER_SECOND = 30.0f;

    AudioPlayer();
    void pinsUpdated() override;
    // One routine per direction and pitch that streams or not.
    template <bool REVERSE, bool PITCH_STREAMS>
    void processPlayback(int32_t count);
    void processSilence(int32_t count);

private:
    // Playback, or silence with the output reported still; the variant of
    // playback follows the direction and the pitch input.
    void choosePlayback(bool play);

    kit::BlobInPin Samples;
    AudioInPin Gate;   // high above 0.0
    AudioInPin Pitch;  // 1.0 = 10 V, one octave per volt, 0 V plays unchanged
    kit::BoolInPin Reverse;
    kit::IntInPin StartIndex;
    kit::FloatInPin DataRateHz;
    kit::BoolInPin Stop;
    AudioOutPin AudioOut;
    kit::IntOutPin PlayPosition;

    const float* samples = nullptr;  // the blob pin's own bytes, refreshed when it changes
    int32_t sampleCount = 0;
    int32_t startIndex = 0;
    bool reverse = false;
    bool playing = false;    // playback selected (no routine at all before the first blob or stop value)
    float rateRatio = 1.0f;  // data rate / host rate
    float cachedHostRate = 0.0f;
    int32_t reportInterval = 0;  // samples between position reports
    double position = 0.0;       // read position in samples
    double lastPosition = 0.0;   // position of the last sample played
    playback::PitchSpeed speed;  // samples advanced per output sample
    bool gateWasHigh = false;
    int32_t reportCounter = 0;
};
