// "Soundpipe Pshift": the library's two-tap crossfading delay pitch shifter.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct PshiftTraits {
    // Pin numbers are the enum values: In 0, ShiftSemitones 1, WindowSamples 2, CrossfadeSamples
    // 3, Out 4; PIN_COUNT 5 is their total.
    enum Pin : int32_t { PIN_IN, PIN_SHIFT_SEMITONES, PIN_WINDOW_SAMPLES, PIN_CROSSFADE_SAMPLES, PIN_OUT, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_pshift;
    static constexpr auto init = sp_pshift_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    // WindowSamples and CrossfadeSamples are written into the window and xfade fields of
    // sp_pshift, and ShiftSemitones into shift.
    static constexpr Parameter<sp_pshift> PARAMETERS[] = {
        {PIN_SHIFT_SEMITONES, "ShiftSemitones", field<&sp_pshift::shift>},
        {PIN_WINDOW_SAMPLES, "WindowSamples", field<&sp_pshift::window>},
        {PIN_CROSSFADE_SAMPLES, "CrossfadeSamples", field<&sp_pshift::xfade>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = firstInputStreams;
};

using spPshift = SpEffect<PshiftTraits>;

// The registered name is the module ID; the benchmark and report tests match their cases by this
// string up to '#'.
const int registered = registerProcessor<spPshift>(u"Soundpipe Pshift");

}  // namespace
