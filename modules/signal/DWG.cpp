#include "modules/signal/DWG.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"
#include "modules/signal/SharedTable.h"

using namespace signal_tool;

DWG::DWG() {
    registerPin(&Active);
    registerPin(&Excitation);
    registerPin(&Pitch);
    registerPin(&PitchMode);
    registerPin(&Crossfade);
    registerPin(&Gate);
    registerPin(&Feedback);
    registerPin(&Release);
    registerPin(&FeedbackScaling);
    registerPin(&Damping);
    registerPin(&PitchCorrection);
    registerPin(&SecondLine);
    registerPin(&DcBlockAmount);
    registerPin(&Clear);
    registerPin(&Out);
    selectBlockRoutine(&DWG::processString);
}

int32_t DWG::prepare() {
    const float rate = sampleRateHz(*this);
    pitchCorrection = obtainSharedTable<float>(*this, u"VORNA DWG PCORR TABLE", ANY_SAMPLE_RATE, WaveguideTables::SIZE,
                                               &WaveguideTables::fillPitchCorrection);
    feedbackScaling =
        obtainSharedTable<float>(*this, u"VORNA DWG FBSCAL TABLE", rate, WaveguideTables::SIZE,
                                 [rate](float* table) { WaveguideTables::fillFeedbackScaling(table, rate); });
    return MpBase2::prepare();
}

void DWG::clearLines() {
    fillConstant(line, LINE_SAMPLES, 0.0f);
    fillConstant(excitationLine, LINE_SAMPLES, 0.0f);
    loopFilterState = 0.0f;
    readState = 0.0f;
    targetReadState = 0.0f;
    excitationReadState = 0.0f;
    targetExcitationReadState = 0.0f;
    dcOut = 0.0f;
    dcIn = 0.0f;
}

void DWG::pinsUpdated() {
    if (Active.updated) {
        if (Active.value) {
            selectBlockRoutine(&DWG::processString);
            Out.markStreaming(true, -1);
        } else {
            // Delays, coefficients, read indices, gate level and counters stay.
            clearLines();
            writeIndex = 0;
            Out.markStreaming(false, -1);
            selectBlockRoutine(&DWG::generateSilence);
        }
    }
    if (Excitation.streamingUpdated && Active.value) {
        selectBlockRoutine(&DWG::processString);
        Out.markStreaming(true, -1);
    }
    if (Release.updated) {
        // 0 .. 10 V; the fall per sample runs from 1 (0 V) down to 2^-24 (10 V).
        float x = 0.1f * Release.value;
        if (!(x > 0.0f)) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        releaseStep = std::exp2f(-24.0f * std::sqrt(x));
    }
    if (DcBlockAmount.updated) {
        // exp(-amount / g^2): the blocker's pole moves closer to 1 for long loops.
        const float amount = DcBlockAmount.value;
        double g[WaveguideTables::SIDE];
        WaveguideTables::loopDelays(g);
        for (int32_t j = 0; j < WaveguideTables::SIDE; ++j)
            dcCoefficients[j] =
                amount < 0.0f ? 1.0f : static_cast<float>(std::exp(-static_cast<double>(amount) / (g[j] * g[j])));
    }
    if (Clear.updated && Clear.value == 1.0f && Out.streaming) clearLines();
}

