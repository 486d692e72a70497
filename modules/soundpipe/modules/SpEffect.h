// SpEffect<Traits>: a Soundpipe effect module made from a traits struct that
// names its pins and how they reach one library effect. Mono effects list one
// output, stereo ones two; the library's compute takes the inputs, then the
// outputs, in the order the traits list them. The module
//   - creates the context at the host's rate and the effect in prepare
//     (silence when the library could not set the effect up),
//   - copies its parameter pins into the effect's fields by the traits' COPY,
//   - on every update reports each output by the traits' outputsStreaming,
//   - computes one library call per piece of a block for effects with a block
//     form (EffectApi::HAS_BLOCK), else one per sample.
// Modules with more pins or rules of their own derive from it and override.
//
// The traits (the module inherits them, so their names are the module's own):
//   enum Pin          the pin indices, ending in PIN_COUNT
//   Base              MpBase: the routine is chosen in prepare and gets the
//                     buffer offset; MpBase2: it is chosen by the first
//                     pinsUpdated and works from blockPosition
//   Effect, Context   the library effect type; OwnedContext or MemberContext<channels>
//   init              int(sp_data*, Effect*): sp_X_init with the module's arguments
//   INPUTS, OUTPUTS   NamedPin entries: the audio pins passed to compute, in its
//                     argument order, with their names
//   PARAMETERS        Parameter<Effect> entries: a float pin, its name and the
//                     field it sets
//   COPY              the CopyRule
//   outputsStreaming  bool(const AudioInPin* inputs), the outputs' state on an update
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "modules/soundpipe/modules/SpModule.h"

namespace sp_module {

template <typename Traits>
class SpEffect : public Traits::Base, public Traits {
public:
    using Base = typename Traits::Base;
    using Effect = typename Traits::Effect;
    static constexpr bool CURRENT_BASE = std::is_base_of_v<MpBase2, Base>;
    static constexpr size_t INPUT_COUNT = std::size(Traits::INPUTS);
    static constexpr size_t OUTPUT_COUNT = std::size(Traits::OUTPUTS);
    static constexpr size_t PARAMETER_COUNT = std::size(Traits::PARAMETERS);
    static_assert(OUTPUT_COUNT == 1 || (OUTPUT_COUNT == 2 && INPUT_COUNT == 2), "mono or stereo");

    SpEffect() {
        for (size_t k = 0; k < INPUT_COUNT; ++k)
            this->registerPin(Traits::INPUTS[k].pin, Traits::INPUTS[k].name, &In[k]);
        for (size_t k = 0; k < PARAMETER_COUNT; ++k)
            this->registerPin(Traits::PARAMETERS[k].pin, Traits::PARAMETERS[k].name, &Parameters[k]);
        for (size_t k = 0; k < OUTPUT_COUNT; ++k)
            this->registerPin(Traits::OUTPUTS[k].pin, Traits::OUTPUTS[k].name, &Out[k]);
    }

    int32_t prepare() override {
        effect.create(context.create(contextRate(*this)), Traits::init);
        if constexpr (!CURRENT_BASE) this->selectBlockRoutine(&SpEffect::processEffect);
        return 0;
    }

    void pinsUpdated() override {
        reportOutputs(Traits::outputsStreaming(In));
        copyParameters();
        this->selectBlockRoutine(&SpEffect::processEffect);
    }

    // The block routine, in the signature of the module's base.
    void processEffect(int32_t bufferOffset, int32_t count) requires(!CURRENT_BASE) { render(bufferOffset, count); }
    void processEffect(int32_t count) requires(CURRENT_BASE) { render(this->blockPosition, count); }

protected:
    void reportOutputs(bool streaming) {
        for (AudioOutPin& out : Out) out.markStreaming(streaming);
    }

    void copyParameters() {
        Effect* fx = effect.get();
        if (fx == nullptr) return;
        if constexpr (Traits::COPY == CopyRule::ALL_WHEN_ANY_UPDATED) {
            bool any = false;
            for (const kit::FloatInPin& pin : Parameters) any = any || pin.updated;
            if (!any) return;
        }
        for (size_t k = 0; k < PARAMETER_COUNT; ++k)
            if (Traits::COPY != CopyRule::EACH_UPDATED || Parameters[k].updated)
                *Traits::PARAMETERS[k].field(*fx) = Parameters[k].value;
    }

    // count samples from offset: one block compute where the effect has one,
    // else one compute call per sample; silence without an effect.
    void render(int32_t offset, int32_t count) {
        Effect* fx = effect.get();
        if (fx == nullptr) {
            for (AudioOutPin& out : Out) kit::fillConstant(out.buffer + offset, count, 0.0f);
            return;
        }
        sp_data* sp = context.get();
        float* in0 = In[0].buffer + offset;
        float* out0 = Out[0].buffer + offset;
        if constexpr (OUTPUT_COUNT == 2) {
            float* in1 = In[1].buffer + offset;
            float* out1 = Out[1].buffer + offset;
            if constexpr (EffectApi<Effect>::HAS_BLOCK) {
                EffectApi<Effect>::computeBlock(sp, fx, in0, in1, out0, out1, count);
            } else {
                for (int32_t i = 0; i < count; ++i)
                    EffectApi<Effect>::compute(sp, fx, in0 + i, in1 + i, out0 + i, out1 + i);
            }
        } else if constexpr (INPUT_COUNT == 2) {
            float* in1 = In[1].buffer + offset;
            for (int32_t i = 0; i < count; ++i) EffectApi<Effect>::compute(sp, fx, in0 + i, in1 + i, out0 + i);
        } else if constexpr (EffectApi<Effect>::HAS_BLOCK) {
            EffectApi<Effect>::computeBlock(sp, fx, in0, out0, count);
        } else {
            for (int32_t i = 0; i < count; ++i) EffectApi<Effect>::compute(sp, fx, in0 + i, out0 + i);
        }
    }

    AudioInPin In[INPUT_COUNT];
    kit::FloatInPin Parameters[PARAMETER_COUNT];
    AudioOutPin Out[OUTPUT_COUNT];

    typename Traits::Context context;
    OwnedEffect<Effect> effect;
};

}  // namespace sp_module
