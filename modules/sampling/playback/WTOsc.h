// Wavetable oscillator: a stretch of a blob is one cycle of a waveform, played
// periodically at a frequency set by the pitch input (hertz, or one octave per
// volt around 440 Hz). A sync input restarts the cycle; a phase input shifts
// the read position by up to one cycle either way. When the read position
// moves by more than one entry per output sample, the output is the mean of
// the waveform over the distance travelled (from running sums), which limits
// aliasing; otherwise it is the Catmull-Rom value. Output gain 0.5.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "framework/processor/ModuleKit.h"
#include "modules/sampling/playback/dsp/WavetableCycle.h"
#include "modules/sampling/playback/dsp/WavetableReader.h"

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
