// "Soundpipe Bitcrush": the library's quantiser with sample-and-hold.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

// Pin numbers are the enum values: In 0, BitDepth 1, RateHz 2, Out 3, and PIN_COUNT 4 is their
// total, so reordering the list renumbers every pin.
struct BitcrushTraits {
    enum Pin : int32_t { PIN_IN, PIN_BIT_DEPTH, PIN_RATE_HZ, PIN_OUT, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_bitcrush;
    static constexpr auto init = sp_bitcrush_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_bitcrush> PARAMETERS[] = {
        {PIN_BIT_DEPTH, "BitDepth", field<&sp_bitcrush::bitdepth>},
        {PIN_RATE_HZ, "RateHz", field<&sp_bitcrush::srate>},  // rate of the sample-and-hold
    };
    // Out streams exactly when In streams; the parameter pins play no part in that.
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = firstInputStreams;
};

using spBitcrush = SpEffect<BitcrushTraits>;

// The int only gives the registration call a place to run during static initialisation, once for
// this file.
const int registered = registerProcessor<spBitcrush>(u"Soundpipe Bitcrush");

}  // namespace
