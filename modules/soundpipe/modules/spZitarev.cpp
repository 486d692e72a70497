// "Soundpipe Zitarev": the library's 8-line FDN stereo reverb. Pin 15 chooses
// how the outputs are reported: true reports them streaming and lets the
// module sleep once its countdown runs out; false reports them static and
// keeps the reverb computing on every block.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"
#include "modules/soundpipe/modules/ZitaParameters.h"

namespace {

using namespace sp_module;

struct ZitarevTraits {
    enum Pin : int32_t {
        PIN_LEFT,
        PIN_RIGHT,
        PIN_PARAMETERS,  // the eleven of ZitaParameters.h, pins 2 to 12
        PIN_OUT_LEFT = PIN_PARAMETERS + ZITA_PARAMETER_COUNT,
        PIN_OUT_RIGHT,
        PIN_STREAMING_AND_SLEEP,
        PIN_COUNT
    };
    using Base = MpBase;
    using Effect = sp_zitarev;
    static constexpr auto init = sp_zitarev_init;
    using Context = OwnedContext;
    static constexpr NamedPin INPUTS[] = {{PIN_LEFT, "Left"}, {PIN_RIGHT, "Right"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT_LEFT, "OutLeft"}, {PIN_OUT_RIGHT, "OutRight"}};
    static constexpr auto PARAMETERS = zitaParameters(PIN_PARAMETERS);
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;  // unused: pin 15 decides
};

class spZitarev : public SpEffect<ZitarevTraits> {
    kit::BoolInPin StreamingAndSleep;

public:
    spZitarev() { registerPin(PIN_STREAMING_AND_SLEEP, "StreamingAndSleep", &StreamingAndSleep); }

    void pinsUpdated() override {
        const bool streaming = StreamingAndSleep.value;
        reportOutputs(streaming);
        copyParameters();
        selectBlockRoutine(&spZitarev::processEffect);
        forceSleepMode(streaming);
    }
};

const int registered = registerProcessor<spZitarev>(u"Soundpipe Zitarev");

}  // namespace
