// The library side of the Soundpipe effect modules: the context at the host's
// rate, ownership of one library effect (created and initialised in prepare,
// destroyed with the module), the parameter table entries that tie a float pin
// to an effect field, and the settle epsilon. Pin values reach the library
// unchanged: no volts scaling, no clamping.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "framework/processor/ModuleKit.h"
#include "soundpipe.h"
#if KV_SP_BLOCK_COMPUTE
#include "soundpipe_blocks.h"
#endif

namespace sp_module {

// Threshold of the delay's and the smoother's settle tests.
constexpr float SETTLE_EPSILON = 1e-6f;

// The host's sample rate as the library context holds it: truncated toward
// zero to an integer. NaN gives 0, and rates beyond the int range stop at its
// limits, where a plain conversion would be undefined.
inline int contextRate(const MpPluginBase& module) {
    const float hz = kit::sampleRateHz(module);
    return std::isnan(hz) ? 0 : kit::clampToInt(hz, INT32_MIN, INT32_MAX);
}

// The library reads only the rate from its context. Modules on MpBase make it
// with sp_create and own it (OwnedContext); those on MpBase2 and the delay keep
// it as a member value (MemberContext). The two differ only when sp_create
// cannot allocate: the module then has no effect and writes silence.
class OwnedContext {
public:
    OwnedContext() = default;
    OwnedContext(const OwnedContext&) = delete;
    OwnedContext& operator=(const OwnedContext&) = delete;
    ~OwnedContext() {
        if (context) sp_destroy(&context);
    }
    // Creates the context (its default rate and file name are never used) at `rate`.
    sp_data* create(int rate) {
        sp_create(&context);
        if (context) context->sr = rate;
        return context;
    }
    sp_data* get() const { return context; }

private:
    sp_data* context = nullptr;
};

// No output buffer, every field 0 until create sets the rate.
template <int Channels>
class MemberContext {
public:
    MemberContext() { context.nchan = Channels; }
    sp_data* create(int rate) {
        context.sr = rate;
        return &context;
    }
    sp_data* get() { return &context; }

private:
    sp_data context{};
};

// The create, compute and destroy calls of each effect, so that one owner
// type and one block routine serve all nine (init is the module's: the
// delay's takes the line length). Effects with a block form of compute
// (HAS_BLOCK) get it as computeBlock (compute's arguments, then the count);
// built against another Soundpipe they have none, and the module calls
// compute per sample.
template <typename Effect>
struct EffectApi;

#if KV_SP_BLOCK_COMPUTE
constexpr bool BLOCK_FORMS_BUILT = true;
#else
constexpr bool BLOCK_FORMS_BUILT = false;
#endif

// computeBlock's call depends on its argument types, so the name is looked up
// only where it is called: with HAS_BLOCK, and so only when it exists.
#define KV_SP_EFFECT_API(name, hasBlockForm)                                 \
    template <>                                                              \
    struct EffectApi<sp_##name> {                                            \
        static int create(sp_##name** p) { return sp_##name##_create(p); }   \
        static int destroy(sp_##name** p) { return sp_##name##_destroy(p); } \
        template <typename... Args>                                          \
        static int compute(sp_data* sp, sp_##name* p, Args... args) {        \
            return sp_##name##_compute(sp, p, args...);                      \
        }                                                                    \
        static constexpr bool HAS_BLOCK = BLOCK_FORMS_BUILT && hasBlockForm; \
        template <typename... Args>                                          \
        static int computeBlock(sp_data* sp, sp_##name* p, Args... args) {   \
            return sp_##name##_compute_block(sp, p, args...);                \
        }                                                                    \
    };
KV_SP_EFFECT_API(autowah, true)
KV_SP_EFFECT_API(bitcrush, true)
KV_SP_EFFECT_API(compressor, true)
KV_SP_EFFECT_API(crossfade, false)
KV_SP_EFFECT_API(delay, false)
KV_SP_EFFECT_API(phaser, true)
KV_SP_EFFECT_API(pshift, true)
KV_SP_EFFECT_API(smoother, false)
KV_SP_EFFECT_API(zitarev, true)
#undef KV_SP_EFFECT_API

// One library effect owned by its module. Null until prepare creates it, and
// null for good when the library could not set it up (an allocation failed);
// the module then writes silence instead of computing.
template <typename Effect>
class OwnedEffect {
public:
    OwnedEffect() = default;
    OwnedEffect(const OwnedEffect&) = delete;
    OwnedEffect& operator=(const OwnedEffect&) = delete;
    ~OwnedEffect() { release(); }

    // sp_X_create then init(context, effect).
    Effect* create(sp_data* context, int (*init)(sp_data*, Effect*)) {
        release();
        if (context == nullptr) return nullptr;
        EffectApi<Effect>::create(&effect);
        if (effect && init(context, effect) != SP_OK) release();
        return effect;
    }
    Effect* get() const { return effect; }
    Effect* operator->() const { return effect; }
    explicit operator bool() const { return effect != nullptr; }

private:
    void release() {
        if (effect) EffectApi<Effect>::destroy(&effect);
        effect = nullptr;
    }
    Effect* effect = nullptr;
};

// A float pin and the library field it sets.
template <typename Effect>
struct Parameter {
    int32_t pin;
    const char* name;  // the pin's name, as the module's description gives it
    float* (*field)(Effect&);
};

// An audio pin of a traits table: its index and its name.
struct NamedPin {
    int32_t pin;
    const char* name;
};

template <typename Member>
struct MemberOf;
template <typename Class, typename Value>
struct MemberOf<Value Class::*> {
    using Effect = Class;
    static constexpr bool INDIRECT = std::is_pointer_v<Value>;
};

// The field a member names: a float of the effect, or the float that a
// pointer member of the effect points at (set up by sp_X_init).
template <auto Member>
float* field(typename MemberOf<decltype(Member)>::Effect& fx) {
    if constexpr (MemberOf<decltype(Member)>::INDIRECT)
        return fx.*Member;
    else
        return &(fx.*Member);
}

// How an update copies the parameter pins into the effect.
enum class CopyRule {
    EACH_UPDATED,          // each parameter whose pin changed in this batch
    ALL_ON_EVERY_UPDATE,   // every parameter, whatever changed
    ALL_WHEN_ANY_UPDATED,  // every parameter, when any of them changed
};

// Output streaming rules, given the audio inputs in the order of the traits' INPUTS.
inline bool firstInputStreams(const AudioInPin* inputs) { return inputs[0].streaming; }
inline bool alwaysStreaming(const AudioInPin*) { return true; }

}  // namespace sp_module
