// "Soundpipe Compressor": the library's feed-forward compressor (gain smoothed in dB).
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct CompressorTraits {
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
    static constexpr int32_t INPUTS[] = {PIN_IN};
    static constexpr int32_t OUTPUTS[] = {PIN_OUT};
    static constexpr Parameter<sp_compressor> PARAMETERS[] = {
        {PIN_RATIO, field<&sp_compressor::ratio>},
        {PIN_THRESHOLD_DB, field<&sp_compressor::thresh>},
        {PIN_ATTACK_SECONDS, field<&sp_compressor::atk>},
        {PIN_RELEASE_SECONDS, field<&sp_compressor::rel>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = firstInputStreams;
};

using spCompressor = SpEffect<CompressorTraits>;

const int registered = registerProcessor<spCompressor>(u"Soundpipe Compressor");

}  // namespace
