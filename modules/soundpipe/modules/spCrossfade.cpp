// "Soundpipe Crossfade": y = b * pos + a * (1 - pos). The output's streaming
// state follows input a alone.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct CrossfadeTraits {
    enum Pin : int32_t { PIN_IN_A, PIN_IN_B, PIN_POSITION, PIN_OUT, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_crossfade;
    static constexpr auto init = sp_crossfade_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN_A, "InA"}, {PIN_IN_B, "InB"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_crossfade> PARAMETERS[] = {
        {PIN_POSITION, "Position", field<&sp_crossfade::pos>},  // 0 gives a, 1 gives b
    };
    // Copied on every update, so the pin's value replaces the library's 0.5
    // from the first update on.
    static constexpr CopyRule COPY = CopyRule::ALL_ON_EVERY_UPDATE;
    static constexpr auto outputsStreaming = firstInputStreams;
};

using spCrossfade = SpEffect<CrossfadeTraits>;

const int registered = registerProcessor<spCrossfade>(u"Soundpipe Crossfade");

}  // namespace
