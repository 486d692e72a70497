// "Soundpipe Autowah": the library's envelope-driven band-pass wah. The wah
// amount is an audio input sampled only when that input starts or stops
// streaming (and at every update before its first streaming event).
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"

namespace {

using namespace sp_module;

struct AutowahTraits {
    enum Pin : int32_t { PIN_IN, PIN_LEVEL, PIN_WAH, PIN_MIX_PERCENT, PIN_OUT, PIN_COUNT };
    using Base = MpBase;
    using Effect = sp_autowah;
    static constexpr auto init = sp_autowah_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_IN, "In"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT, "Out"}};
    static constexpr Parameter<sp_autowah> PARAMETERS[] = {
        {PIN_LEVEL, "Level", field<&sp_autowah::level>},  // wet gain
        {PIN_MIX_PERCENT, "MixPercent", field<&sp_autowah::mix>},
    };
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = firstInputStreams;
};

class spAutowah : public SpEffect<AutowahTraits> {
    AudioInPin Wah;  // wah amount 0..1

public:
    spAutowah() { registerPin(PIN_WAH, "Wah", &Wah); }

    void pinsUpdated() override {
        // While the wah input streams, its later samples do not reach the effect.
        if (effect && Wah.streamingUpdated) *effect->wah = Wah.sampleAt(blockPosition);
        SpEffect::pinsUpdated();
    }
};

const int registered = registerProcessor<spAutowah>(u"Soundpipe Autowah");

}  // namespace
