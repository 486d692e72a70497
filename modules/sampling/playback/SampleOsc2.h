// Sample oscillator: plays the samples of a blob as a gated voice. A rising
// gate starts at the start index and plays towards the end index (one-shot),
// or towards the loop end and then loops, forever or until the gate falls.
// Loops wrap (optionally cross-fading their end into the material before the
// loop start) or ping-pong; any region may run backwards (end below start).
// Speed from pitch and data rate as in the audio player.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "modules/sampling/playback/dsp/LoopVoice.h"
#include "modules/sampling/playback/dsp/SampleReader.h"

class SampleOsc2 : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_SAMPLES,
        PIN_GATE,
        PIN_PITCH,
        PIN_DATA_RATE_HZ,
        PIN_START_INDEX,
        PIN_END_INDEX,
        PIN_LOOP_START_INDEX,
        PIN_LOOP_END_INDEX,
        PIN_CROSS_FADE,
        PIN_LOOP_MODE,
        PIN_PING_PONG,
        PIN_ON_OFF,
        PIN_AUDIO_OUT,
        PIN_COUNT
    };

    static constexpr int32_t LOOP_ONE_SHOT = 0;
    static constexpr int32_t LOOP_FOREVER = 1;  // also any value other than 0 and 2
    static constexpr int32_t LOOP_UNTIL_RELEASE = 2;

    SampleOsc2();
    void pinsUpdated() override;
    // One routine per loop mode (0, 1 or 2), loop kind and pitch that streams or not.
    template <int32_t MODE, playback::LoopKind KIND, bool PITCH_STREAMS>
    void processOscillator(int32_t count);
    void processSilence(int32_t count);

private:
    using Routine = void (SampleOsc2::*)(int32_t);
    static constexpr int32_t KINDS = 3;
    template <size_t... I>
    static constexpr std::array<Routine, sizeof...(I)> routineTable(std::index_sequence<I...>) {
        return {&SampleOsc2::processOscillator<static_cast<int32_t>(I / (2 * KINDS)),
                                               static_cast<playback::LoopKind>((I / 2) % KINDS), (I % 2) != 0>...};
    }

    // Start, end, loop points and cross-fade from the index pins.
    void readRegion(bool newSamples);
    void chooseRoutine();

    kit::BlobInPin Samples;
    AudioInPin Gate;   // high above 0.0
    AudioInPin Pitch;  // 1.0 = 10 V, one octave per volt
    kit::FloatInPin DataRateHz;
    kit::IntInPin StartIndex;
    kit::IntInPin EndIndex;  // negative: last sample
    kit::IntInPin LoopStartIndex;
    kit::IntInPin LoopEndIndex;  // negative: last sample
    kit::FloatInPin CrossFade;   // fraction of the loop length
    kit::ListInPin LoopMode;
    kit::BoolInPin PingPong;
    kit::ListInPin OnOff;
    AudioOutPin AudioOut;

    const float* samples = nullptr;  // the blob pin's own bytes, refreshed when it changes
    int32_t sampleCount = 0;
    playback::LoopVoice voice;
    playback::PitchSpeed pitchSpeed;
    playback::LoopRegion region;
    double rateRatio = 1.0;  // data rate / host rate
    double endRaw = -1.0;
    double loopEndRaw = -1.0;
    float fadeFraction = 0.0f;
    int32_t loopMode = LOOP_ONE_SHOT;
    bool pingPong = false;
    bool gateWasHigh = false;
};
