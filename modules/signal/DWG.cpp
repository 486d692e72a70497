// "DWG": a plucked or bowed string as a digital waveguide. The excitation is
// fed into a delay loop whose length sets the pitch; the loop passes a one-pole
// lowpass (damping) and a feedback gain shaped by a gate envelope. Shared
// tables correct the loop length for the lowpass's phase delay and scale the
// feedback so the decay time does not depend on the pitch. Pitch jumps can be
// crossfaded over 49 samples; a second line carrying only the excitation lets
// the delayed excitation be subtracted. Once the excitation stops and 5000
// outputs in a row are below 1e-5, the module outputs silence.

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "framework/processor/SharedTable.h"
#include "modules/signal/dsp/QuietRun.h"
#include "modules/signal/dsp/WaveguideParts.h"
#include "modules/signal/dsp/WaveguideTables.h"

using namespace kit;
using namespace signal_tool;

namespace {

const bool LOOP_PARAMETERS_AVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

class DWG : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_ACTIVE,
        PIN_EXCITATION,
        PIN_PITCH,
        PIN_PITCH_MODE,
        PIN_CROSSFADE,
        PIN_GATE,
        PIN_FEEDBACK,
        PIN_RELEASE,
        PIN_FEEDBACK_SCALING,
        PIN_DAMPING,
        PIN_PITCH_CORRECTION,
        PIN_SECOND_LINE,
        PIN_DC_BLOCK_AMOUNT,
        PIN_CLEAR,
        PIN_OUT,
        PIN_COUNT
    };

    static constexpr int32_t LINE_SAMPLES = 5000;
    static constexpr float QUIET_LEVEL = 1e-5f;

    DWG();
    int32_t prepare() override;
    void pinsUpdated() override;
    // One variant per option: pitch as a frequency, crossfade on delay jumps,
    // the excitation-only line, pitch correction, feedback scaling, DC blocker.
    template <bool BY_FREQUENCY, bool CROSSFADE, bool SECOND_LINE, bool CORRECTION, bool SCALING, bool DC_BLOCK>
    void processString(int32_t count);
    void generateSilence(int32_t count);

private:
    kit::BoolInPin Active;
    AudioInPin Excitation;
    AudioInPin Pitch;          // loop delay in samples / 10, or in mode 1 kHz / 10
    kit::ListInPin PitchMode;  // 1 frequency, else samples
    kit::BoolInPin Crossfade;
    AudioInPin Gate;          // != 0 on
    AudioInPin Feedback;      // -1 .. 1
    kit::FloatInPin Release;  // volts, 0 .. 10
    kit::BoolInPin FeedbackScaling;
    AudioInPin Damping;  // 0 .. 1
    kit::BoolInPin PitchCorrection;
    kit::BoolInPin SecondLine;
    kit::FloatInPin DcBlockAmount;  // > 0 enables the excitation's DC blocker
    kit::FloatInPin Clear;          // exactly 1.0 clears the lines
    AudioOutPin Out;

    using Ring = signal_tool::DelayRing<LINE_SAMPLES>;

    float line[LINE_SAMPLES] = {};
    float excitationLine[LINE_SAMPLES] = {};  // written at the same index as line
    signal_tool::WaveguideReader<LINE_SAMPLES> reader;
    signal_tool::LoopLowpass loopLowpass;
    signal_tool::GateEnvelope gateEnvelope;
    signal_tool::ExcitationDcBlocker dcBlocker;
    signal_tool::QuietRun<LINE_SAMPLES> quietRun;
    int32_t writeIndex = 0;
    float releaseStep = 0.0005875f;                                 // about what a release of 2 V gives
    const float* pitchCorrection = nullptr;                         // host memory, shared
    const float* feedbackScaling = nullptr;                         // host memory, shared per sample rate
    float dcCoefficients[signal_tool::WaveguideTables::SIDE] = {};  // by loop delay column
    bool stringRunning = true;                                      // a processString variant is selected

    // The loop's state, copied out for a block and stored back once.
    struct StringState {
        signal_tool::WaveguideReader<LINE_SAMPLES> tap;
        signal_tool::LoopLowpass lowpass;
        signal_tool::GateEnvelope envelope;
        signal_tool::ExcitationDcBlocker blocker;
        signal_tool::QuietRun<LINE_SAMPLES> quiet;
        int32_t wi;
    };
    static constexpr int32_t PIECE = 64;
    // Per-sample loop parameters of one piece: lowpass coefficient, loop
    // delay, feedback, DC blocker coefficient.
    struct PieceParameters {
        float es[PIECE], gs[PIECE], fs[PIECE], cs[PIECE];
    };
    struct PieceInputs {
        const float* excitation;
        const float* gate;
        float* out;
        float release;
    };

    StringState loadState() const;
    void storeState(const StringState& st);
    template <bool CROSSFADE, bool SECOND_LINE, bool DC_BLOCK>
    void runPiece(StringState& st, const PieceInputs& in, int32_t start, int32_t n, const PieceParameters& p);
    void selectStringRoutine();
    void clearLines();
};

}  // namespace

