#include "modules/signal/DWG.h"

#include <array>
#include <cmath>
#include <utility>

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "framework/processor/SharedTable.h"

using namespace kit;
using namespace signal_tool;

DWG::DWG() {
    registerPin(PIN_ACTIVE, &Active);
    registerPin(PIN_EXCITATION, &Excitation);
    registerPin(PIN_PITCH, &Pitch);
    registerPin(PIN_PITCH_MODE, &PitchMode);
    registerPin(PIN_CROSSFADE, &Crossfade);
    registerPin(PIN_GATE, &Gate);
    registerPin(PIN_FEEDBACK, &Feedback);
    registerPin(PIN_RELEASE, &Release);
    registerPin(PIN_FEEDBACK_SCALING, &FeedbackScaling);
    registerPin(PIN_DAMPING, &Damping);
    registerPin(PIN_PITCH_CORRECTION, &PitchCorrection);
    registerPin(PIN_SECOND_LINE, &SecondLine);
    registerPin(PIN_DC_BLOCK_AMOUNT, &DcBlockAmount);
    registerPin(PIN_CLEAR, &Clear);
    registerPin(PIN_OUT, &Out);
    selectStringRoutine();
}

int32_t DWG::prepare() {
    const float rate = sampleRateHz(*this);
    pitchCorrection = obtainSharedTable<float>(*this, u"VORNA DWG PCORR TABLE", ANY_SAMPLE_RATE, WaveguideTables::SIZE,
                                               &WaveguideTables::fillPitchCorrection);
    feedbackScaling =
        obtainSharedTable<float>(*this, u"VORNA DWG FBSCAL TABLE", rate, WaveguideTables::SIZE,
                                 [rate](float* table) { WaveguideTables::fillFeedbackScaling(table, rate); });
    if (stringRunning) selectStringRoutine();  // a table the host had no memory for is left out
    return MpBase2::prepare();
}

void DWG::pinsUpdated() {
    if (Active.updated) {
        stringRunning = Active.value;
        if (Active.value) {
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
        stringRunning = true;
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
    if (stringRunning) selectStringRoutine();
}

template <bool BY_FREQUENCY, bool CROSSFADE, bool SECOND_LINE, bool CORRECTION, bool SCALING, bool DC_BLOCK>
void DWG::processString(int32_t count) {
    const float w = 0.001f * sampleRateHz(*this);  // samples per ms
    const float* excitation = Excitation.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    const float* feedback = Feedback.buffer + blockPosition;
    const float* gate = Gate.buffer + blockPosition;
    const float* damping = Damping.buffer + blockPosition;
    float* out = Out.buffer + blockPosition;
    const float release = releaseStep;
    float* loop = line;
    float* excitationOnly = excitationLine;
    WaveguideReader<LINE_SAMPLES> tap = reader;
    LoopLowpass lowpass = loopLowpass;
    GateEnvelope envelope = gateEnvelope;
    ExcitationDcBlocker blocker = dcBlocker;
    QuietRun<LINE_SAMPLES> quiet = quietRun;
    int32_t wi = writeIndex;
    for (int32_t i = 0; i < count; ++i) {
        float x = excitation[i];
        const float e = LoopLowpass::coefficient(damping[i], w);
        const float g = loopDelay<BY_FREQUENCY, CORRECTION>(pitch[i] * VOLTS_PER_UNIT, w, e, pitchCorrection);
        float f = clampFeedback(feedback[i]);
        if (SCALING) f = scaledFeedback(feedbackScaling, f, g);
        if (DC_BLOCK && f > 0.0f)
            x = blocker.step(x, WaveguideTables::interpolateAt(dcCoefficients, WaveguideTables::column(g)));
        f = envelope.apply(gate[i] != 0.0f, f, release);

        float x2 = 0.0f;
        float y = tap.template read<CROSSFADE, SECOND_LINE>(loop, excitationOnly, wi, g, x2);
        const float o = SECOND_LINE ? y - 0.5f * x2 : y;
        out[i] = o;
        quiet.step(o, QUIET_LEVEL);
        excitationOnly[wi] = x;
        if (f != 0.0f) {
            if (e != 0.0f) y = lowpass.step(y, e);
            x = x + f * y;
        }
        loop[wi] = x;
        wi = Ring::nextIndex(wi);
    }
    reader = tap;
    loopLowpass = lowpass;
    gateEnvelope = envelope;
    dcBlocker = blocker;
    quietRun = quiet;
    writeIndex = wi;
    if (!Excitation.streaming && quiet.complete()) {
        Out.markStreaming(false, blockPosition + count);
        selectBlockRoutine(&DWG::generateSilence);
        stringRunning = false;
        quietRun.reset();
    }
}

void DWG::generateSilence(int32_t count) { fillConstant(Out.buffer + blockPosition, count, 0.0f); }

namespace {

using StringRoutine = void (DWG::*)(int32_t);

// Variant v has option bit b set for the b-th template flag of processString.
template <size_t... V>
constexpr std::array<StringRoutine, sizeof...(V)> stringRoutines(std::index_sequence<V...>) {
    return {
        &DWG::processString<(V & 1) != 0, (V & 2) != 0, (V & 4) != 0, (V & 8) != 0, (V & 16) != 0, (V & 32) != 0>...};
}

constexpr auto STRING_ROUTINES = stringRoutines(std::make_index_sequence<64>());

}  // namespace

// The variant for the options as the pins and the shared tables have them now.
void DWG::selectStringRoutine() {
    const size_t variant =
        (PitchMode.value == 1 ? 1u : 0u) | (Crossfade.value ? 2u : 0u) | (SecondLine.value ? 4u : 0u) |
        (PitchCorrection.value && pitchCorrection != nullptr ? 8u : 0u) |
        (FeedbackScaling.value && feedbackScaling != nullptr ? 16u : 0u) | (DcBlockAmount.value > 0.0f ? 32u : 0u);
    selectBlockRoutine(STRING_ROUTINES[variant]);
}

void DWG::clearLines() {
    fillConstant(line, LINE_SAMPLES, 0.0f);
    fillConstant(excitationLine, LINE_SAMPLES, 0.0f);
    loopLowpass.reset();
    reader.clearStates();
    dcBlocker.reset();
}

namespace {
const int registered = registerProcessor<DWG>(u"DWG");
}
