// "Soundpipe Phaser": the library's 4-notch stereo phaser. The outputs stream
// while an input streams and no static input sits at 0.0 (a NaN counts as 0.0).
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

// A static input counts when its constant is not 0.0 (a NaN counts as 0.0).
bool carriesSignal(const AudioInPin& in) {
    if (in.streaming) return true;
    const float v = in.sampleAt(-1);
    return v < 0.0f || v > 0.0f;
}

bool phaserStreams(const AudioInPin* in) {
    return (in[0].streaming || in[1].streaming) && carriesSignal(in[0]) && carriesSignal(in[1]);
}

struct PhaserTraits {
    enum Pin : int32_t {
        PIN_LEFT,
        PIN_RIGHT,
        PIN_MAX_NOTCH1_FREQ,  // Hz
        PIN_MIN_NOTCH1_FREQ,  // Hz
        PIN_NOTCH_WIDTH,      // Hz
        PIN_NOTCH_FREQ,       // ratio between notches
        PIN_VIBRATO_MODE,
        PIN_DEPTH,
        PIN_FEEDBACK_GAIN,
        PIN_INVERT,
        PIN_LEVEL_DB,
        PIN_LFO_BPM,
        PIN_OUT_LEFT,
        PIN_OUT_RIGHT,
        PIN_COUNT
    };
    using Base = MpBase;
    using Effect = sp_phaser;
    static constexpr auto init = sp_phaser_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_LEFT, "Left"}, {PIN_RIGHT, "Right"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT_LEFT, "OutLeft"}, {PIN_OUT_RIGHT, "OutRight"}};
    static constexpr Parameter<sp_phaser> PARAMETERS[] = {
        {PIN_MAX_NOTCH1_FREQ, "MaxNotch1FreqHz", field<&sp_phaser::MaxNotch1Freq>},
        {PIN_MIN_NOTCH1_FREQ, "MinNotch1FreqHz", field<&sp_phaser::MinNotch1Freq>},
        {PIN_NOTCH_WIDTH, "NotchWidthHz", field<&sp_phaser::Notch_width>},
        {PIN_NOTCH_FREQ, "NotchFreqRatio", field<&sp_phaser::NotchFreq>},
        {PIN_VIBRATO_MODE, "VibratoMode", field<&sp_phaser::VibratoMode>},
        {PIN_DEPTH, "Depth", field<&sp_phaser::depth>},
        {PIN_FEEDBACK_GAIN, "FeedbackGain", field<&sp_phaser::feedback_gain>},
        {PIN_INVERT, "Invert", field<&sp_phaser::invert>},
        {PIN_LEVEL_DB, "LevelDb", field<&sp_phaser::level>},
        {PIN_LFO_BPM, "LfoBpm", field<&sp_phaser::lfobpm>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = phaserStreams;
};

using spPhaser = SpEffect<PhaserTraits>;

const int registered = registerProcessor<spPhaser>(u"Soundpipe Phaser");

}  // namespace