DWG::DWG() {
    registerPin(PIN_ACTIVE, "Active", &Active);
    registerPin(PIN_EXCITATION, "Excitation", &Excitation);
    registerPin(PIN_PITCH, "Pitch", &Pitch);
    registerPin(PIN_PITCH_MODE, "PitchMode", &PitchMode);
    registerPin(PIN_CROSSFADE, "Crossfade", &Crossfade);
    registerPin(PIN_GATE, "Gate", &Gate);
    registerPin(PIN_FEEDBACK, "Feedback", &Feedback);
    registerPin(PIN_RELEASE, "Release", &Release);
    registerPin(PIN_FEEDBACK_SCALING, "FeedbackScaling", &FeedbackScaling);
    registerPin(PIN_DAMPING, "Damping", &Damping);
    registerPin(PIN_PITCH_CORRECTION, "PitchCorrection", &PitchCorrection);
    registerPin(PIN_SECOND_LINE, "SecondLine", &SecondLine);
    registerPin(PIN_DC_BLOCK_AMOUNT, "DcBlockAmount", &DcBlockAmount);
    registerPin(PIN_CLEAR, "Clear", &Clear);
    registerPin(PIN_OUT, "Out", &Out);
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

// In pieces of up to PIECE samples: first what each sample's pitch, damping
// and feedback give on their own (no state, so the table reads and divisions
// of many samples overlap), then the loop itself, sample by sample.
template <bool BY_FREQUENCY, bool CROSSFADE, bool SECOND_LINE, bool CORRECTION, bool SCALING, bool DC_BLOCK>
void DWG::processString(int32_t count) {
    const float w = 0.001f * sampleRateHz(*this);  // samples per ms
    const PieceInputs in{Excitation.buffer + blockPosition, Gate.buffer + blockPosition, Out.buffer + blockPosition,
                         releaseStep};
    const float* pitch = Pitch.buffer + blockPosition;
    const float* feedback = Feedback.buffer + blockPosition;
    const float* damping = Damping.buffer + blockPosition;
    StringState state = loadState();
    for (int32_t start = 0; start < count; start += PIECE) {
        const int32_t n = count - start < PIECE ? count - start : PIECE;
        PieceParameters p;
        const LoopParameterInputs inputs{pitch + start,   damping + start, feedback + start, VOLTS_PER_UNIT, w,
                                         pitchCorrection, feedbackScaling, dcCoefficients};
        loopParameters<BY_FREQUENCY, CORRECTION, SCALING, DC_BLOCK>(LOOP_PARAMETERS_AVX2, inputs, 0, n,
                                                                    {p.es, p.gs, p.fs, p.cs});
        runPiece<CROSSFADE, SECOND_LINE, DC_BLOCK>(state, in, start, n, p);
    }
    storeState(state);
    if (!Excitation.streaming && state.quiet.complete()) {
        Out.markStreaming(false, blockPosition + count);
        selectBlockRoutine(&DWG::generateSilence);
        stringRunning = false;
        quietRun.reset();
    }
}

// The loop over samples [start, start + n) with one piece's parameters: the
// excitation (DC-blocked), the gate envelope on the feedback, the read of the
// line, the output, and the write of the new loop sample.
template <bool CROSSFADE, bool SECOND_LINE, bool DC_BLOCK>
void DWG::runPiece(StringState& st, const PieceInputs& in, int32_t start, int32_t n, const PieceParameters& p) {
    float* loop = line;
    float* excitationOnly = excitationLine;
    for (int32_t i = 0; i < n; ++i) {
        float x = in.excitation[start + i];
        const float e = p.es[i];
        float f = p.fs[i];
        if (DC_BLOCK && f > 0.0f) x = st.blocker.step(x, p.cs[i]);
        f = st.envelope.apply(in.gate[start + i] != 0.0f, f, in.release);

        float x2 = 0.0f;
        float y = st.tap.template read<CROSSFADE, SECOND_LINE>(loop, excitationOnly, st.wi, p.gs[i], x2);
        const float o = SECOND_LINE ? y - 0.5f * x2 : y;
        in.out[start + i] = o;
        st.quiet.step(o, QUIET_LEVEL);
        excitationOnly[st.wi] = x;
        if (f != 0.0f) {
            if (e != 0.0f) y = st.lowpass.step(y, e);
            x = x + f * y;
        }
        loop[st.wi] = x;
        st.wi = Ring::nextIndex(st.wi);
    }
}

DWG::StringState DWG::loadState() const { return {reader, loopLowpass, gateEnvelope, dcBlocker, quietRun, writeIndex}; }

void DWG::storeState(const StringState& st) {
    reader = st.tap;
    loopLowpass = st.lowpass;
    gateEnvelope = st.envelope;
    dcBlocker = st.blocker;
    quietRun = st.quiet;
    writeIndex = st.wi;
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
