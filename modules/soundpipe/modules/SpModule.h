// What the Soundpipe effect modules share: their pin kinds, the library
// context at the host's rate, ownership of one library effect (created and
// initialised in prepare, destroyed with the module), and the settle epsilon.
// Pin values reach the library unchanged: no volts scaling, no clamping.
#pragma once

#include <cstdint>

#include "framework/processor/MpPluginBase.h"
#include "soundpipe.h"

namespace sp_module {

using FloatInPin = MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT>;
using BoolInPin = MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL>;

// Threshold of the delay's and the smoother's settle tests.
constexpr float SETTLE_EPSILON = 1e-6f;

// The host's sample rate as the library context holds it: truncated toward
// zero to an integer. NaN gives 0, and rates beyond the int range stop at its
// limits, where a plain conversion would be undefined.
inline int contextRate(MpPluginBase& module) {
    float hz = 0.0f;
    if (module.host) module.host->querySampleRate(&hz);
    if (!(hz > -2147483648.0f)) return hz < 0.0f ? INT32_MIN : 0;
    if (hz >= 2147483648.0f) return INT32_MAX;
    return static_cast<int>(hz);
}

// A context kept as a member value: no output buffer, every field 0 until
// prepare sets the rate.
inline sp_data memberContext(int channels) {
    sp_data context{};
    context.nchan = channels;
    return context;
}

// A context made with sp_create, owned by its module.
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

// The create, init and destroy calls of each effect, so that one owner type
// serves all nine.
template <typename Effect>
struct EffectApi;

#define KV_SP_EFFECT_API(name)                                               \
    template <>                                                              \
    struct EffectApi<sp_##name> {                                            \
        static int create(sp_##name** p) { return sp_##name##_create(p); }   \
        static int destroy(sp_##name** p) { return sp_##name##_destroy(p); } \
        template <typename... Args>                                          \
        static int init(sp_data* sp, sp_##name* p, Args... args) {           \
            return sp_##name##_init(sp, p, args...);                         \
        }                                                                    \
    };
KV_SP_EFFECT_API(autowah)
KV_SP_EFFECT_API(bitcrush)
KV_SP_EFFECT_API(compressor)
KV_SP_EFFECT_API(crossfade)
KV_SP_EFFECT_API(delay)
KV_SP_EFFECT_API(phaser)
KV_SP_EFFECT_API(pshift)
KV_SP_EFFECT_API(smoother)
KV_SP_EFFECT_API(zitarev)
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

    // sp_X_create then sp_X_init(context, effect, args...).
    template <typename... Args>
    Effect* create(sp_data* context, Args... args) {
        release();
        if (context == nullptr) return nullptr;
        EffectApi<Effect>::create(&effect);
        if (effect && EffectApi<Effect>::init(context, effect, args...) != SP_OK) release();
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

// Fills count samples with a constant.
inline void fillConstant(float* out, int32_t count, float value) {
    for (int32_t i = 0; i < count; ++i) out[i] = value;
}

}  // namespace sp_module