void DWG::processString(int32_t count) {
    const float w = 0.001f * sampleRateHz(*this);  // samples per ms
    const float* excitation = Excitation.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    const float* feedback = Feedback.buffer + blockPosition;
    const float* gate = Gate.buffer + blockPosition;
    const float* damping = Damping.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    const bool byFrequency = PitchMode.value == 1;
    const bool crossfadeOn = Crossfade.value;
    const bool secondLine = SecondLine.value;
    const float* correction = PitchCorrection.value ? pitchCorrection : nullptr;
    const float* scaling = FeedbackScaling.value ? feedbackScaling : nullptr;
    const bool dcBlock = DcBlockAmount.value > 0.0f;
    const float release = releaseStep;

    float* loop = line;
    float* excitationOnly = excitationLine;
    float filterState = loopFilterState;
    float gateEnvelope = gateLevel;
    int32_t wi = writeIndex;
    int32_t quiet = quietCount;
    for (int32_t i = 0; i < count; ++i) {
        float G = pitch[i] * VOLTS_PER_UNIT;
        float x = excitation[i];
        const float A = feedback[i];
        float C = damping[i];

        // Loop lowpass coefficient from the damping, 0 .. 1.
        if (!(C > 0.0f)) C = 0.0f;
        if (C > 1.0f) C = 1.0f;
        const float E = (w * C) / (C * (w - 48.0f) + 48.0f);

        float F = A < -1.0f ? -1.0f : (A > 1.0f ? 1.0f : A);

        if (byFrequency) G = w / G;
        if (!(G >= 1.0f)) G = 1.0f;  // NaN too
        if (G > 5000.0f) G = 5000.0f;
        const float column = WaveguideTables::column(G);
        if (correction != nullptr) {
            G = WaveguideTables::lookup(correction, 1023.0f * E, column);
            if (!(G >= 1.0f)) G = 1.0f;
            if (G > 5000.0f) G = 5000.0f;
        }
        if (scaling != nullptr) {
            const float K = WaveguideTables::lookup(scaling, 1023.0f * std::fabs(F), WaveguideTables::column(G));
            F = F < 0.0f ? -K : K;
        }
        if (dcBlock && F > 0.0f) {
            // y = x - x[n-1] + c y[n-1] on the excitation.
            const float at = WaveguideTables::clampIndex(WaveguideTables::column(G));
            const int32_t j = static_cast<int32_t>(at);
            const float c = WaveguideTables::interpolateRow(dcCoefficients, j, at - static_cast<float>(j));
            const float y = (x - dcIn) + c * dcOut;
            dcIn = x;
            dcOut = y;
            x = y;
        }

        // Gate envelope: rises by 0.005 per sample, falls by releaseStep.
        if (gate[i] != 0.0f) {
            if (1.0f - gateEnvelope >= GATE_RISE_STEP) {
                gateEnvelope += GATE_RISE_STEP;
                F = F * gateEnvelope;
            } else {
                gateEnvelope = 1.0f;
            }
        } else if (gateEnvelope >= release) {
            gateEnvelope -= release;
            F = F * gateEnvelope;
        } else {
            F = F * 0.0f;
            gateEnvelope = 0.0f;
        }

        float y;
        float x2 = 0.0f;
        if (crossfadeLeft == 0) {
            if (crossfadeOn && std::fabs(G - currentDelay) > 0.1f) {
                // Start a crossfade to G; this sample still reads the current delay.
                targetDelay = G;
                const int32_t n = static_cast<int32_t>(G);
                targetReadIndex = Ring::tapIndex(wi, n);
                const float f = G - static_cast<float>(n);
                targetReadCoefficient = (1.0f - f) / (1.0f + f);
                targetReadState = 0.0f;
                crossfadeLeft = CROSSFADE_SAMPLES;
                G = currentDelay;
            }
            const int32_t n = static_cast<int32_t>(G);
            readIndex = Ring::tapIndex(wi, n);
            const float f = G - static_cast<float>(n);
            readCoefficient = (1.0f - f) / (1.0f + f);
            y = readLine(loop, readIndex, readCoefficient, readState);
            if (secondLine) x2 = readLine(excitationOnly, readIndex, readCoefficient, excitationReadState);
            currentDelay = G;
        } else {
            // Smoothstep from the current read (s = 1) to the target (s = 0).
            const float k = 0.02f * static_cast<float>(crossfadeLeft);
            const float s = (3.0f - 2.0f * k) * (k * k);
            readIndex = Ring::nextIndex(readIndex);
            targetReadIndex = Ring::nextIndex(targetReadIndex);
            const float yc = readLine(loop, readIndex, readCoefficient, readState);
            const float yt = readLine(loop, targetReadIndex, targetReadCoefficient, targetReadState);
            y = s * yc + (1.0f - s) * yt;
            if (secondLine) {
                const float xc = readLine(excitationOnly, readIndex, readCoefficient, excitationReadState);
                const float xt =
                    readLine(excitationOnly, targetReadIndex, targetReadCoefficient, targetExcitationReadState);
                x2 = s * xc + (1.0f - s) * xt;
            }
            if (--crossfadeLeft == 0) {
                currentDelay = targetDelay;
                readState = targetReadState;
                excitationReadState = targetExcitationReadState;
            }
        }

        const float o = secondLine ? y - 0.5f * x2 : y;
        out[i] = o;
        if (std::fabs(o) < QUIET_LEVEL) {
            if (quiet < LINE_SAMPLES) ++quiet;
        } else {
            quiet = 0;
        }
        excitationOnly[wi] = x;
        if (F != 0.0f) {
            if (E != 0.0f) {
                y = y + E * (filterState - y);
                filterState = y;
            }
            x = x + F * y;
        }
        loop[wi] = x;
        wi = Ring::nextIndex(wi);
    }
    loopFilterState = filterState;
    gateLevel = gateEnvelope;
    writeIndex = wi;
    quietCount = quiet;
    if (!Excitation.streaming && quiet >= LINE_SAMPLES) {
        Out.markStreaming(false, blockPosition + count);
        selectBlockRoutine(&DWG::generateSilence);
        quietCount = 0;
    }
}

void DWG::generateSilence(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

namespace {
const int registered = registerProcessor<DWG>(u"DWG");
}
