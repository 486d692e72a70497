// "REVERBZITA": the zita reverb on the current base, with a mute pin. While
// muted, the piece that notices it is still computed through the reverb;
// then the outputs are written as zeros for one host block and the module
// sleeps; an update with the mute off wakes it. A change of any parameter
// rewrites all eleven.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"
#include "modules/soundpipe/modules/ZitaParameters.h"

namespace {

using namespace sp_module;

struct ReverbZitaTraits {
    enum Pin : int32_t {
        PIN_LEFT,
        PIN_RIGHT,
        PIN_OUT_LEFT,
        PIN_OUT_RIGHT,
        PIN_MUTE,
        PIN_PARAMETERS,  // the eleven of ZitaParameters.h, pins 5 to 15
        PIN_COUNT = PIN_PARAMETERS + ZITA_PARAMETER_COUNT
    };
    using Base = MpBase2;
    using Effect = sp_zitarev;
    static constexpr auto init = sp_zitarev_init;
    using Context = MemberContext<2>;
    static constexpr NamedPin INPUTS[] = {{PIN_LEFT, "Left"}, {PIN_RIGHT, "Right"}};
    static constexpr NamedPin OUTPUTS[] = {{PIN_OUT_LEFT, "OutLeft"}, {PIN_OUT_RIGHT, "OutRight"}};
    static constexpr auto PARAMETERS = zitaParameters(PIN_PARAMETERS);
    static constexpr CopyRule COPY = CopyRule::ALL_WHEN_ANY_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;
};

class ReverbZita : public SpEffect<ReverbZitaTraits> {
    kit::BoolInPin Mute;

public:
    ReverbZita() { registerPin(PIN_MUTE, "Mute", &Mute); }

    void pinsUpdated() override {
        copyParameters();
        reportOutputs(true);
        // Unmuted, the module must run again: under the forced sleep left by a
        // mute its countdown is spent, so without this the sleep routine would ask
        // to sleep before processWatchingMute could lift the forced mode.
        if (!Mute.value) forceSleepMode(false);
        selectBlockRoutine(&ReverbZita::processWatchingMute);
    }

    void processWatchingMute(int32_t count) {
        if (Mute.value) {
            // Reported from the start of the block; the framework runs the
            // silence routine through the sleep countdown.
            for (AudioOutPin& out : Out) out.markStreaming(false, 0);
            forceSleepMode(true);
            selectBlockRoutine(&ReverbZita::processSilence);
        } else {
            forceSleepMode(false);
        }
        processEffect(count);
    }

    void processSilence(int32_t count) {
        for (AudioOutPin& out : Out) kit::fillConstant(out.buffer + blockPosition, count, 0.0f);
    }
};

const int registered = registerProcessor<ReverbZita>(u"REVERBZITA");

}  // namespace
