// Wavetable oscillator: a stretch of a blob is one cycle of a waveform, played
// periodically at a frequency set by the pitch input (hertz, or one octave per
// volt around 440 Hz). A sync input restarts the cycle; a phase input shifts
// the read position by up to one cycle either way. When the read position
// moves by more than one entry per output sample, the output is the mean of
// the waveform over the distance travelled (from running sums), which limits
// aliasing; otherwise it is the Catmull-Rom value. Output gain 0.5.

#include <array>
#include <cstddef>
#include <new>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"
#include "modules/sampling/playback/dsp/PlaybackMath.h"
#include "modules/sampling/playback/dsp/WavetableCycle.h"
#include "modules/sampling/playback/dsp/WavetableReader.h"

namespace {

class WTOsc : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_SAMPLES,
        PIN_SYNC,
        PIN_PITCH,
        PIN_SCALE,
        PIN_PHASE,
        PIN_START_INDEX,
        PIN_END_INDEX,
        PIN_ON_OFF,
        PIN_AUDIO_OUT,
        PIN_COUNT
    };

    static constexpr float WT_OUTPUT_GAIN = 0.5f;

    WTOsc();
    void pinsUpdated() override;
    // One routine per scale and per input that streams (sync, phase, pitch);
    // an input that does not stream is constant within the piece.
    template <bool LINEAR, bool SYNC_STREAMS, bool PHASE_STREAMS, bool PITCH_STREAMS>
    void processWavetable(int32_t count);
    void processSilence(int32_t count);

private:
    using Routine = void (WTOsc::*)(int32_t);
    template <size_t... I>
    static constexpr std::array<Routine, sizeof...(I)> routineTable(std::index_sequence<I...>) {
        return {&WTOsc::processWavetable<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
    }

    // Rebuilds the cycle from the blob and the index range, restarting it.
    void rebuildTable();
    void chooseRoutine();

    kit::BlobInPin Samples;
    AudioInPin Sync;         // rising edge above 0.0 restarts the cycle
    AudioInPin Pitch;        // 1.0 = 10 V; hertz / 10 on the linear scale
    kit::ListInPin Scale;    // 0 linear, other exponential
    AudioInPin PhaseOffset;  // -1..1 cycle, unscaled
    kit::IntInPin StartIndex;
    kit::IntInPin EndIndex;  // inclusive
    kit::ListInPin OnOff;
    AudioOutPin AudioOut;

    playback::WavetableCycle table;
    int32_t tableLength = 0;  // 0: no usable table
    bool linearScale = false;
    bool isOn = false;
    playback::WavetableReader reader;
    playback::PitchIncrement increment;
    playback::RisingEdge syncEdge;
};

}  // namespace

WTOsc::WTOsc() {
    registerPin(PIN_SAMPLES, "Samples", &Samples);
    registerPin(PIN_SYNC, "Sync", &Sync);
    registerPin(PIN_PITCH, "Pitch", &Pitch);
    registerPin(PIN_SCALE, "Scale", &Scale);
    registerPin(PIN_PHASE, "Phase", &PhaseOffset);
    registerPin(PIN_START_INDEX, "StartIndex", &StartIndex);
    registerPin(PIN_END_INDEX, "EndIndex", &EndIndex);
    registerPin(PIN_ON_OFF, "OnOff", &OnOff);
    registerPin(PIN_AUDIO_OUT, "AudioOut", &AudioOut);
    selectBlockRoutine(&WTOsc::processSilence);
}

void WTOsc::pinsUpdated() {
    if (Scale.updated) linearScale = Scale.value == 0;
    if (OnOff.updated) {
        isOn = OnOff.value != 0;
        AudioOut.markStreaming(isOn);
    }
    if (Samples.updated || StartIndex.updated || EndIndex.updated) rebuildTable();
    chooseRoutine();
}

