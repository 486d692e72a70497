#include "modules/sampling/playback/AudioPlayer.h"

#include <cstdint>

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/dsp/PlaybackMath.h"

using playback::catmullRom;
using playback::fastExp2;

AudioPlayer::AudioPlayer() {
    registerPin(&Samples);
    registerPin(&Gate);
    registerPin(&Pitch);
    registerPin(&Reverse);
    registerPin(&StartIndex);
    registerPin(&DataRateHz);
    registerPin(&Stop);
    registerPin(&AudioOut);
    registerPin(&PlayPosition);
    // No routine until the first blob or stop value: the pending one stays empty.
}

void AudioPlayer::pinsUpdated() {
    const float hostRate = hostSampleRate();
    if (hostRate != cachedHostRate) {
        cachedHostRate = hostRate;
        // reportInterval = (int)(rate / 30 + 0.5) in float; range-checked before the
        // conversion, and at least 1 so that a report always comes round.
        const float interval = hostRate * (1.0f / POSITION_REPORTS_PER_SECOND) + 0.5f;
        if (!(interval >= 1.0f))
            reportInterval = 1;
        else if (interval < 2147483648.0f)
            reportInterval = static_cast<int32_t>(interval);
        else
            reportInterval = INT32_MAX;
    }

    if (Samples.updated) {
        sampleCount = playback::blobSampleCount(Samples.value.size(), Samples.value.data());
        samples = sampleCount > 0 ? reinterpret_cast<const float*>(Samples.value.data()) : nullptr;
        if (samples) {
            selectBlockRoutine(&AudioPlayer::processPlayback);
            AudioOut.markStreaming(true);
        } else {
            selectBlockRoutine(&AudioPlayer::processSilence);
            AudioOut.markStreaming(false);
        }
    }
    if (StartIndex.updated) startIndex = StartIndex.value < 0 ? 0 : StartIndex.value;
    if (Reverse.updated) reverse = Reverse.value;
    if (DataRateHz.updated) {
        const float dataRate = DataRateHz.value;
        rateRatio = dataRate > 1.0f ? dataRate / hostSampleRate() : 1.0f;
        speedValid = false;
    }
    if (Stop.updated) {
        if (Stop.value) {
            selectBlockRoutine(&AudioPlayer::processSilence);
            AudioOut.markStreaming(false);
            PlayPosition.assignAndSend(static_cast<int32_t>(lastPosition));
        } else {
            if (!samples) return;
            selectBlockRoutine(&AudioPlayer::processPlayback);
            AudioOut.markStreaming(true);
        }
    }
    if (Gate.streamingUpdated && samples && !AudioOut.streaming) AudioOut.markStreaming(true);
}

void AudioPlayer::processPlayback(int32_t count) {
    const int32_t pieceStart = blockPosition;
    if (!samples) {  // not reached: playback is only selected with samples
        processSilence(count);
        return;
    }
    const float* gate = Gate.buffer + pieceStart;
    const float* pitch = Pitch.buffer + pieceStart;
    float* out = AudioOut.buffer + pieceStart;

    const double first = startIndex;
    const double end = sampleCount;
    double pos = position;
    double last = lastPosition;
    double step = speed;
    bool wasHigh = gateWasHigh;
    int32_t counter = reportCounter;

    for (int32_t i = 0; i < count; ++i) {
        const float pitchVolts = pitch[i] * VOLTS_PER_UNIT;
        if (pitchVolts != pitchVolts) {
            step = 0.0;  // a NaN pitch holds the position and is not remembered
            speedValid = false;
        } else if (!speedValid || pitchVolts != cachedPitchVolts) {
            step = playback::limitStep(static_cast<double>(fastExp2(pitchVolts) * rateRatio));
            cachedPitchVolts = pitchVolts;
            speedValid = true;
        }

        const bool high = gate[i] > 0.0f;
        bool played = false;
        if (high) {
            if (!wasHigh) {
                if (sampleCount - 1 > startIndex) {
                    pos = reverse ? static_cast<double>(sampleCount - 1) : first;
                    counter = 0;
                    PlayPosition.assignAndSend(static_cast<int32_t>(pos), pieceStart + i);
                }
                if (!AudioOut.streaming) AudioOut.markStreaming(true, pieceStart + i);
            }
            if (pos >= first && pos < end) {
                out[i] = sampleAtPosition(pos);
                if (++counter >= reportInterval) {
                    counter = 0;
                    PlayPosition.assignAndSend(static_cast<int32_t>(pos), pieceStart + i);
                }
                last = pos;
                pos = reverse ? pos - step : pos + step;
                played = true;
            }
        }
        if (!played) {
            out[i] = 0.0f;
            if (AudioOut.streaming) {
                AudioOut.markStreaming(false, pieceStart + i);
                PlayPosition.assignAndSend(static_cast<int32_t>(last), pieceStart + i);
            }
        }
        wasHigh = high;
    }

    position = pos;
    lastPosition = last;
    speed = step;
    gateWasHigh = wasHigh;
    reportCounter = counter;
}

void AudioPlayer::processSilence(int32_t count) {
    float* out = AudioOut.buffer + blockPosition;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}

float AudioPlayer::hostSampleRate() const {
    float rate = 0.0f;
    if (host) host->querySampleRate(&rate);
    return rate;
}

// Neighbours beyond the data repeat the first or last sample.
float AudioPlayer::sampleAtPosition(double pos) const {
    const auto k = static_cast<int32_t>(pos);
    const auto t = static_cast<float>(pos - k);  // fraction taken in double: exact however long the data
    if (k >= 1 && k + 2 < sampleCount) {         // all four inside the data
        const float* x = samples + k;
        return catmullRom(x[-1], x[0], x[1], x[2], t);
    }
    const int32_t lastIndex = sampleCount - 1;
    const float xm1 = samples[k > 0 ? k - 1 : 0];
    const float x0 = samples[k];
    const float x1 = samples[k + 1 < lastIndex ? k + 1 : lastIndex];
    const float x2 = samples[k + 2 < lastIndex ? k + 2 : lastIndex];
    return catmullRom(xm1, x0, x1, x2, t);
}

namespace {
const int registered = registerProcessor<AudioPlayer>(u"AudioPlayer");
}
