// Sample oscillator: plays the samples of a blob as a gated voice. A rising
// gate starts at the start index and plays towards the end index (one-shot),
// or towards the loop end and then loops, forever or until the gate falls.
// Loops wrap (optionally cross-fading their end into the material before the
// loop start) or ping-pong; any region may run backwards (end below start).
// Speed from pitch and data rate as in the audio player.

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/dsp/LoopVoice.h"
#include "modules/sampling/playback/dsp/PlaybackMath.h"
#include "modules/sampling/playback/dsp/SampleReader.h"

namespace {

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

}  // namespace

using playback::LoopKind;
using playback::LoopVoice;

SampleOsc2::SampleOsc2() {
    registerPin(PIN_SAMPLES, "Samples", &Samples);
    registerPin(PIN_GATE, "Gate", &Gate);
    registerPin(PIN_PITCH, "Pitch", &Pitch);
    registerPin(PIN_DATA_RATE_HZ, "DataRateHz", &DataRateHz);
    registerPin(PIN_START_INDEX, "StartIndex", &StartIndex);
    registerPin(PIN_END_INDEX, "EndIndex", &EndIndex);
    registerPin(PIN_LOOP_START_INDEX, "LoopStartIndex", &LoopStartIndex);
    registerPin(PIN_LOOP_END_INDEX, "LoopEndIndex", &LoopEndIndex);
    registerPin(PIN_CROSS_FADE, "CrossFade", &CrossFade);
    registerPin(PIN_LOOP_MODE, "LoopMode", &LoopMode);
    registerPin(PIN_PING_PONG, "PingPong", &PingPong);
    registerPin(PIN_ON_OFF, "OnOff", &OnOff);
    registerPin(PIN_AUDIO_OUT, "AudioOut", &AudioOut);
    selectBlockRoutine(&SampleOsc2::processSilence);
}

void SampleOsc2::pinsUpdated() {
    if (OnOff.updated) {
        voice.reset();
        if (OnOff.value == 0) AudioOut.markStreaming(false);
    }
    bool newSamples = false;
    if (Samples.updated) {
        voice.reset();
        sampleCount = playback::blobSampleCount(Samples.value.size(), Samples.value.data());
        if (sampleCount > 0) {
            samples = reinterpret_cast<const float*>(Samples.value.data());
            newSamples = true;
        } else {
            samples = nullptr;
            AudioOut.markStreaming(false);
        }
    }
    if (DataRateHz.updated) {
        const double dataRate = DataRateHz.value;
        rateRatio = dataRate > 0.0 ? dataRate / static_cast<double>(kit::sampleRateHz(*this)) : 1.0;
        pitchSpeed.invalidate();
    }
    if (LoopMode.updated) loopMode = LoopMode.value;
    if (PingPong.updated) pingPong = PingPong.value;
    if (Gate.streamingUpdated && OnOff.value != 0 && samples && !AudioOut.streaming) AudioOut.markStreaming(true);
    readRegion(newSamples);
    chooseRoutine();
}

template <int32_t MODE, LoopKind KIND, bool PITCH_STREAMS>
void SampleOsc2::processOscillator(int32_t count) {
    const int32_t pieceStart = blockPosition;
    const float* gate = Gate.buffer + pieceStart;
    const float* pitch = Pitch.buffer + pieceStart;
    float* out = AudioOut.buffer + pieceStart;
    const playback::LoopRegion r = region;
    playback::PitchSpeed speed = pitchSpeed;
    LoopVoice v = voice;
    bool wasHigh = gateWasHigh;
    playback::forEachPitchedSample<PITCH_STREAMS>(pitch, count, VOLTS_PER_UNIT, rateRatio, speed, [&](int32_t i) {
        const bool high = gate[i] > 0.0f;
        if (high && sampleCount > 0 && !wasHigh) {
            v.start(r, MODE != LOOP_ONE_SHOT);
            // Every note reports its output streaming, not only the first.
            if (!AudioOut.streaming) AudioOut.markStreaming(true, pieceStart + i);
        }
        float y = 0.0f;
        if (v.state != LoopVoice::IDLE) {
            const bool released = MODE == LOOP_UNTIL_RELEASE && !high && wasHigh;
            y = v.step<KIND>(samples, sampleCount, r, speed.speed, released);
        }
        out[i] = y;
        wasHigh = high;
    });

    pitchSpeed = speed;
    voice = v;
    gateWasHigh = wasHigh;
    if (v.state == LoopVoice::IDLE && AudioOut.streaming) AudioOut.markStreaming(false, pieceStart + count);
}

void SampleOsc2::processSilence(int32_t count) { kit::fillConstant(AudioOut.buffer + blockPosition, count, 0.0f); }

void SampleOsc2::readRegion(bool newSamples) {
    if (StartIndex.updated) region.startPos = StartIndex.value < 0 ? 0.0 : StartIndex.value;
    if (EndIndex.updated) endRaw = EndIndex.value;
    if (LoopStartIndex.updated) region.loopStartPos = LoopStartIndex.value < 0 ? 0.0 : LoopStartIndex.value;
    if (LoopEndIndex.updated) loopEndRaw = LoopEndIndex.value;
    if (CrossFade.updated) {
        const float f = CrossFade.value;
        fadeFraction = !(f >= 0.0f) ? 0.0f : (f > 1.0f ? 1.0f : f);
    }
    if (samples) {
        const double lastIndex = sampleCount - 1;
        if (EndIndex.updated || newSamples) region.endPos = endRaw < 0.0 ? lastIndex : endRaw;
        if (LoopEndIndex.updated || newSamples) region.loopEndPos = loopEndRaw < 0.0 ? lastIndex : loopEndRaw;
    }
    // A new blob alone keeps the cross-fade rate of the previous loop.
    if (LoopStartIndex.updated || LoopEndIndex.updated || CrossFade.updated) {
        const double fadeSamples = std::fabs(region.loopStartPos - region.loopEndPos) * fadeFraction;
        region.fadeRate = fadeSamples > 0.0 ? 1.0 / fadeSamples : fadeSamples;
    }
}

// The oscillator plays while on and holding samples.
void SampleOsc2::chooseRoutine() {
    if (OnOff.value == 0 || !samples) return selectBlockRoutine(&SampleOsc2::processSilence);
    static constexpr auto ROUTINES = routineTable(std::make_index_sequence<3 * KINDS * 2>());
    const int32_t mode = loopMode == LOOP_ONE_SHOT ? 0 : (loopMode == LOOP_UNTIL_RELEASE ? 2 : 1);
    LoopKind kind = LoopKind::Wrap;
    if (pingPong)
        kind = LoopKind::PingPong;
    else if (mode != LOOP_ONE_SHOT && region.fadeRate > 0.0)
        kind = LoopKind::WrapWithFade;
    const auto variant =
        static_cast<size_t>(mode * 2 * KINDS + static_cast<int32_t>(kind) * 2 + (Pitch.streaming ? 1 : 0));
    selectBlockRoutine(ROUTINES[variant]);
}

namespace {
const int registered = registerProcessor<SampleOsc2>(u"SampleOsc2");
}
