// "Soundpipe Compressor": the library's feed-forward compressor (gain smoothed in dB).
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct CompressorTraits {
    // Pin numbers follow this order: In 0, the four parameters 1 to 4, Out 5, and PIN_COUNT 6
    // counts them all.
    enum Pin : int32_t {
        PIN_IN,
        PIN_RATIO,
        PIN_THRESHOLD_DB,
        PIN_ATTACK_SECONDS,
        PIN_RELEASE_SECONDS,
        PIN_OUT,
        PIN_COUNT
    };
    using Base = MpBase;
    using Effect = sp_compressor;
    static constexpr auto init = sp_compressor_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    // Each entry ties a pin's number and name to the sp_compressor field its value is copied into,
    // so a pin added here also needs its enum value above.
    static constexpr Parameter<sp_compressor> PARAMETERS[] = {
        {PIN_RATIO, "Ratio", field<&sp_compressor::ratio>},
        {PIN_THRESHOLD_DB, "ThresholdDb", field<&sp_compressor::thresh>},
        {PIN_ATTACK_SECONDS, "AttackSeconds", field<&sp_compressor::atk>},
        {PIN_RELEASE_SECONDS, "ReleaseSeconds", field<&sp_compressor::rel>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    // Out streams exactly when In streams, whatever values the four parameter pins hold.
    static constexpr auto outputsStreaming = firstInputStreams;
};

using spCompressor = SpEffect<CompressorTraits>;

const int registered = registerProcessor<spCompressor>(u"Soundpipe Compressor");

}  // namespace
