// "Soundpipe Zitarev": the library's 8-line FDN stereo reverb. Pin 15 chooses
// how the outputs are reported: true reports them streaming and lets the
// module sleep once its countdown runs out; false reports them static and
// keeps the reverb computing on every block.
#include "framework/processor/MpRegistration.h"
#include "modules/soundpipe/modules/SpEffect.h"
#include "modules/soundpipe/modules/ZitaParameters.h"
#if KV_SP_BLOCK_COMPUTE
#include "soundpipe_blocks.h"
#endif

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
    static constexpr int32_t INPUTS[] = {PIN_LEFT, PIN_RIGHT};
    static constexpr int32_t OUTPUTS[] = {PIN_OUT_LEFT, PIN_OUT_RIGHT};
    static constexpr auto PARAMETERS = zitaParameters(PIN_PARAMETERS);
    static constexpr CopyRule COPY = CopyRule::EACH_UPDATED;
    static constexpr auto outputsStreaming = alwaysStreaming;  // unused: pin 15 decides
};

class spZitarev : public SpEffect<ZitarevTraits> {
    kit::BoolInPin StreamingAndSleep;

public:
    spZitarev() { registerPin(PIN_STREAMING_AND_SLEEP, &StreamingAndSleep); }

    void pinsUpdated() override {
        const bool streaming = StreamingAndSleep.value;
        reportOutputs(streaming);
        copyParameters();
        selectBlockRoutine(&spZitarev::processStereo);
        forceSleepMode(streaming);
    }

    int32_t prepare() override {
        SpEffect::prepare();
        selectBlockRoutine(&spZitarev::processStereo);
        return 0;
    }

    // One block compute per piece where the library has it, else one compute
    // per sample (an installed library).
    void processStereo(int32_t offset, int32_t count) {
#if KV_SP_BLOCK_COMPUTE
        if (sp_zitarev* fx = effect.get()) {
            sp_zitarev_compute_block(context.get(), fx, In[0].buffer + offset, In[1].buffer + offset,
                                     Out[0].buffer + offset, Out[1].buffer + offset, count);
            return;
        }
#endif
        render(offset, count);
    }
};

const int registered = registerProcessor<spZitarev>(u"Soundpipe Zitarev");

}  // namespace
