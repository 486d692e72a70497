#include "modules/sampling/playback/SampleOsc2.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/dsp/PlaybackMath.h"

using playback::catmullRom;
using playback::fastExp2;

SampleOsc2::SampleOsc2() {
    registerPin(&Samples);
    registerPin(&Gate);
    registerPin(&Pitch);
    registerPin(&DataRateHz);
    registerPin(&StartIndex);
    registerPin(&EndIndex);
    registerPin(&LoopStartIndex);
    registerPin(&LoopEndIndex);
    registerPin(&CrossFade);
    registerPin(&LoopMode);
    registerPin(&PingPong);
    registerPin(&OnOff);
    registerPin(&AudioOut);
    selectBlockRoutine(&SampleOsc2::processSilence);
}

void SampleOsc2::pinsUpdated() {
    if (OnOff.updated) {
        voiceState = OSC_IDLE;
        if (OnOff.value == 0) {
            selectBlockRoutine(&SampleOsc2::processSilence);
            AudioOut.markStreaming(false);
        } else if (samples) {
            selectBlockRoutine(&SampleOsc2::processOscillator);
        }
    }

    bool newSamples = false;
    if (Samples.updated) {
        voiceState = OSC_IDLE;
        sampleCount = playback::blobSampleCount(Samples.value.size(), Samples.value.data());
        if (sampleCount > 0) {
            samples = reinterpret_cast<const float*>(Samples.value.data());
            newSamples = true;
            if (OnOff.value != 0) selectBlockRoutine(&SampleOsc2::processOscillator);
        } else {
            samples = nullptr;
            selectBlockRoutine(&SampleOsc2::processSilence);
            AudioOut.markStreaming(false);
        }
    }

    if (DataRateHz.updated) {
        const double dataRate = DataRateHz.value;
        rateRatio = dataRate > 0.0 ? dataRate / static_cast<double>(hostSampleRate()) : 1.0;
        speedValid = false;
    }
    if (StartIndex.updated) startPos = StartIndex.value < 0 ? 0.0 : StartIndex.value;
    if (EndIndex.updated) endRaw = EndIndex.value;
    if (LoopStartIndex.updated) loopStartPos = LoopStartIndex.value < 0 ? 0.0 : LoopStartIndex.value;
    if (LoopEndIndex.updated) loopEndRaw = LoopEndIndex.value;
    if (CrossFade.updated) {
        const float f = CrossFade.value;
        fadeFraction = !(f >= 0.0f) ? 0.0f : (f > 1.0f ? 1.0f : f);
    }
    if (LoopMode.updated) loopMode = LoopMode.value;
    if (PingPong.updated) pingPong = PingPong.value;

    if (Gate.streamingUpdated && OnOff.value != 0 && samples && !AudioOut.streaming) AudioOut.markStreaming(true);

    if (samples) {
        const double lastIndex = sampleCount - 1;
        if (EndIndex.updated || newSamples) endPos = endRaw < 0.0 ? lastIndex : endRaw;
        if (LoopEndIndex.updated || newSamples) loopEndPos = loopEndRaw < 0.0 ? lastIndex : loopEndRaw;
    }
    // A new blob alone keeps the cross-fade rate of the previous loop.
    if (LoopStartIndex.updated || LoopEndIndex.updated || CrossFade.updated) {
        const double fadeSamples = std::fabs(loopStartPos - loopEndPos) * fadeFraction;
        fadeRate = fadeSamples > 0.0 ? 1.0 / fadeSamples : fadeSamples;
    }
}

void SampleOsc2::processOscillator(int32_t count) {
    const int32_t pieceStart = blockPosition;
    const float* gate = Gate.buffer + pieceStart;
    const float* pitch = Pitch.buffer + pieceStart;
    float* out = AudioOut.buffer + pieceStart;

    for (int32_t i = 0; i < count; ++i) {
        const float pitchVolts = pitch[i] * VOLTS_PER_UNIT;
        if (pitchVolts != pitchVolts) {
            speed = 0.0;  // a NaN pitch holds the position and is not remembered
            speedValid = false;
        } else if (!speedValid || pitchVolts != cachedPitchVolts) {
            speed = playback::limitStep(static_cast<double>(fastExp2(pitchVolts)) * rateRatio);
            cachedPitchVolts = pitchVolts;
            speedValid = true;
        }

        const bool high = gate[i] > 0.0f;
        if (high && sampleCount > 0 && !gateWasHigh) {
            voiceState = loopMode == LOOP_ONE_SHOT ? OSC_TO_END : OSC_TO_LOOP_END;
            releasePending = false;
            position = startPos;
            // Every note reports its output streaming, not only the first.
            if (!AudioOut.streaming) AudioOut.markStreaming(true, pieceStart + i);
        }

        float y = 0.0f;
        if (voiceState != OSC_IDLE) {
            y = dataAt(position);
            const bool released = loopMode == LOOP_UNTIL_RELEASE && !high && gateWasHigh;
            if (!pingPong && loopMode != LOOP_ONE_SHOT && fadeRate > 0.0 && voiceState == OSC_TO_LOOP_END) {
                // Approaching the loop end, blend in the material the same distance
                // before the loop start, reaching it fully at the loop end, so the
                // wrap continues without a jump:
                //   w = 1 - |P - LE| / fade length,  y = w * data(partner) + (1 - w) * y
                float w = static_cast<float>(1.0 - std::fabs(position - loopEndPos) * fadeRate);
                if (!(w > 0.0f)) {
                    w = 0.0f;
                } else {
                    const double loopLength = std::fabs(loopStartPos - loopEndPos);
                    double partner = loopStartPos;  // at the loop end itself: the point the wrap continues from
                    if (loopEndPos > position)
                        partner = position - loopLength;
                    else if (loopEndPos < position)
                        partner = position + loopLength;
                    y = dataAt(partner) * w + (1.0f - w) * y;
                }
                if (released && w > 0.0f) releasePending = true;  // finish this pass, then play out
                if (released && !(w > 0.0f))
                    moveToEnd();
                else
                    moveToLoopEnd();
            } else if (released) {
                moveToEnd();
            } else if (voiceState == OSC_TO_LOOP_END) {
                moveToLoopEnd();
            } else if (voiceState == OSC_TO_LOOP_START) {
                moveToLoopStart();
            } else {
                moveToEnd();
            }
        }
        out[i] = y;
        gateWasHigh = high;
    }

    if (voiceState == OSC_IDLE && AudioOut.streaming) AudioOut.markStreaming(false, pieceStart + count);
}

