// "sPshift": the pitch shifter on the current base. Its output is always
// reported streaming, and a change of any of the three parameters rewrites
// all three. (File named apart from spPshift.cpp by more than letter case.)
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct SPshiftTraits {
    enum Pin : int32_t {
        PIN_IN,
        PIN_OUT,
        PIN_UNUSED,
        PIN_SHIFT_SEMITONES,
        PIN_WINDOW_SAMPLES,
        PIN_CROSSFADE_SAMPLES,
        PIN_COUNT
    };
    using Base = MpBase2;
    using Effect = sp_pshift;
    static constexpr auto init = sp_pshift_init;
    using Context = MemberContext<1>;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_pshift> PARAMETERS[] = {
        {PIN_SHIFT_SEMITONES, "ShiftSemitones", field<&sp_pshift::shift>},
        {PIN_WINDOW_SAMPLES, "WindowSamples", field<&sp_pshift::window>},
        {PIN_CROSSFADE_SAMPLES, "CrossfadeSamples", field<&sp_pshift::xfade>},
    };
    static constexpr CopyRule COPY = CopyRule::ALL_WHEN_ANY_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;
};

class sPshift : public SpEffect<SPshiftTraits> {
    kit::BoolInPin Unused;  // registered for the pin layout, never read

public:
    sPshift() { registerPin(PIN_UNUSED, "Unused", &Unused); }
};

const int registered = registerProcessor<sPshift>(u"sPshift");

}  // namespace
