// Audio player: plays the samples of a blob while the gate is high, forwards
// from a start index or backwards from the last sample, at a speed set by the
// pitch input (one octave per volt) and the rate the samples were recorded at.
// Catmull-Rom interpolation between samples; the play position is reported
// about 30 times a second.

#include <cstdint>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/dsp/PlaybackMath.h"
#include "modules/sampling/playback/dsp/SampleReader.h"

namespace {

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

}  // namespace

AudioPlayer::AudioPlayer() {
    registerPin(PIN_SAMPLES, "Samples", &Samples);
    registerPin(PIN_GATE, "Gate", &Gate);
    registerPin(PIN_PITCH, "Pitch", &Pitch);
    registerPin(PIN_REVERSE, "Reverse", &Reverse);
    registerPin(PIN_START_INDEX, "StartIndex", &StartIndex);
    registerPin(PIN_DATA_RATE_HZ, "DataRateHz", &DataRateHz);
    registerPin(PIN_STOP, "Stop", &Stop);
    registerPin(PIN_AUDIO_OUT, "AudioOut", &AudioOut);
    registerPin(PIN_PLAY_POSITION, "PlayPosition", &PlayPosition);
    // No routine until the first blob or stop value: the pending one stays empty.
}

void AudioPlayer::pinsUpdated() {
    const float hostRate = kit::sampleRateHz(*this);
    if (hostRate != cachedHostRate) {
        cachedHostRate = hostRate;
        // reportInterval = (int)(rate / 30 + 0.5) in float, at least 1 so that a report always comes round.
        reportInterval = kit::clampToInt(hostRate * (1.0f / POSITION_REPORTS_PER_SECOND) + 0.5f, 1, INT32_MAX);
    }
    if (Samples.updated) {
        sampleCount = playback::blobSampleCount(Samples.value.size(), Samples.value.data());
        samples = sampleCount > 0 ? reinterpret_cast<const float*>(Samples.value.data()) : nullptr;
        choosePlayback(samples != nullptr);
        AudioOut.markStreaming(samples != nullptr);
    }
    if (StartIndex.updated) startIndex = StartIndex.value < 0 ? 0 : StartIndex.value;
    if (Reverse.updated) reverse = Reverse.value;
    if (DataRateHz.updated) {
        const float dataRate = DataRateHz.value;
        rateRatio = dataRate > 1.0f ? dataRate / kit::sampleRateHz(*this) : 1.0f;
        speed.invalidate();
    }
    if (Stop.updated) {
        if (Stop.value) {
            choosePlayback(false);
            AudioOut.markStreaming(false);
            PlayPosition.assignAndSend(static_cast<int32_t>(lastPosition));
        } else {
            if (!samples) return;
            choosePlayback(true);
            AudioOut.markStreaming(true);
        }
    }
    if (Gate.streamingUpdated && samples && !AudioOut.streaming) AudioOut.markStreaming(true);
    if (playing) choosePlayback(true);  // the direction or the pitch's streaming may have changed
}

template <bool REVERSE, bool PITCH_STREAMS>
void AudioPlayer::processPlayback(int32_t count) {
    const int32_t pieceStart = blockPosition;
    const float* gate = Gate.buffer + pieceStart;
    const float* pitch = Pitch.buffer + pieceStart;
    float* out = AudioOut.buffer + pieceStart;
    const double first = startIndex;
    const double end = sampleCount;
    double pos = position;
    double last = lastPosition;
    playback::PitchSpeed step = speed;
    bool wasHigh = gateWasHigh;
    int32_t counter = reportCounter;
    playback::forEachPitchedSample<PITCH_STREAMS>(pitch, count, VOLTS_PER_UNIT, rateRatio, step, [&](int32_t i) {
        const bool high = gate[i] > 0.0f;
        if (high && !wasHigh) {
            if (sampleCount - 1 > startIndex) {
                pos = REVERSE ? static_cast<double>(sampleCount - 1) : first;
                counter = 0;
                PlayPosition.assignAndSend(static_cast<int32_t>(pos), pieceStart + i);
            }
            if (!AudioOut.streaming) AudioOut.markStreaming(true, pieceStart + i);
        }
        if (high && pos >= first && pos < end) {
            out[i] = playback::readHeldEdges(samples, sampleCount, pos);
            if (++counter >= reportInterval) {
                counter = 0;
                PlayPosition.assignAndSend(static_cast<int32_t>(pos), pieceStart + i);
            }
            last = pos;
            pos = REVERSE ? pos - step.speed : pos + step.speed;
        } else {
            out[i] = 0.0f;
            if (AudioOut.streaming) {
                AudioOut.markStreaming(false, pieceStart + i);
                PlayPosition.assignAndSend(static_cast<int32_t>(last), pieceStart + i);
            }
        }
        wasHigh = high;
    });

    position = pos;
    lastPosition = last;
    speed = step;
    gateWasHigh = wasHigh;
    reportCounter = counter;
}

void AudioPlayer::processSilence(int32_t count) { kit::fillConstant(AudioOut.buffer + blockPosition, count, 0.0f); }

void AudioPlayer::choosePlayback(bool play) {
    playing = play;
    if (!play) return selectBlockRoutine(&AudioPlayer::processSilence);
    if (reverse)
        selectBlockRoutine(Pitch.streaming ? &AudioPlayer::processPlayback<true, true>
                                           : &AudioPlayer::processPlayback<true, false>);
    else
        selectBlockRoutine(Pitch.streaming ? &AudioPlayer::processPlayback<false, true>
                                           : &AudioPlayer::processPlayback<false, false>);
}

namespace {
const int registered = registerProcessor<AudioPlayer>(u"AudioPlayer");
}
