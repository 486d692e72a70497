// The eleven reverb parameters shared by the two zita reverb modules, in pin
// order, and their copy into the library effect.
#pragma once

#include "modules/soundpipe/modules/SpModule.h"

namespace sp_module {

struct ZitaParameterPins {
    FloatInPin InDelayMs;
    FloatInPin CrossoverHz;  // low/mid crossover
    FloatInPin Rt60LowSeconds;
    FloatInPin Rt60MidSeconds;
    FloatInPin HfDampingHz;
    FloatInPin Eq1FreqHz;
    FloatInPin Eq1LevelDb;
    FloatInPin Eq2FreqHz;
    FloatInPin Eq2LevelDb;
    FloatInPin Mix;  // 0 dry .. 1 wet
    FloatInPin LevelDb;

    template <typename Fn>
    void forEach(Fn fn) {
        for (FloatInPin* pin : {&InDelayMs, &CrossoverHz, &Rt60LowSeconds, &Rt60MidSeconds, &HfDampingHz, &Eq1FreqHz,
                                &Eq1LevelDb, &Eq2FreqHz, &Eq2LevelDb, &Mix, &LevelDb})
            fn(*pin);
    }
    bool anyUpdated() {
        bool any = false;
        forEach([&](FloatInPin& pin) { any = any || pin.updated; });
        return any;
    }
    // Every parameter, or only those whose pin was updated in this batch.
    void copyTo(sp_zitarev& fx, bool onlyUpdated) {
        float* const parameters[] = {fx.in_delay,  fx.lf_x,     fx.rt60_low,  fx.rt60_mid, fx.hf_damping, fx.eq1_freq,
                                     fx.eq1_level, fx.eq2_freq, fx.eq2_level, fx.mix,      fx.level};
        int index = 0;
        forEach([&](FloatInPin& pin) {
            if (!onlyUpdated || pin.updated) *parameters[index] = pin.value;
            ++index;
        });
    }
};

}  // namespace sp_module