template <bool LINEAR, bool SYNC_STREAMS, bool PHASE_STREAMS, bool PITCH_STREAMS>
void WTOsc::processWavetable(int32_t count) {
    float* out = AudioOut.buffer + blockPosition;
    const float* sync = Sync.buffer + blockPosition;
    const float* pitch = Pitch.buffer + blockPosition;
    const float* phaseIn = PhaseOffset.buffer + blockPosition;
    const playback::IncrementScale scale(kit::sampleRateHz(*this), tableLength);
    const double cycle = scale.cycle;

    playback::WavetableReader read = reader;
    playback::PitchIncrement inc = increment;
    playback::RisingEdge edge = syncEdge;
    // Inputs that do not stream hold their first value throughout the piece.
    double offset = playback::phaseOffsetEntries(phaseIn[0], cycle);
    if (!SYNC_STREAMS && edge.step(sync[0])) read.restart();
    if (!PITCH_STREAMS) inc.step<LINEAR>(pitch[0] * VOLTS_PER_UNIT, scale);

    // A streaming exponential pitch: the powers of two of a piece at a time, four at once.
    constexpr int32_t PIECE = 64;
    for (int32_t begin = 0; begin < count; begin += PIECE) {
        const int32_t upTo = count - begin < PIECE ? count : begin + PIECE;
        [[maybe_unused]] float powers[PIECE];
        if constexpr (PITCH_STREAMS && !LINEAR) {
            float exponents[PIECE];
            for (int32_t i = begin; i < upTo; ++i)
                exponents[i - begin] = playback::PitchIncrement::limitVolts(pitch[i] * VOLTS_PER_UNIT) - 5.0f;
            playback::fastExp2Run(exponents, upTo - begin, powers);
        }
        for (int32_t i = begin; i < upTo; ++i) {
            if constexpr (PHASE_STREAMS) offset = playback::phaseOffsetEntries(phaseIn[i], cycle);
            if constexpr (SYNC_STREAMS) {
                if (edge.step(sync[i])) read.restart();
            }
            if constexpr (PITCH_STREAMS && LINEAR) inc.step<true>(pitch[i] * VOLTS_PER_UNIT, scale);
            if constexpr (PITCH_STREAMS && !LINEAR)
                inc.step<false>(pitch[i] * VOLTS_PER_UNIT, powers[i - begin], scale);
            out[i] = read.step(table, cycle, offset, inc.increment) * WT_OUTPUT_GAIN;
        }
    }

    reader = read;
    increment = inc;
    syncEdge = edge;
}

void WTOsc::processSilence(int32_t count) { kit::fillConstant(AudioOut.buffer + blockPosition, count, 0.0f); }

void WTOsc::rebuildTable() {
    const void* bytes = Samples.value.data();
    const int32_t blobLength = playback::blobSampleCount(Samples.value.size(), bytes);
    if (blobLength > 0) {
        const int32_t first = StartIndex.value < 0 ? 0 : StartIndex.value;
        const int32_t last = (EndIndex.value < 0 || EndIndex.value >= blobLength) ? blobLength - 1 : EndIndex.value;
        try {
            // Room for any range of this blob, so start and end changes allocate nothing.
            if (Samples.updated) table.reserve(blobLength);
        } catch (const std::bad_alloc&) {
            tableLength = 0;
            return;
        }
        // At least five samples, within the room made above (less only after a failed reservation).
        if (last - first > 3 && last - first < table.capacity()) {
            const int32_t length = last - first + 1;
            table.build(static_cast<const unsigned char*>(bytes) + 4 * static_cast<size_t>(first), length);
            tableLength = length;
            reader.reset();
            increment.reset();
            syncEdge.reset();
            return;
        }
    }
    tableLength = 0;
}

void WTOsc::chooseRoutine() {
    if (!isOn || !AudioOut.streaming || tableLength == 0) return selectBlockRoutine(&WTOsc::processSilence);
    static constexpr auto ROUTINES = routineTable(std::make_index_sequence<16>());
    const size_t variant = (linearScale ? 8u : 0u) | (Sync.streaming ? 4u : 0u) | (PhaseOffset.streaming ? 2u : 0u) |
                           (Pitch.streaming ? 1u : 0u);
    selectBlockRoutine(ROUTINES[variant]);
}

namespace {
const int registered = registerProcessor<WTOsc>(u"WTOsc");
}