void SampleOsc2::processSilence(int32_t count) {
    float* out = AudioOut.buffer + blockPosition;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}

void SampleOsc2::leaveLoopEnd(double overshootPosition) {
    if (pingPong) {
        position = 2.0 * loopEndPos - overshootPosition;
        voiceState = OSC_TO_LOOP_START;
    } else {
        position = overshootPosition + loopStartPos - loopEndPos;
        voiceState = releasePending ? OSC_TO_END : OSC_TO_LOOP_END;
    }
}

void SampleOsc2::moveToLoopEnd() {
    const double loopStart = loopStartPos;
    const double loopEnd = loopEndPos;
    const double p = position;
    if (loopEnd > p) {
        const double next = p + speed;
        if (next > loopEnd)
            leaveLoopEnd(next);
        else
            position = next;
    } else if (loopEnd < p) {
        const double next = p - speed;
        if (next < loopEnd)
            leaveLoopEnd(next);
        else
            position = next;
    } else if (pingPong) {
        voiceState = OSC_TO_LOOP_START;
        if (loopStart > p)
            position = p + speed;
        else if (loopStart < p)
            position = p - speed;
    } else {
        // The loop end stands for the loop start: continue one step past it.
        if (loopStart > loopEnd)
            position = loopStart - speed;
        else if (loopStart < loopEnd)
            position = loopStart + speed;
        voiceState = releasePending ? OSC_TO_END : OSC_TO_LOOP_END;
    }
}

void SampleOsc2::moveToLoopStart() {
    const double loopStart = loopStartPos;
    const double loopEnd = loopEndPos;
    double p = position;
    if (loopStart > p) {
        p += speed;
        if (p > loopStart) {
            if (loopStart >= loopEnd) p = 2.0 * loopStart - p;
            voiceState = OSC_TO_LOOP_END;
        }
    } else if (loopStart < p) {
        p -= speed;
        if (p < loopStart) {
            if (loopEnd >= loopStart) p = 2.0 * loopStart - p;
            voiceState = OSC_TO_LOOP_END;
        }
    } else {
        if (loopEnd > p)
            p += speed;
        else if (loopEnd < p)
            p -= speed;
        voiceState = OSC_TO_LOOP_END;
    }
    position = p;
}

void SampleOsc2::moveToEnd() {
    const double end = endPos;
    double p = position;
    if (end > p) {
        p += speed;
        voiceState = p > end ? OSC_IDLE : OSC_TO_END;
    } else if (end < p) {
        p -= speed;
        voiceState = p < end ? OSC_IDLE : OSC_TO_END;
    } else {
        voiceState = OSC_IDLE;
    }
    position = p;
}

float SampleOsc2::hostSampleRate() const {
    float rate = 0.0f;
    if (host) host->querySampleRate(&rate);
    return rate;
}

float SampleOsc2::dataAt(double x) const {
    // Outside (-3, sampleCount + 1) all four neighbours lie outside the data;
    // the test also keeps the conversion below in range (and rejects NaN).
    if (!(x > -3.0 && x < static_cast<double>(sampleCount) + 1.0)) return 0.0f;
    const auto k = static_cast<int32_t>(x);    // toward zero
    const auto t = static_cast<float>(x - k);  // fraction taken in double: exact however long the data
    if (k >= 1 && k + 2 < sampleCount) {       // all four inside the data
        const float* x = samples + k;
        return catmullRom(x[-1], x[0], x[1], x[2], t);
    }
    const auto at = [this](int32_t j) { return j >= 0 && j < sampleCount ? samples[j] : 0.0f; };
    return catmullRom(at(k - 1), at(k), at(k + 1), at(k + 2), t);
}

namespace {
const int registered = registerProcessor<SampleOsc2>(u"SampleOsc2");
}
